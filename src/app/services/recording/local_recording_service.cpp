#include "services/recording/local_recording_service.h"

#include "core/errors.h"

namespace orvanta {

namespace {
// Kept apart from start(): a coroutine that throws while holding by-value parameters trips a
// GCC 12 bug that destroys those parameters twice.
QCoro::Task<> unsupported() {
    throw AppError("Camera-station recording is only supported on Android/iOS");
    co_return;
}
}  // namespace

QCoro::Task<> LocalRecordingService::start(std::shared_ptr<rtc::MediaStreamTrack>,
                                           std::shared_ptr<rtc::MediaStreamTrack>, int) {
    return unsupported();
}

QCoro::Task<> LocalRecordingService::stop() { co_return; }

}  // namespace orvanta
