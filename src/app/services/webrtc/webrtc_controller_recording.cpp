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
// How long an error set through _setRecordingError stays up before it clears itself.
constexpr qint64 kRecordingErrorClearMs = 8'000;
constexpr int kParentLocalAttempts = 3;

// An error's text for the screens: without the "Exception: " or "Bad state: " in front.
QString shownError(const QString& text) {
    // Only one prefix comes off: "Exception: disk full" becomes "disk full", while "Exception: Bad
    // state: closed" keeps its "Bad state: ".
    for (const char* prefix : {"Exception: ", "Bad state: "}) {
        if (text.startsWith(QLatin1String(prefix))) return text.mid(static_cast<int>(qstrlen(prefix)));
    }
    return text;
}
constexpr qint64 kRecordingTickMs = 1'000;
// Compared with whole elapsed seconds in _onRecordingTick, so it depends on a tick that comes
// about once a second.
constexpr qint64 kStateRebroadcastSeconds = 15;
}  // namespace

qint64 WebRtcController::recordingElapsedMs() const {
    return _room.elapsedMs(_services.clock.nowMs());
}

// The camera may always control itself. For a viewer one sign of contact is enough: a connected
// status, a bound picture, or a link that has a connection, even one still negotiating.
bool WebRtcController::canControlBabyStation() const {
    if (_role != DeviceRole::parent || _status == MonitorStatus::connected || _remoteRenderer.srcObject()) return true;
    for (const auto& [id, link] : _peers) {
        if (link->pc() || link->connected()) return true;
    }
    return false;
}

void WebRtcController::clearRecordingError() {
    _recordingErrorTimer.reset();
    if (_room.errorCleared()) notifyListeners();
}

void WebRtcController::_setRecordingError(const RecordingError& error) {
    _recordingErrorTimer.reset();
    _room.setError(error);
    notifyListeners();
    if (error.wireText().isEmpty()) return;
    _recordingErrorTimer = _services.clock.singleShot(kRecordingErrorClearMs, [this, error] {
        _recordingErrorTimer.reset();
        if (_room.error() == error) {
            _room.errorCleared();
            notifyListeners();
        }
    });
}

QCoro::Task<> WebRtcController::_broadcastRecordingState(std::optional<QString> toPeerId) {
    if (_role != DeviceRole::baby || !_pin) co_return;
    co_await _guard(_send(PeerSignalType::recording, std::move(toPeerId), _room.encode(_services.clock.nowMs())));
}

void WebRtcController::_armRecordingTick() {
    _recordingTick = _services.clock.periodic(kRecordingTickMs, [this] { _onRecordingTick(); });
}

void WebRtcController::_cancelRecordingTick() { _recordingTick.reset(); }

void WebRtcController::_onRecordingTick() {
    if (!_room.active()) return;
    const int segment = recordingSegment();
    if (_role == DeviceRole::baby && _room.sink() == RecordingSink::baby) _room.segmentAdvanced(0);
    if (_role == DeviceRole::parent && _room.sink() == RecordingSink::parentLocal && _parentRecorder &&
        _parentRecorder->active())
        _room.segmentAdvanced(_parentRecorder->segmentIndex());
    // A new file is a change of state; the second alone only moves the time on.
    if (recordingSegment() != segment) notifyListeners();
    Q_EMIT recordingElapsedChanged();
    if (_role == DeviceRole::baby && _room.sink() == RecordingSink::baby) {
        const qint64 seconds = recordingElapsedMs() / 1000;
        if (seconds > 0 && seconds % kStateRebroadcastSeconds == 0)
            detach(_broadcastRecordingState(), lcRecording(), QStringLiteral("Recording state send failed"));
    }
}

QCoro::Task<> WebRtcController::_startLocalRecording(RecordingQuality quality) {
    if (_room.active() && _room.sink() == RecordingSink::parentLocal) {
        _room.setError(RecordingError::of(RecordingErrorKind::busy));
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    if (_room.active() && _room.sink() == RecordingSink::baby) {
        // Already recording itself (another viewer asked first): one recorder, one file; the
        // asker learns the running recording's state.
        co_await _broadcastRecordingState();
        co_return;
    }
    _room.errorCleared();
    const auto videos = _localStream ? _localStream->videoTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    const auto audios = _localStream ? _localStream->audioTracks() : QList<std::shared_ptr<rtc::MediaStreamTrack>>{};
    if (videos.isEmpty()) {
        _room.failed(RecordingError::failure(QStringLiteral("No camera track")));
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    try {
        auto video = videos.first();
        auto audio = audios.isEmpty() ? nullptr : audios.first();
        auto starting = _localRecorder->start(std::move(video), std::move(audio), static_cast<int>(quality));
        co_await _guard(std::move(starting));
        _room.started(RecordingSink::baby, quality, _services.clock.now());
        _armRecordingTick();
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _cancelRecordingTick();
        _room.failed(RecordingError::failure(errorText(e)));
    }
    notifyListeners();
    co_await _broadcastRecordingState();
}

QCoro::Task<> WebRtcController::_stopLocalRecording(bool broadcast, std::optional<QString> failure) {
    _cancelRecordingTick();
    const bool wasRecording = _room.active();
    try {
        co_await _guard(_localRecorder->stop());
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _room.setError(RecordingError::failure(errorText(e)));
    }
    // The first cause, not what the stop met afterwards.
    if (failure) _room.setError(RecordingError::failure(*failure));
    // Whatever ran ends here, a viewer's recording kept in the books included; the camera then
    // announces its own sink.
    _room.stopped(RecordingSink::baby);
    notifyListeners();
    if (broadcast && (wasRecording || _role == DeviceRole::baby)) co_await _broadcastRecordingState();
}

QCoro::Task<> WebRtcController::_onLocalRecordingFailed(QString reason) {
    if (!_room.active() || _room.sink() != RecordingSink::baby) co_return;
    qCWarning(lcRecording).noquote() << "Camera recording ended: " + reason;
    co_await _stopLocalRecording(true, reason);
}

void WebRtcController::_onParentLocalRecordingFailed(const QString& reason) {
    const bool wasRecording = _room.active() && _room.sink() == RecordingSink::parentLocal;
    qCWarning(lcRecording).noquote() << "This computer's recording ended: " + reason;
    _cancelRecordingTick();
    _room.stopped();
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
        const bool recordingItself = _room.active() && _room.sink() == RecordingSink::baby;
        const bool refused = recordingItself || (_room.active() && _room.sink() == RecordingSink::parentLocal &&
                                                 _room.ownerPeerId() && *_room.ownerPeerId() != requester);
        if (refused) {
            _room.setError(RecordingError::of(RecordingErrorKind::busy));
            notifyListeners();
            co_await _broadcastRecordingState(requester);
            co_return;
        }
        _room.started(RecordingSink::parentLocal, quality, _services.clock.now(), requester);
        _room.errorCleared();
        _armRecordingTick();
        notifyListeners();
        co_await _broadcastRecordingState();
        co_return;
    }
    if (_room.sink() != RecordingSink::parentLocal) co_return;
    if (!requester.isEmpty() && _room.ownerPeerId() && *_room.ownerPeerId() != requester) co_return;
    _cancelRecordingTick();
    _room.stopped();
    // A recording that ended by itself says why, to every station of the room.
    _room.setError(std::move(error));
    notifyListeners();
    co_await _broadcastRecordingState();
}

void WebRtcController::_applyRemoteRecordingState(const RecordingAnnouncement& word) {
    const QString self = _signaling->peerId();
    // A viewer that records on its own computer keeps its own books first. A viewer that only
    // shows another viewer's recording is not recording: it follows the camera's state, its end
    // included (which names no owner).
    const auto& shownOwner = _room.ownerPeerId();
    const bool showingAnothers = shownOwner && *shownOwner != self;
    if ((_parentRecorder && _parentRecorder->active()) ||
        (_room.active() && _room.sink() == RecordingSink::parentLocal && !showingAnothers &&
         (!word.ownerPeerId || *word.ownerPeerId == self))) {
        if (word.active && word.sink == RecordingSink::baby) {
            // The camera records itself: it refuses to track this computer's recording then, so
            // this one stops rather than run on unknown to the room.
            qCInfo(lcRecording).noquote() << "Camera records itself; stopping this computer's recording";
            detach(_stopParentLocalRecording(false), lcRecording(), QStringLiteral("Parent-local stop failed"));
            _setRecordingError(RecordingError::of(RecordingErrorKind::busy));
            return;
        }
        // The camera's refusal of a second recording is not news to the one recording here.
        if (word.error && word.error->kind != RecordingErrorKind::busy) {
            _room.setError(word.error);
        } else if (!word.error && !word.errorUnreadable) {
            _room.errorCleared();
        }
        if (!(word.active && word.sink == RecordingSink::parentLocal)) return;
        _room.confirmedOwn();
        notifyListeners();
        return;
    }
    if (word.active && word.sink == RecordingSink::parentLocal && word.ownerPeerId && *word.ownerPeerId == self) {
        // The camera's word on this computer's recording, which ended here before the word came
        // (a full disk in its first seconds): old news; the camera's end follows.
        return;
    }
    // The camera restates its recording every few seconds: a word that changes nothing leaves
    // the screens as they are and the second going in its phase.
    const RoomRecording before = _room;
    if (word.active && word.sink == RecordingSink::parentLocal && word.ownerPeerId) {
        _room.setError(word.error);
        _room.followedAnothers(*word.ownerPeerId, _services.clock.now());
    } else {
        _room.appliedFromCamera(word, _services.clock.nowMs());
    }
    if (!_room.active()) {
        _cancelRecordingTick();
    } else if (!_recordingTick) {
        _armRecordingTick();
    }
    if (_room != before) notifyListeners();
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
        if (sink == RecordingSink::parentLocal && _room.active() && _room.sink() == RecordingSink::baby) {
            // The camera already records itself; one recording of the room at a time.
            _setRecordingError(RecordingError::of(RecordingErrorKind::busy));
            co_return false;
        }
        _room.chosen(quality, sink);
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
    if (!_room.active()) co_return true;
    if (_room.sink() == RecordingSink::parentLocal) {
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
    _room.stopped();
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
            _room.started(RecordingSink::parentLocal, quality, _services.clock.now());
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
    _room.stopped();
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
    _room.stopped();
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
