// Incoming messages: the filters, the routing by type and _role, and the one failure guard.
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/lifetime.h"
#include "core/logging.h"
#include "services/security/event_log_service.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"

namespace orvanta {

namespace {

// The kind a camera's alert start names. A start without a reason is a sound alert, as cameras
// before motion detection sent it; offline is this viewer's own finding, never a camera's.
std::optional<AlertKind> cameraAlertKindOf(const Json& reason) {
    // A missing reason and an unusable one part ways here: null becomes a sound alert, while a
    // number, an unknown name or "offline" gives nullopt, which _onCryAlert logs and drops.
    if (reason.is_null()) return AlertKind::sound;
    if (!reason.is_string()) return std::nullopt;
    const auto kind = alertKindFromName(toQString(reason.get<std::string>()));
    if (!kind) return std::nullopt;
    // With no default branch, a compiler can warn when a new alert kind is added and not sorted
    // here; until then such a kind ends at the nullopt below.
    switch (*kind) {
        case AlertKind::sound:
        case AlertKind::motion:
            return kind;
        case AlertKind::offline:
            break;
    }
    return std::nullopt;
}

}  // namespace

// Taken by value, because the coroutine outlives the caller's statement once it suspends. The
// filters run before the try block, so a dropped message never touches the status.
QCoro::Task<> WebRtcController::_onSignal(SignalingMessage message) {
    if (_disposed) co_return;
    // The room check needs both sides: a message without a room id passes, and so does any room
    // while _pin is unset.
    if (_pin && !message.roomId.isEmpty() && message.roomId != *_pin) co_return;
    // Signaling may hand our own messages back; acting on them would make this device answer
    // itself.
    if (message.fromPeerId && *message.fromPeerId == _signaling->peerId()) co_return;
    if (message.type == PeerSignalType::join) co_return;

    try {
        // Handlers may simply throw: everything they raise ends in the catches below. An offer
        // without "sdp", for example, throws in descriptionFrom and shows up as the error status.
        co_await _route(std::move(message));
    } catch (const OwnerGone&) {
        // Disposed while handling it: nothing is left to update.
    } catch (const std::exception& e) {
        // C++ exceptions carry no stack trace; the error text names the failing step.
        qCDebug(lcWebRtc).noquote() << SecretRegistry::mask(QStringLiteral("Signal handling failed: ") +
                                                            errorText(e) + QStringLiteral("\n"));
        // One failed message sets the status of the whole monitor, even if other links are fine. A
        // handler whose failure is tolerable must therefore catch it itself, as _handleRemoteIce
        // does for a rejected candidate.
        _setStatus(MonitorStatus::error);
        notifyListeners();
    }
}

// Routes on two facts: this device's role and the role the message claims. A message with no
// fromRole counts as neither viewer nor camera, so it changes no torch, display, lens or recording
// state.
QCoro::Task<> WebRtcController::_route(SignalingMessage m) {
    const bool camera = _role == DeviceRole::baby;
    const bool fromViewer = m.fromRole == QStringLiteral("parent");
    const bool fromCamera = m.fromRole == QStringLiteral("baby");

    switch (m.type) {
        case PeerSignalType::ready: {
            if (camera) {
                // The id named in the payload wins over the sender's; with neither there is nobody
                // to address an offer to.
                auto target = m.payloadString("parentPeerId");
                if (!target) target = m.fromPeerId;
                if (!target) co_return;
                // Awaited first, so the recording and control states go out only after the offer.
                // If the offer throws, neither of them is sent.
                co_await _createAndSendOffer(*target);
                _sendDetached(PeerSignalType::recording, target, _room.encode(_services.clock.nowMs()),
                              QStringLiteral("Recording state send failed"));
                _sendControlsState(*target);
            } else {
                auto id = m.payloadString("babyPeerId");
                // Replaces whatever camera id was known, unlike the offer case, which only fills
                // an empty one: a camera that returns under a new id is followed from its "ready"
                // on.
                _babyPeerId = id ? id : m.fromPeerId;
                _cameraFound();
                // Detached, so a slow or failed send neither holds up this message nor sets the
                // error status.
                detach(_sendQualityPreference(), lcWebRtc(), QStringLiteral("Quality preference send failed"));
            }
            co_return;
        }
        case PeerSignalType::offer:
            if (!camera) {
                if (!_isSignalFromBaby(m)) {
                    qCDebug(lcWebRtc).noquote()
                        << QStringLiteral("Ignoring offer from non-baby peer %1 (_role=%2)")
                               .arg(m.fromPeerId.value_or(QStringLiteral("null")), m.fromRole.value_or(QStringLiteral("null")));
                    co_return;
                }
                if (!_babyPeerId && m.fromPeerId) _babyPeerId = m.fromPeerId;
                _cameraFound();
            }
            co_await _handleOffer(std::move(m));
            co_return;
        case PeerSignalType::answer:
            if (!camera && !_isSignalFromBaby(m)) {
                qCDebug(lcWebRtc).noquote() << QStringLiteral("Ignoring answer from non-baby peer %1")
                                                   .arg(m.fromPeerId.value_or(QStringLiteral("null")));
                co_return;
            }
            co_await _handleAnswer(std::move(m));
            co_return;
        case PeerSignalType::ice:
            if (!camera && !_isSignalFromBaby(m)) co_return;
            co_await _handleRemoteIce(std::move(m));
            co_return;
        case PeerSignalType::cryAlert:
            if (!camera) co_await _onCryAlert(std::move(m));
            co_return;
        // The payload is not read and nothing is stored here; the camera's listeners are only told
        // to look again.
        case PeerSignalType::securityArmed:
            if (camera) notifyListeners();
            co_return;
        case PeerSignalType::videoQuality: {
            if (!camera || !m.fromPeerId) co_return;
            auto link = peer(*m.fromPeerId);
            // The wish can arrive before any offer was made. Creating the link now gives it a
            // place to live; _createAndSendOffer later gets the same link from _ensurePeer and
            // shapes the video by it.
            if (!link) link = co_await _ensurePeer(*m.fromPeerId);
            // Stored before the encoding is applied, because _applyVideoEncoding reads the wish
            // back from the link.
            link->setRequestedQuality(videoQualityFromName(m.payloadString("quality").value_or(QString())));
            co_await _applyVideoEncoding(*m.fromPeerId);
            co_return;
        }
        case PeerSignalType::torch:
            if (camera && fromViewer) {
                // The camera broadcasts what the torch really did, so a viewer that asked for
                // light and got none is corrected.
                co_await _applyTorch(m.payloadIsTrue("active"), true);
            } else if (!camera && fromCamera) {
                _torchOn = m.payloadIsTrue("active");
                // Marks any request still being sent as outdated. If a tap made the revision 5 and
                // this makes it 6, a failure of that send sees 5 against 6 and leaves the camera's
                // word in place.
                ++_torchRevision;
                notifyListeners();
            }
            co_return;
        case PeerSignalType::displayMode: {
            const auto mode = babyDisplayModeFromName(m.payloadString("mode").value_or(QString()));
            if (camera && fromViewer) {
                co_await setDisplayMode(mode, true);
            } else if (!camera && fromCamera) {
                _displayMode = mode;
                // Same rule as for the torch: a display request that fails after this must not
                // restore the older mode.
                ++_displayRevision;
                notifyListeners();
            }
            co_return;
        }
        case PeerSignalType::switchCamera:
            if (camera && fromViewer) {
                co_await switchCamera();
            } else if (!camera && fromCamera) {
                const Json front = m.payloadValue("front");
                // No revision is needed for the lens, since a viewer does not change _frontCamera
                // when it asks. The type check keeps get<bool>() from throwing on a payload
                // without a boolean "front", which would set the error status.
                if (front.is_boolean()) {
                    _frontCamera = front.get<bool>();
                    notifyListeners();
                }
            }
            co_return;
        case PeerSignalType::recording:
            if (camera && fromViewer) {
                co_await _onRecordingRequest(std::move(m));
            } else if (!camera && fromCamera) {
                _applyRemoteRecordingState(RecordingAnnouncement::decode(m.payload.value_or(Json::object())));
            }
            co_return;
        case PeerSignalType::recordingParentLocal:
            if (camera && fromViewer) {
                // This kind of recording belongs to one viewer, so a request without a sender has
                // no owner and is dropped.
                if (!m.fromPeerId) co_return;
                co_await _handleParentLocalRecordingRequest(
                    _payloadBool(m.payloadValue("active")), *m.fromPeerId,
                    recordingQualityFromName(m.payloadString("quality").value_or(QString())),
                    carriedRecordingError(m.payloadString("error")));
            } else if (!camera && fromCamera) {
                _applyRemoteRecordingState(RecordingAnnouncement::decode(m.payload.value_or(Json::object())));
            }
            co_return;
        case PeerSignalType::hangup:
            co_await _onHangup(std::move(m));
            co_return;
        case PeerSignalType::error:
            _setStatus(MonitorStatus::error);
            notifyListeners();
            co_return;
        // _onSignal already drops join; it is listed so that the switch names it.
        case PeerSignalType::join:
        case PeerSignalType::unknown:
            co_return;
    }
}

QCoro::Task<> WebRtcController::_onCryAlert(SignalingMessage m) {
    // Handled before the armed and settings checks below, so an alert on screen can still end
    // after alerts were switched off.
    if (!m.payloadIsTrue("active")) {
        // The camera's alert ended; a camera this viewer has lost stays shown as lost.
        if (_securityAlertReason != AlertKind::offline) clearSecurityAlert();
        co_return;
    }
    const auto kind = cameraAlertKindOf(m.payloadValue("reason"));
    if (!kind) {
        // A newer camera's kind, or a damaged message: showing it as a cry would be a false alarm.
        qCWarning(lcWebRtc).noquote() << QStringLiteral("Ignoring an alert of unknown reason %1")
                                             .arg(toQString(m.payloadValue("reason").dump()));
        co_return;
    }
    const AlertKind reason = *kind;
    // Alerts come over signaling, so they reach a viewer whose picture is still being
    // negotiated or repaired; that is when a parent can least see for themselves.
    if (!_services.securityArmed() || !_services.settings.cryAlertsEnabled()) co_return;
    _securityAlertActive = true;
    // Also replaces an offline reason: a camera that sends alerts is evidently there.
    _securityAlertReason = reason;
    // The same alert again after a pause (a camera that names its alerts): shown again, but
    // logged and announced only when it began.
    const auto alertId = m.payloadString("alertId");
    // An alert without an id never matches, so each one is logged and announced. An alert dropped
    // above because alerts were off was not remembered either, and its repeat after arming counts
    // as new.
    if (alertId && alertId == _acceptedAlertId) {
        notifyListeners();
        co_return;
    }
    // An alert without an id empties this. In the sequence "a", no id, "a", the third is therefore
    // announced again.
    _acceptedAlertId = alertId;
    co_await _guard(_services.eventLog.add(eventKindOf(reason), _displayName, _pin));
    notifyListeners();
    Q_EMIT alertRaised(reason);
}

// Leaves _acceptedAlertId alone on purpose of the repeat check: the same alert returning after a
// clear is shown but not logged twice. Calls with nothing to clear notify nobody.
void WebRtcController::clearSecurityAlert() {
    if (!_securityAlertActive && !_securityAlertReason) return;
    _securityAlertActive = false;
    _securityAlertReason.reset();
    notifyListeners();
}

QCoro::Task<> WebRtcController::_onHangup(SignalingMessage m) {
    // Only the viewer that owns the recording ends it by leaving; another viewer's hangup lets it
    // run. This comes before _disposePeer so the recording is ended while its link still exists.
    if (_role == DeviceRole::baby && _room.active() && _room.sink() == RecordingSink::parentLocal &&
        m.fromPeerId && _room.ownerPeerId() == m.fromPeerId) {
        co_await _handleParentLocalRecordingRequest(false, *m.fromPeerId, _room.quality());
    }
    // The camera left: nothing will end its alert any more.
    if (_role == DeviceRole::parent && _isSignalFromBaby(m) &&
        _securityAlertReason != AlertKind::offline)
        clearSecurityAlert();
    if (m.fromPeerId) co_await _disposePeer(*m.fromPeerId);
    // With several viewers, one leaving changes nothing in the status; only the last one puts the
    // monitor back to waiting.
    if (_peers.empty()) {
        _setStatus(MonitorStatus::waitingPeer);
        notifyListeners();
    }
}

QCoro::Task<> WebRtcController::_onRecordingRequest(SignalingMessage m) {
    const bool active = _payloadBool(m.payloadValue("active"));
    const RecordingSink sink = recordingSinkFromName(m.payloadString("sink").value_or(QString()));
    const Json recordOnBaby = m.payloadValue("recordOnBaby");
    const RecordingQuality quality = recordingQualityFromName(m.payloadString("quality").value_or(QString()));
    // The camera records unless the sink is parentLocal or recordOnBaby is explicitly false. An
    // absent or non-boolean recordOnBaby counts as no objection, and a true one does not override
    // parentLocal.
    if (sink != RecordingSink::parentLocal && !(recordOnBaby.is_boolean() && !recordOnBaby.get<bool>())) {
        if (active)
            co_await _startLocalRecording(quality);
        else
            co_await _stopLocalRecording(true);
        co_return;
    }
    // Needed only on this path: a recording on the camera has no owning viewer, one on the
    // viewer's side does.
    if (!m.fromPeerId) co_return;
    co_await _handleParentLocalRecordingRequest(active, *m.fromPeerId, quality,
                                                carriedRecordingError(m.payloadString("error")));
}

}  // namespace orvanta
