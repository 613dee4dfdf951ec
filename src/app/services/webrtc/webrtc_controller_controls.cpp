// Remote camera controls: torch, lens and the camera's own screen.
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"

#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>

namespace orvanta {

namespace {
constexpr qint64 kTorchAutoOffMs = 60'000;
}

// A viewer shows its request at once (the button follows the tap); the camera's word confirms or
// corrects it later. A request that never left takes its change back, unless something newer
// (another tap, the camera's word) has replaced it meanwhile; the send's error still reaches
// the caller.
QCoro::Task<> WebRtcController::_sendViewerRequest(PeerSignalType type, Json payloadArg,
                                                   quint64 WebRtcController::*revision,
                                                   std::function<void()> takeBackArg) {
    // Moved into locals: this may throw before its first suspension (GCC 12 then destroys
    // by-value parameters twice).
    Json payload = std::move(payloadArg);
    const std::function<void()> takeBack = std::move(takeBackArg);
    const quint64 mine = ++(this->*revision);
    notifyListeners();
    try {
        co_await _guard(_send(type, _resolveBabyPeerId(), std::move(payload)));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception&) {
        if (mine == this->*revision) {
            takeBack();
            ++(this->*revision);
            notifyListeners();
        }
        throw;
    }
}

QCoro::Task<> WebRtcController::setTorch(bool on) {
    if (_role == DeviceRole::parent) {
        const bool before = std::exchange(_torchOn, on);
        Json payload{{"active", on}};
        co_await _sendViewerRequest(PeerSignalType::torch, std::move(payload),
                                    &WebRtcController::_torchRevision,
                                    [this, before] { _torchOn = before; });
        co_return;
    }
    co_await _applyTorch(on, true);
}

QCoro::Task<> WebRtcController::_applyTorch(bool on, bool broadcast) {
    if (_role == DeviceRole::parent) {
        _torchOn = false;
        ++_torchRevision;
        notifyListeners();
        co_return;
    }
    _torchTimer.reset();
    // No phone torch switch exists on this platform; the capture device's own torch is the one
    // way to light it.
    const bool system = false;
    bool track = false;
    const auto videoTracks = _localStream ? _localStream->videoTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    if (!videoTracks.isEmpty()) {
        try {
            co_await _guard(videoTracks.first()->setTorch(on));
            track = true;
        } catch (const OwnerGone&) {
            throw;
        } catch (const std::exception& e) {
            qCDebug(lcWebRtc).noquote() << QStringLiteral("Track torch failed: ") + errorText(e);
        }
    }
    _torchOn = on && (system || track);
    qCDebug(lcWebRtc).noquote() << QStringLiteral("Torch on=%1 system=%2 track=%3 front=%4")
                                       .arg(on ? "true" : "false", system ? "true" : "false",
                                            track ? "true" : "false", _frontCamera ? "true" : "false");
    if (_torchOn) {
        _torchTimer = _services.clock.singleShot(kTorchAutoOffMs, [this] {
            _torchTimer.reset();
            detach(_applyTorch(false, true), lcWebRtc(), QStringLiteral("Torch auto-off failed"));
        });
    }
    notifyListeners();
    if (broadcast && _pin) {
        Json payload{{"active", _torchOn}};
        co_await _guard(_send(PeerSignalType::torch, std::nullopt, std::move(payload)));
    }
}

QCoro::Task<> WebRtcController::setDisplayMode(BabyDisplayMode mode, bool broadcast) {
    const BabyDisplayMode before = std::exchange(_displayMode, mode);
    const Json payload{{"mode", babyDisplayModeName(mode).toStdString()}};
    if (_role == DeviceRole::parent) {
        co_await _sendViewerRequest(PeerSignalType::displayMode, payload,
                                    &WebRtcController::_displayRevision,
                                    [this, before] { _displayMode = before; });
        co_return;
    }
    notifyListeners();
    if (broadcast) co_await _guard(_send(PeerSignalType::displayMode, std::nullopt, payload));
}

QCoro::Task<> WebRtcController::switchCamera() {
    if (_role == DeviceRole::parent) {
        co_await _guard(_send(PeerSignalType::switchCamera, _resolveBabyPeerId()));
        co_return;
    }
    if (!_localStream) co_return;
    if (_torchOn) {
        co_await _applyTorch(false, true);
        if (!_localStream) co_return;
    }
    const auto tracks = _localStream->videoTracks();
    if (tracks.isEmpty()) co_return;
    co_await _guard(tracks.first()->switchCamera());
    _frontCamera = !_frontCamera;
    notifyListeners();
    if (_pin) {
        Json payload{{"front", _frontCamera}};
        co_await _guard(_send(PeerSignalType::switchCamera, std::nullopt, std::move(payload)));
    }
}

// A viewer learns the torch, display mode and lens from their changes; one that joins (or joins
// again) after a change would show the defaults until the next one, so it is told the current
// state with the same messages, addressed to it alone.
void WebRtcController::_sendControlsState(const QString& peerId) {
    if (_role != DeviceRole::baby) return;
    const QString what = QStringLiteral("Camera controls state send failed");
    _sendDetached(PeerSignalType::torch, peerId, Json{{"active", _torchOn}}, what);
    _sendDetached(PeerSignalType::displayMode, peerId,
                  Json{{"mode", babyDisplayModeName(_displayMode).toStdString()}}, what);
    _sendDetached(PeerSignalType::switchCamera, peerId, Json{{"front", _frontCamera}}, what);
}

}  // namespace orvanta
