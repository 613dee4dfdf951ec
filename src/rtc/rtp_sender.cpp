/*
 * Supplies the fallback for senders that do not override replaceTrack: it refuses every track.
 */
#include "rtc/rtp_sender.h"

#include "rtc/rtc_error.h"

namespace orvanta::rtc {

QCoro::Task<> RtpSender::replaceTrack(std::shared_ptr<MediaStreamTrack>) {
    throw RtcError("This sender cannot replace its track");
    // Unreachable, but it makes this a coroutine, so the error surfaces when the task is awaited.
    co_return;
}

}  // namespace orvanta::rtc
