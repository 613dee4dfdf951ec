#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace orvanta {

namespace rtc {
class MediaStreamTrack;
}

// Records on the camera station itself. Only phone builds can store recordings on the camera;
// this build has no such recorder, so start fails with its fixed text and stop does nothing.
class LocalRecordingService {
public:
    virtual ~LocalRecordingService() = default;
    virtual QCoro::Task<> start(std::shared_ptr<rtc::MediaStreamTrack> video,
                                std::shared_ptr<rtc::MediaStreamTrack> audio, int quality);
    virtual QCoro::Task<> stop();
    virtual void dispose() {}
};

}  // namespace orvanta
