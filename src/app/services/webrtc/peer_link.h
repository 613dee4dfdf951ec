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

// What a controller keeps per remote station: the connection, where its video shows, the
// candidates that arrived before the remote description, and the offers waiting to be answered.
// It keeps the rules of one link: a candidate is applied only once the remote description is set
// (earlier ones wait, in arrival order, and are handed out once), and offers are answered one at a
// time, the newest waiting offer replacing an older one (the peer expects the answer to its
// latest offer).
class PeerLink {
public:
    PeerLink(std::unique_ptr<rtc::PeerConnection> pc, rtc::VideoRenderer* renderer)
        : _pc(std::move(pc)), _renderer(renderer) {}

    rtc::PeerConnection* pc() const { return _pc.get(); }
    rtc::VideoRenderer* renderer() const { return _renderer; }  // not owned

    bool connected() const { return _connected; }
    void setConnected(bool connected) { _connected = connected; }

    // Camera side: the quality this viewer asked for.
    const std::optional<VideoQuality>& requestedQuality() const { return _requestedQuality; }
    void setRequestedQuality(VideoQuality quality) { _requestedQuality = quality; }

    // --- Remote candidates ---
    bool remoteDescriptionSet() const { return _remoteDescriptionSet; }
    void markRemoteDescriptionSet() { _remoteDescriptionSet = true; }
    // Keeps a candidate that came too early; false when it can be applied now.
    bool holdIfEarly(const rtc::IceCandidate& candidate) {
        if (_remoteDescriptionSet && _pc) return false;
        _heldIce.append(candidate);
        return true;
    }
    int heldCandidates() const { return static_cast<int>(_heldIce.size()); }
    // The held candidates, in arrival order, once the remote description is set; each only once.
    QList<rtc::IceCandidate> takeHeldCandidates() {
        if (!_remoteDescriptionSet || !_pc) return {};
        return std::exchange(_heldIce, {});
    }

    // --- Offers ---
    // Starts answering `offer`, or, while an answer is being made, keeps it for later (replacing
    // an older waiting one) and returns false.
    bool beginAnswer(SignalingMessage offer) {
        if (_answering) {
            _queuedOffer = std::move(offer);
            return false;
        }
        _answering = true;
        return true;
    }
    bool answering() const { return _answering; }
    // An answer being made is no longer wanted: a newer offer waits.
    bool answerSuperseded() const { return _queuedOffer.has_value(); }
    // The offer to answer next, if one waited; without one, answering ends.
    std::optional<SignalingMessage> nextOffer() {
        auto next = std::exchange(_queuedOffer, std::nullopt);
        if (!next) _answering = false;
        return next;
    }
    // Answering ended early (a failure): nothing waits any more.
    void abandonAnswers() {
        _answering = false;
        _queuedOffer.reset();
    }

    // The link is being closed: nothing of its negotiation is kept.
    void forget() {
        _heldIce.clear();
        _remoteDescriptionSet = false;
    }

private:
    std::unique_ptr<rtc::PeerConnection> _pc;
    rtc::VideoRenderer* _renderer = nullptr;
    bool _connected = false;
    bool _remoteDescriptionSet = false;
    QList<rtc::IceCandidate> _heldIce;
    std::optional<VideoQuality> _requestedQuality;
    bool _answering = false;
    std::optional<SignalingMessage> _queuedOffer;
};

}  // namespace orvanta
