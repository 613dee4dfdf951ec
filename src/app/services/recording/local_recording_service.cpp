#include "services/recording/local_recording_service.h"

#include "core/errors.h"

namespace orvanta {

QCoro::Task<> LocalRecordingService::start(std::shared_ptr<rtc::MediaStreamTrack>,
                                           std::shared_ptr<rtc::MediaStreamTrack>, int) {
    throw AppError("Camera-station recording is only supported on Android/iOS");
    co_return;
}

QCoro::Task<> LocalRecordingService::stop() { co_return; }

}  // namespace orvanta
