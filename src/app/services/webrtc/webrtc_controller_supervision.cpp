// ICE connection states, the connect time-out and disconnect debounce, recovery, and the route.
#include "services/webrtc/webrtc_controller.h"

#include "services/recording/parent_local_recording_service.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/security/event_log_service.h"
#include "services/signaling/signaling_service.h"

namespace orvanta {

namespace {
// The countdown starts afresh at each Checking state, so 28 s is the limit for the latest attempt
// and not for the whole session.
constexpr qint64 kIceConnectTimeoutMs = 28'000;
// A Connected, Completed or Failed state that comes within these 4 s cancels the wait.
constexpr qint64 kDisconnectDebounceMs = 4'000;
constexpr qint64 kRouteRecheckMs = 800;
}  // namespace

void WebRtcController::_onIceConnectionState(const QString& peerId, const rtc::PeerConnection* pc,
                                             rtc::IceConnectionState state) {
    const QString name = rtc::iceConnectionStateName(state);
    qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE[%1]: %2").arg(peerId, name);
    auto link = peer(peerId);
    // A state of a connection this link no longer holds is history.
    if (link && link->pc() != pc) return;

    switch (state) {
        case rtc::IceConnectionState::Connected:
        case rtc::IceConnectionState::Completed: {
            _cancelDisconnectDebounce();
            _cancelIceConnectTimeout();
            if (link) link->setConnected(true);
            _setStatus(MonitorStatus::connected);
            if (_role == DeviceRole::parent) _logCameraConnected();
            _watchPicture();
            _reconnect->disarm();
            detach(_refreshSelectedCandidate(peerId), lcWebRtc(), QStringLiteral("ICE path refresh failed"));
            _refreshTimers[peerId + QStringLiteral("#recheck")] =
                _services.clock.singleShot(kRouteRecheckMs, [this, peerId] {
                    _refreshTimers.erase(peerId + QStringLiteral("#recheck"));
                    if (_status == MonitorStatus::connected && _icePath.isEmpty())
                        detach(_refreshSelectedCandidate(peerId, 0), lcWebRtc(),
                               QStringLiteral("ICE path refresh failed"));
                });
            if (_role == DeviceRole::baby)
                detach(_applyVideoEncoding(peerId), lcWebRtc(), QStringLiteral("Failed to apply video quality"));
            else
                detach(_sendQualityPreference(), lcWebRtc(), QStringLiteral("Quality preference send failed"));
            notifyListeners();
            break;
        }
        case rtc::IceConnectionState::Failed:
            _cancelDisconnectDebounce();
            if (link) link->setConnected(false);
            _setStatus(MonitorStatus::reconnecting);
            // A recording on this computer ends here, its file finished: the picture it records is gone.
            if (_role == DeviceRole::parent && _parentRecorder && _parentRecorder->active() &&
                _room.sink() == RecordingSink::parentLocal) {
                detach(_stopParentLocalRecording(true), lcRecording(), QStringLiteral("Parent-local stop failed"));
            }
            notifyListeners();
            _reconnect->arm(name);
            break;
        case rtc::IceConnectionState::Disconnected:
            if (link) link->setConnected(false);
            _scheduleDisconnectReconnect(name);
            break;
        case rtc::IceConnectionState::Checking:
            _armIceConnectTimeout(peerId);
            break;
        default:
            break;
    }
}

// One timer serves the whole controller, so a Checking state from another peer restarts the wait
// on that peer's behalf. The callback looks the link up again by id, because it may have been
// removed or replaced within the 28 s.
void WebRtcController::_armIceConnectTimeout(const QString& peerId) {
    _cancelIceConnectTimeout();
    _iceConnectTimer = _services.clock.singleShot(kIceConnectTimeoutMs, [this, peerId] {
        _iceConnectTimer.reset();
        auto link = peer(peerId);
        // Nothing is restarted when the link is gone, when it has connected, or when the
        // controller already counts as connected through another peer.
        if (!link || link->connected() || _status == MonitorStatus::connected) return;
        qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE[%1]: connect timeout - restarting").arg(peerId);
        _setStatus(MonitorStatus::reconnecting);
        notifyListeners();
        _reconnect->arm(QStringLiteral("ice-connect-timeout"));
    });
}

void WebRtcController::_cancelIceConnectTimeout() { _iceConnectTimer.reset(); }

void WebRtcController::_scheduleDisconnectReconnect(const QString& reason) {
    // Dropping the earlier wait first means that repeated Disconnected states restart the 4 s
    // instead of piling up callbacks.
    _cancelDisconnectDebounce();
    _disconnectDebounce = _services.clock.singleShot(kDisconnectDebounceMs, [this, reason] {
        _disconnectDebounce.reset();
        if (_status == MonitorStatus::connected) return;
        _setStatus(MonitorStatus::reconnecting);
        notifyListeners();
        _reconnect->arm(reason);
    });
}

void WebRtcController::_cancelDisconnectDebounce() { _disconnectDebounce.reset(); }

// Recovery depends on the role. The baby side makes the offers, so it sends each peer a new one; a
// viewer joins the room again, or repeats the whole start if that is what failed.
QCoro::Task<> WebRtcController::_performIceRestart() {
    if (_role == DeviceRole::baby) {
        // The ids are copied because _peers can change while an offer is awaited, and that could
        // invalidate an iterator held across the wait.
        std::vector<QString> ids;
        for (const auto& [id, link] : _peers) ids.push_back(id);
        for (const auto& id : ids) co_await _createAndSendOffer(id, true);
        co_return;
    }
    if (_startFailed) {
        co_await _retryStart();
        co_return;
    }
    if (_pin) co_await _guard(_signaling->joinRoom(_role, *_pin));
}

// Connects to signaling, then joins the room. An exception from either step leaves _startFailed
// set, so the next _performIceRestart comes back here.
QCoro::Task<> WebRtcController::_retryStart() {
    if (!_pin) co_return;
    // A local copy, since _pin can be cleared or changed during the two waits; it is also what the
    // check afterwards compares with.
    const QString pin = *_pin;
    co_await _guard(_signaling->connect());
    co_await _guard(_signaling->joinRoom(_role, pin));
    // Hung up (or started again) while this attempt ran: that session is not this one's.
    if (!_startFailed || _pin != pin) co_return;
    qCInfo(lcWebRtc).noquote() << "Room joined after a failed start";
    _startFailed = false;
    _reconnect->disarm();
    _setStatus(MonitorStatus::waitingPeer);
    _onViewerJoined();
    notifyListeners();
}

void WebRtcController::_onViewerJoined() {
    _startLevelPolling();
    _watchOffline();
    _watchForCamera();
}

// Starts the wait after which listeners are told that no camera has shown up. The old notice is
// cleared first, and a camera seen earlier means no wait at all.
void WebRtcController::_watchForCamera() {
    _noCameraYet = false;
    if (_cameraSeen) return;
    _noCameraTimer = _services.clock.singleShot(kNoCameraMs, [this] {
        _noCameraTimer.reset();
        if (_cameraSeen) return;
        qCInfo(lcWebRtc).noquote()
            << QStringLiteral("No camera in the room after %1 s; still waiting")
                   .arg(kNoCameraMs / 1000);
        // Only the notice is raised; the status stays as it is and the viewer goes on waiting.
        _noCameraYet = true;
        notifyListeners();
    });
}

void WebRtcController::_cameraFound() {
    if (_role != DeviceRole::parent || _cameraSeen) return;
    _cameraSeen = true;
    _noCameraTimer.reset();
    // The exchange clears the notice and tells whether it was up, so listeners are called only if
    // something visible changed.
    if (std::exchange(_noCameraYet, false)) notifyListeners();
}

void WebRtcController::_logCameraConnected() {
    _cameraFound();
    // A reconnect comes through here again, and the flag keeps it from adding a second entry to
    // the event log.
    if (std::exchange(_cameraConnectedLogged, true)) return;
    detach(_guard(_services.eventLog.add(EventKind::connected, _displayName, _pin)), lcWebRtc(),
           QStringLiteral("Event log write failed"));
}

}  // namespace orvanta

namespace orvanta {

namespace {
QString text(const QVariant& v) { return v.isValid() && !v.isNull() ? v.toString() : QString(); }

bool isTrue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

QString candidateType(const rtc::StatsReport& r) { return text(r.values.value(QStringLiteral("candidateType"))); }
}  // namespace

// The route text of a connection's statistics: "LAN", "P2P", "relay", or a join of them; empty
// when the statistics name no candidate type.
QString routeText(const QList<rtc::StatsReport>& reports, const QString& current) {
    QString localId, remoteId;
    bool pairFound = false;
    for (const auto& r : reports) {
        if (r.type != QLatin1String("candidate-pair")) continue;
        if (isTrue(r.values.value(QStringLiteral("selected"))) || isTrue(r.values.value(QStringLiteral("nominated"))) ||
            text(r.values.value(QStringLiteral("state"))) == QLatin1String("succeeded")) {
            localId = text(r.values.value(QStringLiteral("localCandidateId")));
            remoteId = text(r.values.value(QStringLiteral("remoteCandidateId")));
            pairFound = true;
        }
    }
    QString localType, remoteType;
    for (const auto& r : reports) {
        const QString& type = r.type;
        const QString ct = candidateType(r);
        if (ct.isEmpty()) continue;
        if (type == QLatin1String("local-candidate") && (!pairFound || r.id == localId)) localType = ct;
        if (type == QLatin1String("remote-candidate") && (!pairFound || r.id == remoteId)) remoteType = ct;
    }
    if (localType.isEmpty() && remoteType.isEmpty()) {
        for (const auto& r : reports) {
            const QString ct = candidateType(r);
            if (ct.isEmpty()) continue;
            const QString& type = r.type;
            if (type == QLatin1String("local-candidate") && localType.isEmpty()) localType = ct;
            if (type == QLatin1String("remote-candidate") && remoteType.isEmpty()) remoteType = ct;
        }
    }
    if (localType == QLatin1String("relay") || remoteType == QLatin1String("relay")) return QStringLiteral("relay");
    if (localType.isEmpty() && remoteType.isEmpty()) return current;
    QStringList parts;
    for (const QString& t : {localType, remoteType}) {
        if (t.isEmpty()) continue;
        QString name = t;
        if (t == QLatin1String("host")) name = QStringLiteral("LAN");
        else if (t == QLatin1String("srflx") || t == QLatin1String("prflx")) name = QStringLiteral("P2P");
        if (name.isEmpty() || name == QLatin1String("-") || parts.contains(name)) continue;
        parts << name;
    }
    if (parts.isEmpty()) return current;
    return parts.join(QChar(0x2192));
}

// Reads the statistics and stores the route, retrying by timer. Failed reads are retried 500 ms
// later up to attempt 5. An empty route is retried up to attempt 12 with growing waits: 400 ms
// after attempt 0, 800 ms after attempt 1, 4,800 ms after attempt 11.
QCoro::Task<> WebRtcController::_refreshSelectedCandidate(QString peerId, int attempt) {
    auto link = peer(peerId);
    if (!link || !link->pc()) co_return;
    QList<rtc::StatsReport> reports;
    try {
        reports = co_await _guard(link->pc()->getStats());
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE path refresh failed: ") + errorText(e);
        if (attempt < 5) _scheduleRefresh(peerId, attempt + 1, 500);
        co_return;
    }
    QString route = routeText(reports, _icePath);
    const QString trimmed = route.trimmed();
    // A blank, a dash or a lone arrow is no route, so the known one is kept and listeners hear
    // nothing.
    if (trimmed.isEmpty() || trimmed == QLatin1String("-") || trimmed == QString(QChar(0x2192))) route = _icePath;
    if (!route.isEmpty() && route != _icePath) {
        _icePath = route;
        qCDebug(lcWebRtc).noquote() << QStringLiteral("ICE path: ") + route;
        notifyListeners();
    } else if (_icePath.isEmpty() && attempt <= 11) {
        _scheduleRefresh(peerId, attempt + 1, (attempt + 1) * 400);
    }
}

// There is one slot per peer, so a new retry replaces the one still pending.
void WebRtcController::_scheduleRefresh(const QString& peerId, int attempt, qint64 delayMs) {
    _refreshTimers[peerId] = _services.clock.singleShot(delayMs, [this, peerId, attempt] {
        _refreshTimers.erase(peerId);
        detach(_refreshSelectedCandidate(peerId, attempt), lcWebRtc(), QStringLiteral("ICE path refresh failed"));
    });
}

}  // namespace orvanta
