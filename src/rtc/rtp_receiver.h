#pragma once

#include <QString>

#include <memory>

namespace orvanta::rtc {

class MediaStreamTrack;

// Receives one remote track of a peer connection. Owned by its connection.
class RtpReceiver {
public:
    virtual ~RtpReceiver() = default;

    virtual QString id() const = 0;
    virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
};

}  // namespace orvanta::rtc
