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

QCoro::Task<> WebRtcController::setTorch(bool on) {
    if (_role == DeviceRole::parent) {
        _torchOn = on;
        notifyListeners();
        Json payload{{"active", on}};
        co_await _guard(_send(PeerSignalType::torch, _resolveBabyPeerId(), std::move(payload)));
        co_return;
    }
    co_await _applyTorch(on, true);
}

QCoro::Task<> WebRtcController::_applyTorch(bool on, bool broadcast) {
    if (_role == DeviceRole::parent) {
        _torchOn = false;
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
    _displayMode = mode;
    notifyListeners();
    const Json payload{{"mode", babyDisplayModeName(mode).toStdString()}};
    if (_role == DeviceRole::parent) {
        co_await _guard(_send(PeerSignalType::displayMode, _resolveBabyPeerId(), payload));
    } else if (broadcast) {
        co_await _guard(_send(PeerSignalType::displayMode, std::nullopt, payload));
    }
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

}  // namespace orvanta
