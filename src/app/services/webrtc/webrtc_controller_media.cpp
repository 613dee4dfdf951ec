// What the user must see when the media below stops: a viewer's picture that froze, a camera
// whose capture device was lost (and is tried again until it is back).
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/lifetime.h"
#include "core/logging.h"

#include "services/recording/local_recording_service.h"

#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>
#include <rtc/rtp_sender.h>

namespace orvanta {

namespace {
// How often a connected viewer looks at the age of its last frame.
constexpr qint64 kPictureCheckMs = 1'000;
}  // namespace

void WebRtcController::_watchPicture() {
    if (_role != DeviceRole::parent) return;
    // The picture gets the full grace from the moment the link connects.
    _lastFrameAtMs = _services.clock.elapsedMs();
    if (!_pictureTimer) _pictureTimer = _services.clock.periodic(kPictureCheckMs, [this] { _checkPicture(); });
}

void WebRtcController::_onPictureFrame() {
    _lastFrameAtMs = _services.clock.elapsedMs();
    if (!_pictureStale) return;
    _pictureStale = false;
    qCInfo(lcWebRtc).noquote() << QStringLiteral("Picture live again");
    notifyListeners();
}

void WebRtcController::_checkPicture() {
    if (_status != MonitorStatus::connected || _pictureStale) return;
    const qint64 age = _services.clock.elapsedMs() - _lastFrameAtMs;
    if (age <= kStalePictureMs) return;
    _pictureStale = true;
    qCWarning(lcWebRtc).noquote() << QStringLiteral("Picture stale: no frame for %1 ms").arg(age);
    notifyListeners();
}

void WebRtcController::_stopPictureWatch() {
    _pictureTimer.reset();
    _pictureStale = false;
}

void WebRtcController::_watchCapture() {
    for (const auto& connection : _captureConnections) QObject::disconnect(connection);
    _captureConnections.clear();
    if (!_localStream) return;
    for (const auto& track : _localStream->tracks()) {
        std::weak_ptr<rtc::MediaStreamTrack> weak = track;
        _captureConnections.push_back(
            QObject::connect(track.get(), &rtc::MediaStreamTrack::endedChanged, this, [this, weak] {
                if (auto t = weak.lock()) _onCaptureEnded(t);
            }));
    }
}

void WebRtcController::_onCaptureEnded(std::shared_ptr<rtc::MediaStreamTrack> track) {
    // A track we stopped ourselves ends without a reason; only a failing device gives one.
    if (_disposed || !track->ended() || track->endedReason().isEmpty()) return;
    if (!_captureLost) {
        _captureLost = track->endedReason();
        qCWarning(lcWebRtc).noquote() << QStringLiteral("Capture lost: ") + *_captureLost;
        notifyListeners();
    }
    if (!_captureRetryTimer) {
        _captureRetryTimer = _services.clock.periodic(kCaptureRetryMs, [this] {
            detach(_reopenCapture(), lcWebRtc(), QStringLiteral("Capture reopen failed"));
        });
    }
}

QCoro::Task<> WebRtcController::_reopenCapture() {
    if (_reopeningCapture || !_captureLost || !_localStream) co_return;
    _reopeningCapture = true;
    std::shared_ptr<rtc::MediaStream> fresh;
    try {
        fresh = co_await _openCapture();
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _reopeningCapture = false;
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Capture reopen failed: ") + errorText(e);
        co_return;
    }
    _reopeningCapture = false;
    if (!_localStream || !_captureLost) {
        // Hung up while the device opened.
        fresh->dispose();
        co_return;
    }
    // New connections take the new tracks from here on; the running ones switch their senders.
    auto old = std::exchange(_localStream, fresh);
    _watchCapture();
    _localRenderer.setSrcObject(_localStream);
    if (_room.active() && _room.sink() == RecordingSink::baby) {
        // The recording goes on from the new capture, in the same file; one that cannot is over.
        try {
            _localRecorder->followCapture(fresh->videoTracks().value(0), fresh->audioTracks().value(0));
        } catch (const std::exception& e) {
            detach(_onLocalRecordingFailed(errorText(e)), lcRecording(), QStringLiteral("Camera recording end"));
        }
    }
    std::vector<std::shared_ptr<PeerLink>> links;
    for (const auto& [id, link] : _peers) links.push_back(link);
    for (const auto& link : links) {
        if (!link->pc()) continue;
        for (rtc::RtpSender* sender : link->pc()->senders()) {
            const auto previous = sender->track();
            if (!previous) continue;
            const auto candidates = previous->kind() == rtc::MediaStreamTrack::Kind::Audio ? fresh->audioTracks()
                                                                                           : fresh->videoTracks();
            if (candidates.isEmpty() || candidates.first() == previous) continue;
            try {
                co_await _guard(sender->replaceTrack(candidates.first()));
            } catch (const OwnerGone&) {
                throw;
            } catch (const std::exception& e) {
                qCWarning(lcWebRtc).noquote() << QStringLiteral("Capture resume failed on a connection: ") + errorText(e);
            }
        }
    }
    old->dispose();
    _captureRetryTimer.reset();
    _captureLost.reset();
    qCInfo(lcWebRtc).noquote() << QStringLiteral("Capture back");
    notifyListeners();
}

}  // namespace orvanta
