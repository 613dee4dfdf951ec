// Talk-back: a viewer's microphone rides muted on the connection and is unmuted while talking.
#include "services/webrtc/webrtc_controller.h"

#include "core/errors.h"
#include "core/logging.h"
#include "platform/app_platform.h"
#include "services/webrtc/ice_config.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>
#include <rtc/rtp_sender.h>

namespace orvanta {

namespace {
bool carriesTrack(const rtc::PeerConnection& pc, const QString& trackId) {
    for (auto* sender : pc.senders()) {
        if (sender->track() && sender->track()->id() == trackId) return true;
    }
    return false;
}
}  // namespace

QCoro::Task<> WebRtcController::_ensureDesktopMicMuteMode() {
    if (_desktopMicMuteModeSet || AppPlatform::isMobile()) co_return;
    try {
        co_await _services.media.setMicrophoneMuteMode(QStringLiteral("inputMixer"));
        _desktopMicMuteModeSet = true;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Desktop mic mute mode: ") + errorText(e);
    }
}

QCoro::Task<std::shared_ptr<rtc::MediaStream>> WebRtcController::_ensureMutedParentMicStream() {
    auto alive = _alive;
    co_await _ensureDesktopMicMuteMode();
    if (!*alive) throw AppError("Controller ended");
    if (!_parentMicStream) {
        auto stream = co_await _services.media.getUserMedia(IceConfig::mediaConstraintsParentMic());
        if (!*alive) {
            stream->dispose();
            throw AppError("Controller ended");
        }
        if (_parentMicStream)
            stream->dispose();
        else
            _parentMicStream = std::move(stream);
    }
    for (const auto& track : _parentMicStream->audioTracks()) {
        try {
            track->setMicrophoneMute(true);
        } catch (const std::exception&) {
            track->setEnabled(false);
        }
    }
    try {
        _services.media.setMicrophoneMuted(true);
    } catch (const std::exception&) {
    }
    // A copy on purpose: QCoro moves from a named lvalue handed to co_return, which would empty
    // the member.
    co_return std::shared_ptr<rtc::MediaStream>(_parentMicStream);
}

void WebRtcController::_setParentMicSendEnabled(rtc::MediaStreamTrack& track, bool send) {
    try {
        track.setMicrophoneMute(!send);
    } catch (const std::exception&) {
        track.setEnabled(send);
    }
    try {
        _services.media.setMicrophoneMuted(!send);
    } catch (const std::exception&) {
    }
}

QCoro::Task<> WebRtcController::warmDesktopParentMic() {
    if (role != DeviceRole::parent || AppPlatform::isMobile()) co_return;
    try {
        co_await _ensureDesktopMicMuteMode();
        co_await _ensureMutedParentMicStream();
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Desktop mic warm failed: ") + errorText(e);
    }
}

QCoro::Task<std::shared_ptr<rtc::MediaStreamTrack>> WebRtcController::_parentMicTrack(rtc::PeerConnection* mutedOn) {
    auto stream = co_await _ensureMutedParentMicStream();
    const auto tracks = stream->audioTracks();
    if (tracks.isEmpty()) throw AppError("No microphone track");
    auto track = tracks.first();
    if (mutedOn) {
        _setParentMicSendEnabled(*track, false);
        if (!carriesTrack(*mutedOn, track->id())) mutedOn->addTrack(track, {stream->id()});
    }
    co_return track;
}

QCoro::Task<bool> WebRtcController::_attachMutedParentMicToPc(rtc::PeerConnection* pc) {
    if (role == DeviceRole::baby) co_return false;
    try {
        co_await _parentMicTrack(pc);
        _parentMicNegotiated = true;
        qCDebug(lcWebRtc) << "Parent mic attached for PTT (in answer)";
        co_return true;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Parent mic attach failed: ") + errorText(e) + QStringLiteral("\n");
        co_return false;
    }
}

QCoro::Task<bool> WebRtcController::_negotiateParentMic(rtc::PeerConnection* pc, QString cameraPeerId) {
    if (_parentMicNegotiated) co_return true;
    auto alive = _alive;
    try {
        co_await _parentMicTrack(pc);
        const auto offer = co_await pc->createOffer(IceConfig::peerConstraints(false));
        if (!*alive) co_return false;
        co_await pc->setLocalDescription(offer);
        if (!*alive) co_return false;
        Json payload{{"sdp", offer.sdp.toStdString()}, {"type", offer.type.toStdString()}};
        co_await _send(PeerSignalType::offer, cameraPeerId, std::move(payload));
        if (!*alive) co_return false;
        _parentMicNegotiated = true;
        qCDebug(lcWebRtc) << "Parent mic negotiated for PTT (dedicated send)";
        co_return true;
    } catch (const std::exception& e) {
        if (!*alive) co_return false;
        _parentMicNegotiated = false;
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Parent mic negotiate failed: ") + errorText(e) +
                                           QStringLiteral("\n");
        co_return false;
    }
}

QCoro::Task<> WebRtcController::setPushToTalk(bool on) {
    if (role != DeviceRole::parent) co_return;
    co_await _setParentMicTalk(on, AppPlatform::isMobile() ? QStringLiteral("mobile") : QStringLiteral("desktop"));
}

QCoro::Task<> WebRtcController::_setParentMicTalk(bool on, QString kind) {
    auto alive = _alive;
    const auto target = _resolveBabyPeerId();
    std::shared_ptr<PeerLink> link = target ? peer(*target) : nullptr;
    if (!link || !link->pc) {
        link = nullptr;
        for (const auto& [id, l] : _peers) {
            if (l->pc) {
                link = l;
                break;
            }
        }
    }
    if (!link || !link->pc || !pin || !target) {
        pushToTalkActive = false;
        notifyListeners();
        co_return;
    }
    try {
        if (on) {
            if (!_parentMicNegotiated) {
                const bool ok = co_await _negotiateParentMic(link->pc.get(), *target);
                if (!*alive) co_return;
                if (!ok) {
                    pushToTalkActive = false;
                    notifyListeners();
                    co_return;
                }
            }
            const auto track = co_await _parentMicTrack();
            if (!*alive) co_return;
            _setParentMicSendEnabled(*track, true);
            pushToTalkActive = true;
            notifyListeners();
            qCDebug(lcWebRtc).noquote() << QStringLiteral("PTT on (%1 unmuted)").arg(kind);
        } else {
            if (_parentMicStream) {
                for (const auto& track : _parentMicStream->audioTracks()) _setParentMicSendEnabled(*track, false);
            }
            pushToTalkActive = false;
            notifyListeners();
            qCDebug(lcWebRtc).noquote() << QStringLiteral("PTT off (%1 muted)").arg(kind);
        }
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        qCDebug(lcWebRtc).noquote() << QStringLiteral("PTT failed: ") + errorText(e) + QStringLiteral("\n");
        pushToTalkActive = false;
        notifyListeners();
    }
}

}  // namespace orvanta
