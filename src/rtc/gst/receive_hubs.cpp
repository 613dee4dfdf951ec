/*
 * Creates an m-line's hub on the first request for its mid and returns that same hub to later
 * callers, under one lock.
 */
#include "rtc/gst/receive_hubs.h"

#include "rtc/gst/frame_hub.h"
#include "rtc/gst/pcm_hub.h"

namespace orvanta::rtc::gst {

std::shared_ptr<FrameHub> ReceiveHubs::video(const QString& mid) {
    std::lock_guard lock(_mutex);
    auto& hub = _video[mid];
    if (!hub) hub = std::make_shared<FrameHub>();
    return hub;
}

std::shared_ptr<PcmHub> ReceiveHubs::audio(const QString& mid, const QString& trackId) {
    std::lock_guard lock(_mutex);
    auto& hub = _audio[mid];
    if (!hub) {
        hub = std::make_shared<PcmHub>(trackId);
    } else if (!trackId.isEmpty()) {
        // An empty id leaves the hub's earlier track id as it was.
        hub->setTrackId(trackId);
    }
    return hub;
}

std::optional<double> ReceiveHubs::audioLevelOfSsrc(quint32 ssrc) {
    std::lock_guard lock(_mutex);
    for (const auto& [mid, hub] : _audio) {
        // Widened to qint64, an SSRC above 2147483647 stays positive.
        if (hub->ssrc() == qint64(ssrc)) return hub->audioLevel();
    }
    return std::nullopt;
}

}  // namespace orvanta::rtc::gst
