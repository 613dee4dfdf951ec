// Peer connections, offers and answers, and trickled candidates.
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "services/webrtc/ice_config.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>

namespace orvanta {

namespace {
rtc::SessionDescription descriptionFrom(const SignalingMessage& m) {
    const auto sdp = m.payloadString("sdp");
    const auto type = m.payloadString("type");
    if (!sdp || !type) {
        throw AppError(QStringLiteral("%1 without a session description").arg(peerSignalTypeName(m.type)));
    }
    return {*sdp, *type};
}

Json descriptionPayload(const rtc::SessionDescription& d) {
    return Json{{"sdp", d.sdp.toStdString()}, {"type", d.type.toStdString()}};
}
}  // namespace

QCoro::Task<std::shared_ptr<PeerLink>> WebRtcController::_ensurePeer(QString peerId) {
    // Creating a connection does not wait, so nothing can interleave between the look-up and
    // the insertion below: one peer id never gets two connections.
    auto existing = peer(peerId);
    if (existing && existing->pc) co_return existing;

    auto link = std::make_shared<PeerLink>();
    if (role == DeviceRole::parent) link->renderer = &remoteRenderer;
    link->pc = _services.media.createPeerConnection(IceConfig::configuration(_services.settings));
    rtc::PeerConnection* pc = link->pc.get();

    bool replaced = false;
    for (auto& [id, l] : _peers) {
        if (id == peerId) {
            l = link;
            replaced = true;
        }
    }
    if (!replaced) _peers.emplace_back(peerId, link);

    QObject::connect(pc, &rtc::PeerConnection::iceCandidate, this,
                     [this, peerId](const rtc::IceCandidate& c) { _onLocalCandidate(peerId, c); });
    QObject::connect(pc, &rtc::PeerConnection::iceConnectionStateChanged, this,
                     [this, peerId, pc](rtc::IceConnectionState s) { _onIceConnectionState(peerId, pc, s); });
    QObject::connect(pc, &rtc::PeerConnection::track, this,
                     [this](const rtc::TrackEvent& e) { _onRemoteTrack(e); });
    co_return link;
}

void WebRtcController::_onLocalCandidate(const QString& peerId, const rtc::IceCandidate& c) {
    if (c.candidate.isEmpty()) return;
    qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE local[%1]: %2").arg(peerId, c.candidate);
    Json payload{{"candidate", c.candidate.toStdString()},
                 {"sdpMid", c.sdpMid ? Json(c.sdpMid->toStdString()) : Json(nullptr)},
                 {"sdpMLineIndex", c.sdpMLineIndex ? Json(*c.sdpMLineIndex) : Json(nullptr)}};
    _sendDetached(PeerSignalType::ice, peerId, std::move(payload), QStringLiteral("ICE send failed"));
}

void WebRtcController::_onRemoteTrack(const rtc::TrackEvent& event) {
    if (event.streams.isEmpty()) return;
    const auto stream = event.streams.first();
    if (role == DeviceRole::parent) {
        if (!stream->videoTracks().isEmpty()) remoteRenderer.setSrcObject(stream);
    } else {
        for (const auto& t : stream->audioTracks()) t->setEnabled(true);
        if (!stream->audioTracks().isEmpty()) {
            remoteRenderer.setSrcObject(stream);
        } else if (!stream->videoTracks().isEmpty() && !remoteRenderer.srcObject()) {
            remoteRenderer.setSrcObject(stream);
        }
    }
    notifyListeners();
}

QCoro::Task<> WebRtcController::_addLocalTracks(rtc::PeerConnection& pc) {
    if (!_localStream || !pc.senders().isEmpty()) co_return;
    for (const auto& track : _localStream->tracks()) pc.addTrack(track, {_localStream->id()});
}

QCoro::Task<> WebRtcController::_createAndSendOffer(QString peerId, bool iceRestart) {
    auto alive = _alive;
    _setStatus(MonitorStatus::negotiating);
    notifyListeners();

    co_await _ensureLocalMedia();
    if (!*alive) co_return;
    localRenderer.setSrcObject(_localStream);

    auto link = co_await _ensurePeer(peerId);
    if (!*alive) co_return;
    _armIceConnectTimeout(peerId);
    co_await _addLocalTracks(*link->pc);
    co_await _applyVideoEncoding(peerId);
    if (!*alive || !link->pc) co_return;

    const auto offer = co_await link->pc->createOffer(IceConfig::peerConstraints(iceRestart));
    if (!*alive) co_return;
    co_await link->pc->setLocalDescription(offer);
    if (!*alive) co_return;
    co_await _send(PeerSignalType::offer, peerId, descriptionPayload(offer));
}

QCoro::Task<> WebRtcController::_handleOffer(SignalingMessage m) {
    if (!m.fromPeerId) co_return;
    auto alive = _alive;
    const QString sender = *m.fromPeerId;
    const auto before = peer(sender);
    const bool wasConnected = before && before->connected;
    if (!wasConnected) {
        _setStatus(MonitorStatus::negotiating);
        notifyListeners();
    }
    auto link = co_await _ensurePeer(sender);
    if (!*alive) co_return;
    if (!wasConnected) _armIceConnectTimeout(sender);

    // A second offer while the first is being answered would apply its remote description in
    // the middle of the first exchange; it is taken up when the current one is done.
    if (link->answering) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Offer[%1]: queued behind the answer in progress").arg(sender);
        link->queuedOffer = std::move(m);
        co_return;
    }
    link->answering = true;
    struct AnsweringScope {
        std::shared_ptr<PeerLink> link;
        ~AnsweringScope() {
            link->answering = false;
            link->queuedOffer.reset();
        }
    } scope{link};

    std::optional<SignalingMessage> current = std::move(m);
    while (current) {
        co_await link->pc->setRemoteDescription(descriptionFrom(*current));
        if (!*alive) co_return;
        link->remoteDescriptionSet = true;
        co_await _flushPendingIce(link);
        if (!*alive) co_return;

        if (role == DeviceRole::baby && _localStream) {
            co_await _addLocalTracks(*link->pc);
            co_await _applyVideoEncoding(sender);
            if (!*alive) co_return;
        }
        if (role == DeviceRole::parent) {
            co_await _attachMutedParentMicToPc(link->pc.get());
            if (!*alive) co_return;
        }
        const auto answer = co_await link->pc->createAnswer(IceConfig::peerConstraints(false));
        if (!*alive) co_return;
        co_await link->pc->setLocalDescription(answer);
        if (!*alive) co_return;
        // An answer superseded while it was made is not sent: the peer waits for the answer to
        // its newer offer.
        if (!link->queuedOffer) {
            co_await _send(PeerSignalType::answer, sender, descriptionPayload(answer));
            if (!*alive) co_return;
        }
        current = std::exchange(link->queuedOffer, std::nullopt);
    }
}

QCoro::Task<> WebRtcController::_handleAnswer(SignalingMessage m) {
    if (!m.fromPeerId) co_return;
    auto alive = _alive;
    auto link = peer(*m.fromPeerId);
    if (!link) link = co_await _ensurePeer(*m.fromPeerId);
    if (!*alive) co_return;
    if (link->pc->signalingState() == rtc::SignalingState::Stable && link->pc->remoteDescription()) {
        // A late answer to an offer that a newer exchange has already settled: applying it
        // would fail and flag a healthy link as broken.
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Ignoring answer from %1: no offer outstanding").arg(*m.fromPeerId);
        co_return;
    }
    co_await link->pc->setRemoteDescription(descriptionFrom(m));
    if (!*alive) co_return;
    link->remoteDescriptionSet = true;
    co_await _flushPendingIce(link);
}

QCoro::Task<> WebRtcController::_handleRemoteIce(SignalingMessage m) {
    if (!m.fromPeerId) co_return;
    auto alive = _alive;
    const QString sender = *m.fromPeerId;
    auto link = co_await _ensurePeer(sender);
    if (!*alive) co_return;

    const auto line = m.payloadString("candidate");
    if (!line) throw AppError(QStringLiteral("ice without a candidate"));
    rtc::IceCandidate candidate{*line, m.payloadString("sdpMid"), std::nullopt};
    if (const auto index = _payloadInt(m.payloadValue("sdpMLineIndex")))
        candidate.sdpMLineIndex = static_cast<int>(*index);

    if (!link->remoteDescriptionSet || !link->pc) {
        link->pendingIce.append(candidate);
        qCDebug(lcWebRtc).noquote()
            << QStringLiteral("ICE remote[%1]: buffered (%2)").arg(sender).arg(link->pendingIce.size());
        co_return;
    }
    qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE remote[%1]: %2").arg(sender, candidate.candidate);
    try {
        co_await link->pc->addCandidate(candidate);
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE addCandidate failed: ") + errorText(e);
    }
}

QCoro::Task<> WebRtcController::_flushPendingIce(std::shared_ptr<PeerLink> link) {
    if (!link->pc || !link->remoteDescriptionSet) co_return;
    auto alive = _alive;
    const auto pending = std::exchange(link->pendingIce, {});
    for (const auto& candidate : pending) {
        try {
            co_await link->pc->addCandidate(candidate);
        } catch (const std::exception& e) {
            qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE flush failed: ") + errorText(e);
        }
        if (!*alive || !link->pc) co_return;
    }
}

}  // namespace orvanta
