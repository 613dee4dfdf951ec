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
// Senders may have no track, hence the null test. _parentMicTrack asks this before adding, so that
// a microphone already on the connection isn't added twice.
bool carriesTrack(const rtc::PeerConnection& pc, const QString& trackId) {
    for (auto* sender : pc.senders()) {
        if (sender->track() && sender->track()->id() == trackId) return true;
    }
    return false;
}
}  // namespace

// The flag is set only after the call succeeds, so a failure is tried again next time. It is
// logged and not passed on, because the microphone can still be opened without the mode.
QCoro::Task<> WebRtcController::_ensureDesktopMicMuteMode() {
    if (_desktopMicMuteModeSet || _services.isMobile()) co_return;
    try {
        co_await _guard(_services.media.setMicrophoneMuteMode(QStringLiteral("inputMixer")));
        _desktopMicMuteModeSet = true;
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Desktop mic mute mode: ") + errorText(e);
    }
}

// Opens the microphone at most once and keeps it in _parentMicStream. It mutes the stream on every
// call, even one already open, so a caller that wants sound must unmute afterwards.
QCoro::Task<std::shared_ptr<rtc::MediaStream>> WebRtcController::_ensureMutedParentMicStream() {
    co_await _ensureDesktopMicMuteMode();
    if (!_parentMicStream) {
        auto stream = co_await _openStream(IceConfig::mediaConstraintsParentMic());
        // Another call may have stored its stream while this one waited. The stored one stays, as
        // its track may already be on a connection, and the new one is disposed of.
        if (_parentMicStream)
            stream->dispose();
        else
            _parentMicStream = std::move(stream);
    }
    // Where a track refuses the microphone mute, disabling it silences it instead.
    for (const auto& track : _parentMicStream->audioTracks()) {
        try {
            track->setMicrophoneMute(true);
        } catch (const std::exception&) {
            track->setEnabled(false);
        }
    }
    // The tracks are already silenced one by one, so an exception here is dropped.
    try {
        _services.media.setMicrophoneMuted(true);
    } catch (const std::exception&) {
    }
    // A copy on purpose: QCoro moves from a named lvalue handed to co_return, which would empty
    // the member.
    co_return std::shared_ptr<rtc::MediaStream>(_parentMicStream);
}

// The one switch between silent and audible, used for press and release alike. Sending is the
// opposite of muting: send true sets mute to false. The fallback setEnabled takes send as it is.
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

// Opens the microphone ahead of the first press, so that press needn't wait for the device. The
// returned stream is dropped here, but _parentMicStream keeps it.
QCoro::Task<> WebRtcController::warmDesktopParentMic() {
    if (_role != DeviceRole::parent || _services.isMobile()) co_return;
    try {
        co_await _ensureDesktopMicMuteMode();
        co_await _ensureMutedParentMicStream();
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Desktop mic warm failed: ") + errorText(e);
    }
}

// Given a link, it also puts the muted track on that connection; without one it just returns the
// track. Either way the microphone is muted on return.
QCoro::Task<std::shared_ptr<rtc::MediaStreamTrack>> WebRtcController::_parentMicTrack(std::shared_ptr<PeerLink> mutedOn) {
    auto stream = co_await _ensureMutedParentMicStream();
    const auto tracks = stream->audioTracks();
    if (tracks.isEmpty()) throw AppError("No microphone track");
    auto track = tracks.first();
    // The link's connection may have closed while the microphone opened.
    if (mutedOn && mutedOn->pc()) {
        // Muting comes before addTrack, so no sound can go out between joining the connection and
        // the first press.
        _setParentMicSendEnabled(*track, false);
        if (!carriesTrack(*mutedOn->pc(), track->id())) mutedOn->pc()->addTrack(track, {stream->id()});
    }
    co_return track;
}

// Adds the track while an answer is being prepared, so the microphone is negotiated along with the
// video. _negotiateParentMic then returns at once and the first press needs no offer of its own.
QCoro::Task<bool> WebRtcController::_attachMutedParentMicToPc(std::shared_ptr<PeerLink> link) {
    if (_role == DeviceRole::baby) co_return false;
    try {
        co_await _parentMicTrack(link);
        _parentMicNegotiated = true;
        qCDebug(lcWebRtc) << "Parent mic attached for PTT (in answer)";
        co_return true;
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Parent mic attach failed: ") + errorText(e) + QStringLiteral("\n");
        co_return false;
    }
}

QCoro::Task<bool> WebRtcController::_negotiateParentMic(std::shared_ptr<PeerLink> link, QString cameraPeerId) {
    if (_parentMicNegotiated) co_return true;
    try {
        co_await _parentMicTrack(link);
        if (!link->pc()) throw AppError("Connection closed");
        const auto offer = co_await _guard(link->pc()->createOffer(IceConfig::offerOptions()));
        if (!link->pc()) throw AppError("Connection closed");
        co_await _guard(link->pc()->setLocalDescription(offer));
        Json payload{{"sdp", offer.sdp.toStdString()}, {"type", offer.type.toStdString()}};
        co_await _guard(_send(PeerSignalType::offer, cameraPeerId, std::move(payload)));
        _parentMicNegotiated = true;
        qCDebug(lcWebRtc) << "Parent mic negotiated for PTT (dedicated send)";
        co_return true;
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _parentMicNegotiated = false;
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Parent mic negotiate failed: ") + errorText(e) +
                                           QStringLiteral("\n");
        co_return false;
    }
}

QCoro::Task<> WebRtcController::setPushToTalk(bool on) {
    if (_role != DeviceRole::parent) co_return;
    // A hold-to-talk release can come while its press still waits for the microphone or the
    // renegotiation. Changes are applied one at a time, in order, and the last one asked for is
    // what stays: a release is never overtaken by the press before it.
    _talkWanted = on;
    // The call already running sees the new _talkWanted when its current step ends, so this one
    // can leave.
    if (_talkApplying) co_return;
    _talkApplying = true;
    const QString kind =
        _services.isMobile() ? QStringLiteral("mobile") : QStringLiteral("desktop");
    // Empty differs from both true and false, so at least one pass runs. If a release arrives
    // during the press, applied becomes true while _talkWanted is false, and a second pass mutes.
    std::optional<bool> applied;
    try {
        while (applied != _talkWanted) {
            const bool next = _talkWanted;
            co_await _setParentMicTalk(next, kind);
            applied = next;
        }
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        // Left set, this flag would make every later press or release return without effect.
        _talkApplying = false;
        throw;
    }
    _talkApplying = false;
}

QCoro::Task<> WebRtcController::_setParentMicTalk(bool on, QString kind) {
    const auto target = _resolveBabyPeerId();
    std::shared_ptr<PeerLink> link = target ? peer(*target) : nullptr;
    if (!link || !link->pc()) {
        link = nullptr;
        for (const auto& [id, l] : _peers) {
            if (l->pc()) {
                link = l;
                break;
            }
        }
    }
    // The target id is needed as well as a connection, since a new offer is addressed to it.
    // Without either, talking is reported as off.
    if (!link || !link->pc() || !_pin || !target) {
        _pushToTalkActive = false;
        notifyListeners();
        co_return;
    }
    try {
        if (on) {
            if (!_parentMicNegotiated) {
                const bool ok = co_await _negotiateParentMic(link, *target);
                if (!ok) {
                    _pushToTalkActive = false;
                    notifyListeners();
                    co_return;
                }
            }
            // This call mutes the microphone again, so the unmute below has to come after it.
            const auto track = co_await _parentMicTrack();
            // Released meanwhile: the microphone stays muted, and the release follows.
            if (!_talkWanted) {
                _pushToTalkActive = false;
                notifyListeners();
                co_return;
            }
            _setParentMicSendEnabled(*track, true);
            _pushToTalkActive = true;
            notifyListeners();
            qCDebug(lcWebRtc).noquote() << QStringLiteral("PTT on (%1 unmuted)").arg(kind);
        } else {
            // A release works on the stream that exists and never opens the microphone just to
            // mute it.
            if (_parentMicStream) {
                for (const auto& track : _parentMicStream->audioTracks()) _setParentMicSendEnabled(*track, false);
            }
            _pushToTalkActive = false;
            notifyListeners();
            qCDebug(lcWebRtc).noquote() << QStringLiteral("PTT off (%1 muted)").arg(kind);
        }
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        // The failure ends here, so setPushToTalk counts the change as applied and doesn't repeat
        // it; listeners see talking as off.
        qCDebug(lcWebRtc).noquote() << QStringLiteral("PTT failed: ") + errorText(e) + QStringLiteral("\n");
        _pushToTalkActive = false;
        notifyListeners();
    }
}

}  // namespace orvanta
