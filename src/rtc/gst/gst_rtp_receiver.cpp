/*
 * Converts the concrete track to its base, which needs GstMediaTrack's full definition.
 */
#include "rtc/gst/gst_rtp_receiver.h"

#include "rtc/gst/gst_media_track.h"

namespace orvanta::rtc::gst {

std::shared_ptr<MediaStreamTrack> GstRtpReceiver::track() const { return _track; }

}  // namespace orvanta::rtc::gst
