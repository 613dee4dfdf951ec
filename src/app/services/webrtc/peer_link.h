#pragma once

#include "models/signaling_message.h"
#include "models/video_quality.h"

#include <rtc/peer_connection.h>
#include <rtc/rtc_types.h>

#include <QList>

#include <memory>
#include <optional>

namespace orvanta {

namespace rtc {
class VideoRenderer;
}

// What a controller keeps per remote station: the connection, where its video shows, and the
// candidates that arrived before the remote description.
struct PeerLink {
    std::unique_ptr<rtc::PeerConnection> pc;
    rtc::VideoRenderer* renderer = nullptr;  // not owned
    bool connected = false;
    bool remoteDescriptionSet = false;
    QList<rtc::IceCandidate> pendingIce;
    std::optional<VideoQuality> requestedQuality;  // camera side: what this viewer asked for
    // Offers are answered one at a time. One that arrives while an answer is being made waits
    // here (the newest replaces an older one): the peer expects the answer to its latest offer.
    bool answering = false;
    std::optional<SignalingMessage> queuedOffer;
};

}  // namespace orvanta
