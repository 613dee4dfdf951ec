// Alerts: the camera's sound-level and motion polling and what its detectors raise, the viewer's
// handling of alerts, its sound meter, the armed state it tells its camera, and the offline watch.
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/audio/vad_service.h"
#include "services/security/event_log_service.h"
#include "services/security/motion_detector.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"

#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>
#include <rtc/peer_connection.h>

#include <QRandomGenerator>

#include <algorithm>

namespace orvanta {

namespace {


// The audio level of one report when it is a number; none otherwise.
std::optional<double> reportLevel(const QVariantMap& values) {
    const auto it = values.constFind(QStringLiteral("audioLevel"));
    if (it == values.constEnd()) return std::nullopt;
    bool ok = false;
    const double level = it->toDouble(&ok);
    const auto type = it->typeId();
    const bool numeric = type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int ||
                         type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
    if (!numeric || !ok) return std::nullopt;
    return std::clamp(level, 0.0, 1.0);
}

// The first received audio report that carries a numeric level.
double receivedLevelFrom(const QList<rtc::StatsReport>& reports) {
    for (const auto& report : reports) {
        if (report.type != QLatin1String("inbound-rtp")) continue;
        if (report.values.value(QStringLiteral("kind")).toString() != QLatin1String("audio")) continue;
        if (const auto level = reportLevel(report.values)) return *level;
    }
    return 0.0;
}

}  // namespace

void WebRtcController::_createDetectors() {
    _vad = std::make_unique<VadService>(_services.clock, [&settings = _services.settings] {
        return settings.alertSensitivity();
    });
    _motion = std::make_unique<MotionDetector>(_services.clock);
    // Queued: a detector's event reaches the controller after the step that produced it.
    QObject::connect(_vad.get(), &VadService::alert, this,
                     [this](bool active) { _onLocalSecuritySense(active, AlertKind::sound); },
                     Qt::QueuedConnection);
    QObject::connect(_motion.get(), &MotionDetector::alert, this,
                     [this](bool active) { _onLocalSecuritySense(active, AlertKind::motion); },
                     Qt::QueuedConnection);
}

double WebRtcController::alertThreshold() const { return _vad->threshold(); }

void WebRtcController::_setSoundLevel(double level) {
    if (level == _soundLevel) return;
    _soundLevel = level;
    Q_EMIT soundLevelChanged();
}

// --- Sound level ---

void WebRtcController::_startLevelPolling() {
    _levelTimer = _services.clock.periodic(kLevelPollMs, [this] {
        detach(_onLevelTick(), lcWebRtc(), QStringLiteral("Level poll failed"));
    });
}

rtc::PeerConnection* WebRtcController::_firstPeerConnection() const {
    for (const auto& [id, link] : _peers) {
        if (link->pc()) return link->pc();
    }
    return nullptr;
}

QCoro::Task<double> WebRtcController::_readReceivedLevel() {
    auto* pc = _firstPeerConnection();
    if (!pc) co_return 0.0;
    // Statistics that cannot be read count as silence.
    try {
        auto reading = pc->getStats();
        const auto reports = co_await _guard(std::move(reading));
        co_return receivedLevelFrom(reports);
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception&) {
    }
    co_return 0.0;
}

QCoro::Task<> WebRtcController::_onLevelTick() {
    if (_role == DeviceRole::parent) {
        // The viewer only measures what it hears, for the meter; it detects nothing itself.
        if (_status != MonitorStatus::connected) {
            _setSoundLevel(0.0);
            co_return;
        }
        const double level = co_await _readReceivedLevel();
        _setSoundLevel(level);
        co_return;
    }
    if (!_watched()) {
        // Nobody in the room: a sound alert in progress ends like any other, announced.
        _vad->pushLevel(0.0);
        _setSoundLevel(0.0);
        co_return;
    }
    // Alerts switched off mid-alert: the viewers still hear that it ended.
    if (!_services.settings.cryAlertsEnabled() && _securityAlertActive) _endSecurityAlert();
    const double level = _microphoneLevel();
    _setSoundLevel(level);
    _vad->pushLevel(level);
}

double WebRtcController::_microphoneLevel() const {
    // Measured at the capture, so the camera hears the room whether or not a link sends it yet.
    if (!_localStream) return 0.0;
    for (const auto& track : _localStream->audioTracks()) {
        if (const auto level = track->soundLevel()) return std::clamp(*level, 0.0, 1.0);
    }
    return 0.0;
}

// --- Motion ---

void WebRtcController::_startMotionPolling() {
    _motionTimer.reset();
    _motion->reset();
    _motionTimer = _services.clock.periodic(kMotionPollMs, [this] {
        detach(_onMotionTick(), lcWebRtc(), QStringLiteral("Motion poll failed"));
    });
}

QCoro::Task<> WebRtcController::_onMotionTick() {
    if (!_watched() || !_services.settings.cryAlertsEnabled()) co_return;
    if (!_localStream || _motion->busy()) co_return;
    const auto tracks = _localStream->videoTracks();
    if (tracks.empty()) co_return;
    auto track = tracks.front();
    try {
        // The raw frame, not a PNG: the samples are the same and the camera saves compressing
        // and decoding a picture every 0.8 s.
        auto capture = track->captureImage();
        QImage image = co_await _guard(std::move(capture));
        auto processing = _motion->processImage(std::move(image));
        co_await _guard(std::move(processing));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception&) {
        // No frame this time (capture lost, not started yet): the next tick tries again.
    }
}

// --- The camera's own alerts ---

// The camera watches for the room, not for one link: while any viewer is in it, alerts go out
// over signaling whatever a media link is doing (negotiating, restarting ICE), so a viewer whose
// link is being repaired still hears them.
bool WebRtcController::_watched() const {
    return _role == DeviceRole::baby && _pin && !_peers.empty();
}

void WebRtcController::_onLocalSecuritySense(bool active, AlertKind reason) {
    if (_disposed || _role != DeviceRole::baby) return;
    if (!active) {
        _endSecurityAlert();
        return;
    }
    if (!_services.settings.cryAlertsEnabled() || !_watched()) return;
    // A child who cries in bursts pauses for breath: a start soon after the end of the same
    // reason carries on that alert. The viewers show it again, but log and announce it only once,
    // and the server is not asked to notify anyone again.
    const qint64 now = _services.clock.elapsedMs();
    const bool continues = _lastAlert && _lastAlert->reason == reason && _lastAlert->endedAtMs &&
                           now - *_lastAlert->endedAtMs <= kAlertContinueMs;
    if (continues) {
        _lastAlert->endedAtMs.reset();
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Alert %1 continues").arg(alertKindName(reason));
    } else {
        _lastAlert = AlertEvent{
            reason, QString::number(QRandomGenerator::global()->generate64(), 36), std::nullopt};
    }
    _securityAlertActive = true;
    _securityAlertReason = reason;
    notifyListeners();
    _sendDetached(PeerSignalType::cryAlert, std::nullopt,
                  Json{{"active", true},
                       {"reason", toStdString(alertKindName(reason))},
                       {"alertId", toStdString(_lastAlert->id)}},
                  QStringLiteral("cryAlert send failed"));
    if (!continues && _pin && _pin->size() == 6) _services.reportAlert(_displayName, reason, *_pin);
}

void WebRtcController::_endSecurityAlert() {
    if (!_securityAlertActive) return;
    _securityAlertActive = false;
    _securityAlertReason.reset();
    if (_lastAlert) _lastAlert->endedAtMs = _services.clock.elapsedMs();
    notifyListeners();
    _sendDetached(PeerSignalType::cryAlert, std::nullopt, Json{{"active", false}},
                  QStringLiteral("cryAlert send failed"));
}

void WebRtcController::_stopAlertPolling() {
    _levelTimer.reset();
    _motionTimer.reset();
    _lastAlert.reset();
    _offlineTimer.reset();
    _unhealthySince.reset();
    _setSoundLevel(0.0);
}

// --- Viewer ---

void WebRtcController::dismissSecurityAlert() {
    if (_securityAlertActive && _securityAlertReason == AlertKind::offline)
        _offlineQuietUntil = _services.clock.elapsedMs() + kOfflineRemindMs;
    clearSecurityAlert();
}

QCoro::Task<> WebRtcController::broadcastArmedState(bool armed) {
    if (_role != DeviceRole::parent || !_pin || _pin->isEmpty()) co_return;
    Json payload = Json::object();
    payload["armed"] = armed;
    payload["state"] = std::string(armed ? "armed" : "disarmed");
    try {
        co_await _guard(_send(PeerSignalType::securityArmed, std::nullopt, std::move(payload)));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << SecretRegistry::mask(QStringLiteral("broadcastArmedState failed: ") + errorText(e));
    }
}

void WebRtcController::_watchOffline() {
    if (_role != DeviceRole::parent) return;
    _unhealthySince.reset();
    _offlineLogged = false;
    _offlineQuietUntil.reset();
    _offlineTimer = _services.clock.periodic(kOfflineCheckMs, [this] { _checkOffline(); });
}

void WebRtcController::_checkOffline() {
    const bool healthy = _status == MonitorStatus::connected && !_pictureStale;
    const bool offlineShown = _securityAlertActive && _securityAlertReason == AlertKind::offline;
    if (healthy) {
        // Back: the outage is over, and the next one is news again.
        _unhealthySince.reset();
        _offlineLogged = false;
        _offlineQuietUntil.reset();
        if (offlineShown) {
            qCInfo(lcWebRtc).noquote() << QStringLiteral("Camera back online");
            clearSecurityAlert();
        }
        return;
    }
    const qint64 now = _services.clock.elapsedMs();
    if (!_unhealthySince) _unhealthySince = now;
    if (offlineShown || !_services.securityArmed() || now - *_unhealthySince < kOfflineAlertMs) return;
    // Closed by the user: quiet until the reminder is due.
    if (_offlineQuietUntil && now < *_offlineQuietUntil) return;
    _offlineQuietUntil.reset();
    qCWarning(lcWebRtc).noquote() << QStringLiteral("Camera offline for %1 s").arg((now - *_unhealthySince) / 1000);
    _securityAlertActive = true;
    _securityAlertReason = AlertKind::offline;
    // One event per outage; a reminder (or an alert raised again after disarming) is not another.
    if (!std::exchange(_offlineLogged, true)) {
        detach(_guard(_services.eventLog.add(eventKindOf(AlertKind::offline), _displayName, _pin)), lcWebRtc(),
               QStringLiteral("Event log write failed"));
    }
    notifyListeners();
    Q_EMIT alertRaised(AlertKind::offline);
}

}  // namespace orvanta
