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
    if (!isRecording || !recordingStartedAt) return 0;
    return std::max<qint64>(0, _services.clock.nowMs() - recordingStartedAt->toMSecsSinceEpoch());
}

bool WebRtcController::canControlBabyStation() const {
    if (role != DeviceRole::parent || status == MonitorStatus::connected || remoteRenderer.srcObject()) return true;
    for (const auto& [id, link] : _peers) {
        if (link->pc || link->connected) return true;
    }
    return false;
}

void WebRtcController::clearRecordingError() {
    _recordingErrorTimer.reset();
    if (recordingError) {
        recordingError.reset();
        notifyListeners();
    }
}

void WebRtcController::_setRecordingError(const QString& text) {
    _recordingErrorTimer.reset();
    recordingError = text;
    notifyListeners();
    if (text.isEmpty()) return;
    _recordingErrorTimer = _services.clock.singleShot(kRecordingErrorClearMs, [this, text] {
        _recordingErrorTimer.reset();
        if (recordingError == text) {
            recordingError.reset();
            notifyListeners();
        }
    });
}

Json WebRtcController::_recordingStatePayload() const {
    Json p{{"active", isRecording},
           {"quality", recordingQualityName(recordingQuality).toStdString()},
           {"sink", recordingSinkName(recordingSink).toStdString()},
           {"elapsedMs", recordingElapsedMs()},
           {"segment", recordingSegment}};
    if (_recordingOwnerPeerId) p["ownerPeerId"] = _recordingOwnerPeerId->toStdString();
    if (recordingError) p["error"] = recordingError->toStdString();
    return p;
}

QCoro::Task<> WebRtcController::_broadcastRecordingState(std::optional<QString> toPeerId) {
    if (role != DeviceRole::baby || !pin) co_return;
    co_await _send(PeerSignalType::recording, std::move(toPeerId), _recordingStatePayload());
}

void WebRtcController::_armRecordingTick() {
    _recordingTick = _services.clock.periodic(kRecordingTickMs, [this] { _onRecordingTick(); });
}

void WebRtcController::_cancelRecordingTick() { _recordingTick.reset(); }

void WebRtcController::_onRecordingTick() {
    if (!isRecording) return;
    if (role == DeviceRole::baby && recordingSink == RecordingSink::baby) recordingSegment = 0;
    notifyListeners();
    if (role == DeviceRole::baby && recordingSink == RecordingSink::baby) {
        const qint64 seconds = recordingElapsedMs() / 1000;
        if (seconds > 0 && seconds % kStateRebroadcastSeconds == 0)
            detach(_broadcastRecordingState(), lcRecording(), QStringLiteral("Recording state send failed"));
    }
}

QCoro::Task<> WebRtcController::_startLocalRecording(RecordingQuality quality) {
    auto alive = _alive;
    if (isRecording && recordingSink == RecordingSink::parentLocal) {
        recordingError = QStringLiteral("recording_busy");
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    recordingError.reset();
    const auto videos = _localStream ? _localStream->videoTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    const auto audios = _localStream ? _localStream->audioTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    if (videos.isEmpty()) {
        recordingError = QStringLiteral("No camera track");
        isRecording = false;
        recordingStartedAt.reset();
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    try {
        auto video = videos.first();
        auto audio = audios.isEmpty() ? nullptr : audios.first();
        auto starting = _localRecorder->start(std::move(video), std::move(audio), static_cast<int>(quality));
        co_await std::move(starting);
        if (!*alive) co_return;
        isRecording = true;
        recordingSink = RecordingSink::baby;
        _recordingOwnerPeerId.reset();
        recordingQuality = quality;
        recordingStartedAt = _services.clock.now();
        recordingSegment = 0;
        _armRecordingTick();
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        _cancelRecordingTick();
        isRecording = false;
        recordingStartedAt.reset();
        recordingError = errorText(e);
    }
    notifyListeners();
    co_await _broadcastRecordingState();
}

QCoro::Task<> WebRtcController::_stopLocalRecording(bool broadcast) {
    auto alive = _alive;
    _cancelRecordingTick();
    const bool wasRecording = isRecording;
    try {
        co_await _localRecorder->stop();
    } catch (const std::exception& e) {
        recordingError = errorText(e);
    }
    if (!*alive) co_return;
    isRecording = false;
    recordingStartedAt.reset();
    recordingSegment = 0;
    _recordingOwnerPeerId.reset();
    recordingSink = RecordingSink::baby;
    notifyListeners();
    if (broadcast && (wasRecording || role == DeviceRole::baby)) co_await _broadcastRecordingState();
}

QCoro::Task<> WebRtcController::_handleParentLocalRecordingRequest(bool active, QString requester,
                                                                    RecordingQuality quality) {
    if (active) {
        const bool refused = isRecording && recordingSink == RecordingSink::parentLocal && _recordingOwnerPeerId &&
                             *_recordingOwnerPeerId != requester;
        if (refused) {
            recordingError = QStringLiteral("recording_busy");
            notifyListeners();
            co_await _broadcastRecordingState(requester);
            co_return;
        }
        isRecording = true;
        recordingSink = RecordingSink::parentLocal;
        _recordingOwnerPeerId = requester;
        recordingQuality = quality;
        recordingStartedAt = _services.clock.now();
        recordingSegment = 0;
        recordingError.reset();
        _armRecordingTick();
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    if (recordingSink != RecordingSink::parentLocal) co_return;
    if (!requester.isEmpty() && _recordingOwnerPeerId && *_recordingOwnerPeerId != requester) co_return;
    _cancelRecordingTick();
    isRecording = false;
    recordingStartedAt.reset();
    recordingSegment = 0;
    _recordingOwnerPeerId.reset();
    recordingError.reset();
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
    const bool wasRecording = isRecording;

    // A viewer that records on its own computer keeps its own books first; that recorder is not
    // part of this build yet, so every state of the camera applies as announced.
    recordingError = (error.is_string() && !error.get<std::string>().empty())
                         ? std::optional<QString>(QString::fromStdString(error.get<std::string>()))
                         : std::nullopt;
    if (active && sink == RecordingSink::parentLocal && owner && *owner != _signaling->peerId()) {
        isRecording = true;
        recordingSink = RecordingSink::parentLocal;
        if (!recordingStartedAt) recordingStartedAt = _services.clock.now();
        _armRecordingTick();
        notifyListeners();
        return;
    }
    isRecording = active;
    recordingSink = sink;
    recordingQuality = recordingQualityFromName(textOf("quality"));
    if (const Json segment = value("segment"); segment.is_number())
        recordingSegment = static_cast<int>(_payloadInt(segment).value_or(0));
    if (active) {
        if (!wasRecording && sink == RecordingSink::baby) {
            const auto elapsed = _payloadInt(value("elapsedMs"));
            const qint64 ms = (elapsed && *elapsed >= 0) ? *elapsed : 0;
            recordingStartedAt = QDateTime::fromMSecsSinceEpoch(_services.clock.nowMs() - ms);
        }
        _armRecordingTick();
    } else {
        recordingStartedAt.reset();
        _cancelRecordingTick();
    }
    notifyListeners();
}

}  // namespace orvanta
