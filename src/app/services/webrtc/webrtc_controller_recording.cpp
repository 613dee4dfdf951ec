// The recording state of a room: the camera keeps the books and announces them; viewers apply
// what the camera announces.
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "platform/app_platform.h"
#include "services/recording/frame_recorder.h"
#include "services/recording/local_recording_service.h"
#include "services/recording/parent_local_recording_service.h"
#include "services/signaling/signaling_service.h"

#include <rtc/media_stream.h>
#include <rtc/video_renderer.h>

namespace orvanta {

namespace {
constexpr qint64 kRecordingErrorClearMs = 8'000;
constexpr int kParentLocalAttempts = 3;

// An error's text for the screens: without the "Exception: " or "Bad state: " in front.
QString shownError(const QString& text) {
    for (const char* prefix : {"Exception: ", "Bad state: "}) {
        if (text.startsWith(QLatin1String(prefix))) return text.mid(static_cast<int>(qstrlen(prefix)));
    }
    return text;
}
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

void WebRtcController::_setRecordingError(const RecordingError& error) {
    _recordingErrorTimer.reset();
    _recordingError = error;
    notifyListeners();
    if (error.wireText().isEmpty()) return;
    _recordingErrorTimer = _services.clock.singleShot(kRecordingErrorClearMs, [this, error] {
        _recordingErrorTimer.reset();
        if (_recordingError == error) {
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
    if (_recordingError) p["error"] = _recordingError->wireText().toStdString();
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
    const int segment = recordingSegment();
    if (_role == DeviceRole::baby && _recordingSink == RecordingSink::baby) _recordingSegment = 0;
    if (_role == DeviceRole::parent && _recordingSink == RecordingSink::parentLocal && _parentRecorder &&
        _parentRecorder->active())
        _recordingSegment = _parentRecorder->segmentIndex();
    // A new file is a change of state; the second alone only moves the time on.
    if (recordingSegment() != segment) notifyListeners();
    Q_EMIT recordingElapsedChanged();
    if (_role == DeviceRole::baby && _recordingSink == RecordingSink::baby) {
        const qint64 seconds = recordingElapsedMs() / 1000;
        if (seconds > 0 && seconds % kStateRebroadcastSeconds == 0)
            detach(_broadcastRecordingState(), lcRecording(), QStringLiteral("Recording state send failed"));
    }
}

QCoro::Task<> WebRtcController::_startLocalRecording(RecordingQuality quality) {
    if (_isRecording && _recordingSink == RecordingSink::parentLocal) {
        _recordingError = RecordingError::of(RecordingErrorKind::busy);
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    if (_isRecording && _recordingSink == RecordingSink::baby) {
        // Already recording itself (another viewer asked first): one recorder, one file; the
        // asker learns the running recording's state.
        co_await _broadcastRecordingState();
        co_return;
    }
    _recordingError.reset();
    const auto videos = _localStream ? _localStream->videoTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    const auto audios = _localStream ? _localStream->audioTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    if (videos.isEmpty()) {
        _recordingError = RecordingError::failure(QStringLiteral("No camera track"));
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
        _recordingError = RecordingError::failure(errorText(e));
    }
    notifyListeners();
    co_await _broadcastRecordingState();
}

QCoro::Task<> WebRtcController::_stopLocalRecording(bool broadcast, std::optional<QString> failure) {
    _cancelRecordingTick();
    const bool wasRecording = _isRecording;
    try {
        co_await _guard(_localRecorder->stop());
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _recordingError = RecordingError::failure(errorText(e));
    }
    // The first cause, not what the stop met afterwards.
    if (failure) _recordingError = RecordingError::failure(*failure);
    _isRecording = false;
    _recordingStartedAt.reset();
    _recordingSegment = 0;
    _recordingOwnerPeerId.reset();
    _recordingSink = RecordingSink::baby;
    notifyListeners();
    if (broadcast && (wasRecording || _role == DeviceRole::baby)) co_await _broadcastRecordingState();
}

QCoro::Task<> WebRtcController::_onLocalRecordingFailed(QString reason) {
    if (!_isRecording || _recordingSink != RecordingSink::baby) co_return;
    qCWarning(lcRecording).noquote() << "Camera recording ended: " + reason;
    co_await _stopLocalRecording(true, reason);
}

void WebRtcController::_onParentLocalRecordingFailed(const QString& reason) {
    const bool wasRecording = _isRecording && _recordingSink == RecordingSink::parentLocal;
    qCWarning(lcRecording).noquote() << "This computer's recording ended: " + reason;
    _cancelRecordingTick();
    _isRecording = false;
    _recordingStartedAt.reset();
    _recordingSegment = 0;
    _setRecordingError(RecordingError::failure(shownError(reason)));
    // The camera keeps the room's books: it ends them and tells every station why.
    if (wasRecording && _pin) {
        _sendDetached(PeerSignalType::recordingParentLocal, _resolveBabyPeerId(),
                      _parentLocalRequest(false, std::nullopt, RecordingError::failure(shownError(reason))),
                      QStringLiteral("Recording stop send failed"));
    }
}

QCoro::Task<> WebRtcController::_handleParentLocalRecordingRequest(bool active, QString requester,
                                                                    RecordingQuality quality,
                                                                    std::optional<RecordingError> error) {
    if (active) {
        // A camera recording itself keeps doing so: switching the books to a viewer's recording
        // would leave its own recording running with nobody able to see or stop it.
        const bool recordingItself = _isRecording && _recordingSink == RecordingSink::baby;
        const bool refused = recordingItself || (_isRecording && _recordingSink == RecordingSink::parentLocal &&
                                                 _recordingOwnerPeerId && *_recordingOwnerPeerId != requester);
        if (refused) {
            _recordingError = RecordingError::of(RecordingErrorKind::busy);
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
    // A recording that ended by itself says why, to every station of the room.
    _recordingError = std::move(error);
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
    const Json errorValue = value("error");
    const std::optional<RecordingError> error =
        carriedRecordingError(errorValue.is_string() ? std::optional<QString>(textOf("error")) : std::nullopt);
    const bool wasRecording = _isRecording;

    // A viewer that records on its own computer keeps its own books first. A viewer that only
    // shows another viewer's recording is not recording: it follows the camera's state, its end
    // included (which names no owner).
    const bool showingAnothers = _recordingOwnerPeerId && *_recordingOwnerPeerId != _signaling->peerId();
    if ((_parentRecorder && _parentRecorder->active()) ||
        (_isRecording && _recordingSink == RecordingSink::parentLocal && !showingAnothers &&
         (!owner || *owner == _signaling->peerId()))) {
        if (active && sink == RecordingSink::baby) {
            // The camera records itself: it refuses to track this computer's recording then, so
            // this one stops rather than run on unknown to the room.
            qCInfo(lcRecording).noquote() << "Camera records itself; stopping this computer's recording";
            detach(_stopParentLocalRecording(false), lcRecording(), QStringLiteral("Parent-local stop failed"));
            _setRecordingError(RecordingError::of(RecordingErrorKind::busy));
            return;
        }
        if (error && error->kind != RecordingErrorKind::busy) {
            _recordingError = error;
        } else if (!error && (errorValue.is_null() || errorValue.is_string())) {
            _recordingError.reset();
        }
        if (!(active && sink == RecordingSink::parentLocal)) return;
        _isRecording = true;
        _recordingSink = RecordingSink::parentLocal;
        notifyListeners();
        return;
    }
    if (active && sink == RecordingSink::parentLocal && owner && *owner == _signaling->peerId()) {
        // The camera's word on this computer's recording, which ended here before the word came
        // (a full disk in its first seconds): old news; the camera's end follows.
        return;
    }
    _recordingError = error;
    if (active && sink == RecordingSink::parentLocal && owner && *owner != _signaling->peerId()) {
        _isRecording = true;
        _recordingSink = RecordingSink::parentLocal;
        _recordingOwnerPeerId = owner;
        if (!_recordingStartedAt) _recordingStartedAt = _services.clock.now();
        _armRecordingTick();
        notifyListeners();
        return;
    }
    _isRecording = active;
    _recordingSink = sink;
    _recordingOwnerPeerId = active ? owner : std::nullopt;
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

Json WebRtcController::_parentLocalRequest(bool active, std::optional<RecordingQuality> quality,
                                           std::optional<RecordingError> error) const {
    Json p = Json::object();
    p["active"] = active;
    if (quality) p["quality"] = recordingQualityName(*quality).toStdString();
    p["sink"] = std::string("parentLocal");
    p["recordOnBaby"] = false;
    p["clientKind"] = (_services.isMobile() ? QStringLiteral("mobile") : QStringLiteral("desktop")).toStdString();
    if (error) p["error"] = error->wireText().toStdString();
    return p;
}

QCoro::Task<bool> WebRtcController::setRecording(bool on, RecordingQuality quality, RecordingSink sink,
                                                 std::optional<QString> outputDirectory) {
    if (_role == DeviceRole::baby) {
        if (on)
            co_await _startLocalRecording(quality);
        else
            co_await _stopLocalRecording(true);
        co_return true;
    }
    const QString clientKind = _services.isMobile() ? QStringLiteral("mobile") : QStringLiteral("desktop");
    if (on) {
        if (!canControlBabyStation()) {
            _setRecordingError(RecordingError::of(RecordingErrorKind::babyNotConnected));
            co_return false;
        }
        if (sink == RecordingSink::parentLocal && _isRecording && _recordingSink == RecordingSink::baby) {
            // The camera already records itself; one recording of the room at a time.
            _setRecordingError(RecordingError::of(RecordingErrorKind::busy));
            co_return false;
        }
        _recordingQuality = quality;
        _recordingSink = sink;
        clearRecordingError();
        notifyListeners();
        if (sink == RecordingSink::parentLocal) {
            const bool started = co_await _startParentLocalRecording(quality, std::move(outputDirectory));
            co_return started;
        }
        Json request = Json::object();
        request["active"] = true;
        request["quality"] = recordingQualityName(quality).toStdString();
        request["sink"] = std::string("baby");
        request["clientKind"] = clientKind.toStdString();
        co_await _guard(_send(PeerSignalType::recording, _resolveBabyPeerId(), std::move(request)));
        co_return true;
    }
    if (!_isRecording) co_return true;
    if (_recordingSink == RecordingSink::parentLocal) {
        co_await _stopParentLocalRecording(true);
        co_return true;
    }
    Json request = Json::object();
    request["active"] = false;
    request["sink"] = std::string("baby");
    request["clientKind"] = clientKind.toStdString();
    try {
        co_await _guard(_send(PeerSignalType::recording, _resolveBabyPeerId(), std::move(request)));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        // The camera did not hear it and records on: the recording shows on, with the reason.
        qCWarning(lcRecording).noquote() << "Recording stop request failed: " + errorText(e);
        _setRecordingError(RecordingError::of(RecordingErrorKind::stopFailed));
        co_return false;
    }
    _cancelRecordingTick();
    _isRecording = false;
    _recordingStartedAt.reset();
    notifyListeners();
    co_return true;
}

QCoro::Task<bool> WebRtcController::_startParentLocalRecording(RecordingQuality quality,
                                                               std::optional<QString> folderArg) {
    const QString folder = folderArg.value_or(QString()).trimmed();
    if (folder.isEmpty()) {
        _setRecordingError(RecordingError::failure(QStringLiteral("No save folder selected")));
        co_return false;
    }
    std::optional<QString> lastError;
    bool missingRecorder = false;
    for (int attempt = 1; attempt <= kParentLocalAttempts; ++attempt) {
        // A start whose picture was late is tried again after a pause. Nothing is rebound first:
        // the recorder captures the track's own last frame, which the link keeps whether or not
        // the screen shows the stream.
        if (attempt > 1) co_await delay(_lifetime.token(), _services.clock, 200 * (attempt - 1));
        const auto stream = _remoteRenderer.srcObject();
        const auto videos = stream ? stream->videoTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
        if (videos.isEmpty()) {
            lastError = QStringLiteral("No remote video");
            continue;
        }
        auto track = videos.first();
        if (!track->enabled()) track->setEnabled(true);
        std::optional<QString> failure;
        try {
            co_await _guard(_parentRecorder->start(folder, quality, track));
            co_await _guard(_send(PeerSignalType::recordingParentLocal, _resolveBabyPeerId(),
                                  _parentLocalRequest(true, quality)));
        } catch (const OwnerGone&) {
            throw;
        } catch (const FrameRecorderUnavailable& e) {
            missingRecorder = true;
            failure = errorText(e);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        if (!failure) {
            _isRecording = true;
            _recordingSink = RecordingSink::parentLocal;
            _recordingQuality = quality;
            _recordingStartedAt = _services.clock.now();
            _recordingSegment = 0;
            clearRecordingError();
            _armRecordingTick();
            notifyListeners();
            co_return true;
        }
        lastError = failure;
        qCDebug(lcRecording).noquote() << QStringLiteral("Parent-local start attempt %1/3: %2").arg(attempt).arg(*failure);
        try {
            co_await _guard(_parentRecorder->stop());
        } catch (const OwnerGone&) {
            throw;
        } catch (const std::exception&) {
        }
        if (!missingRecorder && !failure->contains(QStringLiteral("No video frames"))) break;
    }
    _cancelRecordingTick();
    _isRecording = false;
    _recordingStartedAt.reset();
    const QString text = missingRecorder ? QStringLiteral("Desktop recorder unavailable")
                                         : shownError(lastError.value_or(QStringLiteral("Recording failed")));
    const auto error = RecordingError::failure(text);
    _setRecordingError(error);
    _sendDetached(PeerSignalType::recordingParentLocal, _resolveBabyPeerId(),
                  _parentLocalRequest(false, std::nullopt, error),
                  QStringLiteral("Recording stop send failed"));
    co_return false;
}

QCoro::Task<> WebRtcController::_stopParentLocalRecording(bool notifyCamera) {
    _cancelRecordingTick();
    try {
        const auto saved = co_await _guard(_parentRecorder->stop());
        if (saved) {
            clearRecordingError();
        } else {
            _setRecordingError(RecordingError::failure(QStringLiteral("Recording produced no usable video file")));
        }
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _setRecordingError(RecordingError::failure(shownError(errorText(e))));
    }
    _isRecording = false;
    _recordingStartedAt.reset();
    _recordingSegment = 0;
    notifyListeners();
    if (notifyCamera && _pin) {
        _sendDetached(PeerSignalType::recordingParentLocal, _resolveBabyPeerId(), _parentLocalRequest(false, std::nullopt),
                      QStringLiteral("Recording stop send failed"));
    }
}

void WebRtcController::revealLocalRecordingsFolder() {
    if (!_parentRecorder) return;
    _parentRecorder->revealInFileManager(_parentRecorder->lastSavedPath() ? _parentRecorder->lastSavedPath()
                                                                           : _parentRecorder->outputDirectoryPath());
}

std::optional<QString> WebRtcController::loadRememberedRecordingsDirectory() const {
    if (!_parentRecorder) return std::nullopt;
    return _parentRecorder->loadRememberedDirectory();
}

}  // namespace orvanta
