// The recording state of a room: the camera keeps the books and announces them; viewers apply
// what the camera announces.
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "platform/app_platform.h"
#include "services/recording/local_recording_service.h"
#include "services/signaling/signaling_service.h"

#include <rtc/media_stream.h>
#include <rtc/video_renderer.h>

namespace orvanta {

namespace {
constexpr qint64 kRecordingErrorClearMs = 8'000;
constexpr qint64 kRecordingTickMs = 1'000;
constexpr qint64 kStateRebroadcastSeconds = 15;
}  // namespace

qint64 WebRtcController::recordingElapsedMs() const {
    if (!_isRecording || !_recordingStartedAt) return 0;
    return std::max<qint64>(0, _services.clock.nowMs() - _recordingStartedAt->toMSecsSinceEpoch());
}

bool WebRtcController::canControlBabyStation() const {
    if (_role != DeviceRole::parent || _status == MonitorStatus::connected || _remoteRenderer.srcObject()) return true;
    for (const auto& [id, link] : _peers) {
        if (link->pc() || link->connected()) return true;
    }
    return false;
}

void WebRtcController::clearRecordingError() {
    _recordingErrorTimer.reset();
    if (_recordingError) {
        _recordingError.reset();
        notifyListeners();
    }
}

void WebRtcController::_setRecordingError(const QString& text) {
    _recordingErrorTimer.reset();
    _recordingError = text;
    notifyListeners();
    if (text.isEmpty()) return;
    _recordingErrorTimer = _services.clock.singleShot(kRecordingErrorClearMs, [this, text] {
        _recordingErrorTimer.reset();
        if (_recordingError == text) {
            _recordingError.reset();
            notifyListeners();
        }
    });
}

Json WebRtcController::_recordingStatePayload() const {
    Json p{{"active", _isRecording},
           {"quality", recordingQualityName(_recordingQuality).toStdString()},
           {"sink", recordingSinkName(_recordingSink).toStdString()},
           {"elapsedMs", recordingElapsedMs()},
           {"segment", _recordingSegment}};
    if (_recordingOwnerPeerId) p["ownerPeerId"] = _recordingOwnerPeerId->toStdString();
    if (_recordingError) p["error"] = _recordingError->toStdString();
    return p;
}

QCoro::Task<> WebRtcController::_broadcastRecordingState(std::optional<QString> toPeerId) {
    if (_role != DeviceRole::baby || !_pin) co_return;
    co_await _guard(_send(PeerSignalType::recording, std::move(toPeerId), _recordingStatePayload()));
}

void WebRtcController::_armRecordingTick() {
    _recordingTick = _services.clock.periodic(kRecordingTickMs, [this] { _onRecordingTick(); });
}

void WebRtcController::_cancelRecordingTick() { _recordingTick.reset(); }

void WebRtcController::_onRecordingTick() {
    if (!_isRecording) return;
    if (_role == DeviceRole::baby && _recordingSink == RecordingSink::baby) _recordingSegment = 0;
    notifyListeners();
    if (_role == DeviceRole::baby && _recordingSink == RecordingSink::baby) {
        const qint64 seconds = recordingElapsedMs() / 1000;
        if (seconds > 0 && seconds % kStateRebroadcastSeconds == 0)
            detach(_broadcastRecordingState(), lcRecording(), QStringLiteral("Recording state send failed"));
    }
}

QCoro::Task<> WebRtcController::_startLocalRecording(RecordingQuality quality) {
    if (_isRecording && _recordingSink == RecordingSink::parentLocal) {
        _recordingError = QStringLiteral("recording_busy");
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    _recordingError.reset();
    const auto videos = _localStream ? _localStream->videoTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    const auto audios = _localStream ? _localStream->audioTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    if (videos.isEmpty()) {
        _recordingError = QStringLiteral("No camera track");
        _isRecording = false;
        _recordingStartedAt.reset();
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    try {
        auto video = videos.first();
        auto audio = audios.isEmpty() ? nullptr : audios.first();
        auto starting = _localRecorder->start(std::move(video), std::move(audio), static_cast<int>(quality));
        co_await _guard(std::move(starting));
        _isRecording = true;
        _recordingSink = RecordingSink::baby;
        _recordingOwnerPeerId.reset();
        _recordingQuality = quality;
        _recordingStartedAt = _services.clock.now();
        _recordingSegment = 0;
        _armRecordingTick();
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _cancelRecordingTick();
        _isRecording = false;
        _recordingStartedAt.reset();
        _recordingError = errorText(e);
    }
    notifyListeners();
    co_await _broadcastRecordingState();
}

QCoro::Task<> WebRtcController::_stopLocalRecording(bool broadcast) {
    _cancelRecordingTick();
    const bool wasRecording = _isRecording;
    try {
        co_await _guard(_localRecorder->stop());
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _recordingError = errorText(e);
    }
    _isRecording = false;
    _recordingStartedAt.reset();
    _recordingSegment = 0;
    _recordingOwnerPeerId.reset();
    _recordingSink = RecordingSink::baby;
    notifyListeners();
    if (broadcast && (wasRecording || _role == DeviceRole::baby)) co_await _broadcastRecordingState();
}

QCoro::Task<> WebRtcController::_handleParentLocalRecordingRequest(bool active, QString requester,
                                                                    RecordingQuality quality) {
    if (active) {
        const bool refused = _isRecording && _recordingSink == RecordingSink::parentLocal && _recordingOwnerPeerId &&
                             *_recordingOwnerPeerId != requester;
        if (refused) {
            _recordingError = QStringLiteral("recording_busy");
            notifyListeners();
            co_await _broadcastRecordingState(requester);
            co_return;
        }
        _isRecording = true;
        _recordingSink = RecordingSink::parentLocal;
        _recordingOwnerPeerId = requester;
        _recordingQuality = quality;
        _recordingStartedAt = _services.clock.now();
        _recordingSegment = 0;
        _recordingError.reset();
        _armRecordingTick();
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    if (_recordingSink != RecordingSink::parentLocal) co_return;
    if (!requester.isEmpty() && _recordingOwnerPeerId && *_recordingOwnerPeerId != requester) co_return;
    _cancelRecordingTick();
    _isRecording = false;
    _recordingStartedAt.reset();
    _recordingSegment = 0;
    _recordingOwnerPeerId.reset();
    _recordingError.reset();
    notifyListeners();
    co_await _broadcastRecordingState();
}

void WebRtcController::_applyRemoteRecordingState(const Json& payload) {
    auto value = [&](const char* key) {
        auto it = payload.find(key);
        return it == payload.end() ? Json(nullptr) : *it;
    };
    auto textOf = [&](const char* key) -> QString {
        const Json v = value(key);
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
    };
    const bool active = _payloadBool(value("active"));
    const RecordingSink sink = recordingSinkFromName(textOf("sink"));
    const Json ownerValue = value("ownerPeerId");
    const std::optional<QString> owner =
        ownerValue.is_string() ? std::optional<QString>(QString::fromStdString(ownerValue.get<std::string>())) : std::nullopt;
    const Json error = value("error");
    const bool wasRecording = _isRecording;

    // A viewer that records on its own computer keeps its own books first; that recorder is not
    // part of this build yet, so every state of the camera applies as announced.
    _recordingError = (error.is_string() && !error.get<std::string>().empty())
                         ? std::optional<QString>(QString::fromStdString(error.get<std::string>()))
                         : std::nullopt;
    if (active && sink == RecordingSink::parentLocal && owner && *owner != _signaling->peerId()) {
        _isRecording = true;
        _recordingSink = RecordingSink::parentLocal;
        if (!_recordingStartedAt) _recordingStartedAt = _services.clock.now();
        _armRecordingTick();
        notifyListeners();
        return;
    }
    _isRecording = active;
    _recordingSink = sink;
    _recordingQuality = recordingQualityFromName(textOf("quality"));
    if (const Json segment = value("segment"); segment.is_number())
        _recordingSegment = static_cast<int>(_payloadInt(segment).value_or(0));
    if (active) {
        if (!wasRecording && sink == RecordingSink::baby) {
            const auto elapsed = _payloadInt(value("elapsedMs"));
            const qint64 ms = (elapsed && *elapsed >= 0) ? *elapsed : 0;
            _recordingStartedAt = QDateTime::fromMSecsSinceEpoch(_services.clock.nowMs() - ms);
        }
        _armRecordingTick();
    } else {
        _recordingStartedAt.reset();
        _cancelRecordingTick();
    }
    notifyListeners();
}

}  // namespace orvanta
