#pragma once

#include "rtc/rtc_types.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace orvanta::rtc {

class MediaStreamTrack;

// Sends one local track on a peer connection. Its parameters shape what this connection alone
// receives: scale-down factor, frame rate cap, bitrate cap, active. Owned by its connection.
class RtpSender {
public:
    virtual ~RtpSender() = default;

    virtual QString id() const = 0;
    virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
    virtual RtpParameters parameters() const = 0;
    // Applies the first encoding (one encoding is supported); fails with RtcError on values a
    // browser would refuse (scale below 1, a non-positive cap, more than one encoding).
    virtual QCoro::Task<> setParameters(RtpParameters parameters) = 0;
    // Sends another local track of the same kind (a reopened camera) without renegotiation: the
    // m-line and transport stay, the new track's media follows from its next key frame, and the
    // current parameters apply to it. Fails with RtcError on a track of another kind or one this
    // sender cannot send.
    virtual QCoro::Task<> replaceTrack(std::shared_ptr<MediaStreamTrack> track);
};

}  // namespace orvanta::rtc
