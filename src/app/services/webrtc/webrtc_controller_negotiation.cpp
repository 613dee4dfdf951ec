// Peer connections, offers and answers, and trickled candidates.
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/lifetime.h"
#include "core/logging.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "services/webrtc/ice_config.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>

namespace orvanta {

namespace {
// Turns a missing field into an exception before the connection is touched; the text carries the
// message type, so the log tells a bad offer from a bad answer.
rtc::SessionDescription descriptionFrom(const SignalingMessage& m) {
    const auto sdp = m.payloadString("sdp");
    const auto type = m.payloadString("type");
    if (!sdp || !type) {
        throw AppError(QStringLiteral("%1 without a session description").arg(peerSignalTypeName(m.type)));
    }
    return {*sdp, *type};
}

// The keys must match those descriptionFrom reads on the other device.
Json descriptionPayload(const rtc::SessionDescription& d) {
    return Json{{"sdp", d.sdp.toStdString()}, {"type", d.type.toStdString()}};
}
}  // namespace

QCoro::Task<std::shared_ptr<PeerLink>> WebRtcController::_ensurePeer(QString peerId) {
    // Creating a connection does not wait, so nothing can interleave between the look-up and
    // the insertion below: one peer id never gets two connections.
    _lifetime.token().check();
    auto existing = peer(peerId);
    // A link whose connection is gone does not count as existing; it is replaced below.
    if (existing && existing->pc()) co_return existing;

    auto link = std::make_shared<PeerLink>(_services.media.createPeerConnection(IceConfig::configuration(_services.settings)),
                                           _role == DeviceRole::parent ? &_remoteRenderer : nullptr);
    // Handed to the state handler along with the peer id, because an id can outlive its
    // connection: the pointer tells which connection an event came from.
    const rtc::PeerConnection* pc = link->pc();

    // _peers is a sequence of pairs, not a map, so uniqueness is kept by hand: an entry with this
    // id is overwritten in place, and only a new id is appended.
    bool replaced = false;
    for (auto& [id, l] : _peers) {
        if (id == peerId) {
            l = link;
            replaced = true;
        }
    }
    if (!replaced) _peers.emplace_back(peerId, link);

    QObject::connect(link->pc(), &rtc::PeerConnection::iceCandidate, this,
                     [this, peerId](const rtc::IceCandidate& c) { _onLocalCandidate(peerId, c); });
    QObject::connect(link->pc(), &rtc::PeerConnection::iceConnectionStateChanged, this,
                     [this, peerId, pc](rtc::IceConnectionState s) { _onIceConnectionState(peerId, pc, s); });
    QObject::connect(link->pc(), &rtc::PeerConnection::track, this,
                     [this](const rtc::TrackEvent& e) { _onRemoteTrack(e); });
    co_return link;
}

void WebRtcController::_onLocalCandidate(const QString& peerId, const rtc::IceCandidate& c) {
    // WebRTC signals the end of gathering with an empty candidate; there is nothing to send for
    // it.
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
    if (_role == DeviceRole::parent) {
        if (!stream->videoTracks().isEmpty()) _remoteRenderer.setSrcObject(stream);
    } else {
        // On the camera the incoming media is a viewer's voice. A stream with audio always takes
        // the renderer; one with only video takes it just when it is empty, so it cannot push out
        // the sound.
        for (const auto& t : stream->audioTracks()) t->setEnabled(true);
        if (!stream->audioTracks().isEmpty()) {
            _remoteRenderer.setSrcObject(stream);
        } else if (!stream->videoTracks().isEmpty() && !_remoteRenderer.srcObject()) {
            _remoteRenderer.setSrcObject(stream);
        }
    }
    notifyListeners();
}

void WebRtcController::_addLocalTracks(PeerLink& link) {
    // Existing senders mean the tracks were added before, so both the offer and the answer path
    // may call this on every renegotiation without adding a track twice.
    if (!_localStream || !link.pc() || !link.pc()->senders().isEmpty()) return;
    for (const auto& track : _localStream->tracks()) link.pc()->addTrack(track, {_localStream->id()});
}

QCoro::Task<> WebRtcController::_createAndSendOffer(QString peerId, bool iceRestart) {
    _lifetime.token().check();
    _setStatus(MonitorStatus::negotiating);
    notifyListeners();

    // Media comes first because the tracks must be on the connection before createOffer for the
    // offer to describe them.
    co_await _ensureLocalMedia();
    _localRenderer.setSrcObject(_localStream);

    auto link = co_await _ensurePeer(peerId);
    _armIceConnectTimeout(peerId);
    _addLocalTracks(*link);
    co_await _applyVideoEncoding(peerId);
    // The link may have been closed while the encoding was being applied.
    if (!link->pc()) co_return;

    const auto offer =
        co_await _guard(link->pc()->createOffer(IceConfig::offerOptions(iceRestart)));
    // Set before sending: on a renegotiation, an answer that found the connection still Stable
    // would be dropped by _handleAnswer. Gathering starts here too, so candidates can overtake the
    // offer; the receiver holds those.
    co_await _guard(link->pc()->setLocalDescription(offer));
    co_await _guard(_send(PeerSignalType::offer, peerId, descriptionPayload(offer)));
}

QCoro::Task<> WebRtcController::_handleOffer(SignalingMessage m) {
    if (!m.fromPeerId) co_return;
    const QString sender = *m.fromPeerId;
    const auto before = peer(sender);
    // Renegotiating a working link neither shows "negotiating" nor arms the timeout, since no new
    // ICE event might come to end them.
    const bool wasConnected = before && before->connected();
    if (!wasConnected) {
        _setStatus(MonitorStatus::negotiating);
        notifyListeners();
    }
    auto link = co_await _ensurePeer(sender);
    if (!wasConnected) _armIceConnectTimeout(sender);

    // A second offer while the first is being answered would apply its remote description in
    // the middle of the first exchange; it is taken up when the current one is done.
    if (!link->beginAnswer(m)) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Offer[%1]: queued behind the answer in progress").arg(sender);
        co_return;
    }
    // Runs on every exit, including a throw from any await below. Without it the link would still
    // count as answering, and later offers would queue behind an answer that never finishes.
    struct AnsweringScope {
        std::shared_ptr<PeerLink> link;
        bool done = false;
        ~AnsweringScope() {
            if (!done) link->abandonAnswers();
        }
    } scope{link};

    std::optional<SignalingMessage> current = std::move(m);
    while (current) {
        co_await _guard(link->pc()->setRemoteDescription(descriptionFrom(*current)));
        // Candidates can only be added once a remote description is set, so the mark and the flush
        // follow it in this order.
        link->markRemoteDescriptionSet();
        co_await _flushPendingIce(link);

        if (_role == DeviceRole::baby && _localStream) {
            // After the remote description, so the tracks can use the offered media sections, and
            // before createAnswer, so the answer includes them.
            _addLocalTracks(*link);
            co_await _applyVideoEncoding(sender);
        }
        if (_role == DeviceRole::parent) co_await _attachMutedParentMicToPc(link);
        const auto answer = co_await _guard(link->pc()->createAnswer());
        // Applied even when the answer is superseded: the connection has to return to Stable
        // before the next offer can be set. With offer B queued behind A, A is completed locally,
        // its answer is kept back, and the loop runs again for B.
        co_await _guard(link->pc()->setLocalDescription(answer));
        // An answer superseded while it was made is not sent: the peer waits for the answer to
        // its newer offer.
        if (!link->answerSuperseded()) co_await _guard(_send(PeerSignalType::answer, sender, descriptionPayload(answer)));
        current = link->nextOffer();
    }
    scope.done = true;
}

QCoro::Task<> WebRtcController::_handleAnswer(SignalingMessage m) {
    if (!m.fromPeerId) co_return;
    auto link = peer(*m.fromPeerId);
    if (!link) link = co_await _ensurePeer(*m.fromPeerId);
    // Stable alone would not do, because a brand-new connection is Stable as well; a remote
    // description shows that an exchange was completed.
    if (link->pc()->signalingState() == rtc::SignalingState::Stable && link->pc()->remoteDescription()) {
        // A late answer to an offer that a newer exchange has already settled: applying it
        // would fail and flag a healthy link as broken.
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Ignoring answer from %1: no offer outstanding").arg(*m.fromPeerId);
        co_return;
    }
    co_await _guard(link->pc()->setRemoteDescription(descriptionFrom(m)));
    link->markRemoteDescriptionSet();
    // A renegotiation of a link whose ICE stayed connected (a viewer that joined again) brings
    // no new ICE event: the settled exchange itself ends the "negotiating" it began.
    if (link->connected() && _status == MonitorStatus::negotiating) {
        _setStatus(MonitorStatus::connected);
        notifyListeners();
    }
    co_await _flushPendingIce(link);
}

QCoro::Task<> WebRtcController::_handleRemoteIce(SignalingMessage m) {
    if (!m.fromPeerId) co_return;
    const QString sender = *m.fromPeerId;
    // A candidate may arrive before its offer; the link made here keeps it until _handleOffer
    // flushes it.
    auto link = co_await _ensurePeer(sender);

    const auto line = m.payloadString("candidate");
    if (!line) throw AppError(QStringLiteral("ice without a candidate"));
    rtc::IceCandidate candidate{*line, m.payloadString("sdpMid"), std::nullopt};
    if (const auto index = _payloadInt(m.payloadValue("sdpMLineIndex")))
        candidate.sdpMLineIndex = static_cast<int>(*index);

    if (link->holdIfEarly(candidate)) {
        qCDebug(lcWebRtc).noquote()
            << QStringLiteral("ICE remote[%1]: buffered (%2)").arg(sender).arg(link->heldCandidates());
        co_return;
    }
    qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE remote[%1]: %2").arg(sender, candidate.candidate);
    // One rejected candidate is only logged, as others may still connect; letting it through would
    // set the error status in _onSignal.
    try {
        co_await _guard(link->pc()->addCandidate(candidate));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE addCandidate failed: ") + errorText(e);
    }
}

QCoro::Task<> WebRtcController::_flushPendingIce(std::shared_ptr<PeerLink> link) {
    // The held list is taken out whole before the first wait. Each candidate has its own try, so
    // one failure does not cost the rest.
    const auto held = link->takeHeldCandidates();
    for (const auto& candidate : held) {
        // Checked on every round, because the link can be closed during the previous wait.
        if (!link->pc()) co_return;
        try {
            co_await _guard(link->pc()->addCandidate(candidate));
        } catch (const OwnerGone&) {
            throw;
        } catch (const std::exception& e) {
            qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE flush failed: ") + errorText(e);
        }
    }
}

}  // namespace orvanta
