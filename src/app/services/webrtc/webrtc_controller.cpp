#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/recording/local_recording_service.h"
#include "services/security/event_log_service.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "services/webrtc/ice_config.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>

#include <QRandomGenerator>

namespace orvanta {

WebRtcController::WebRtcController(ControllerServices services, DeviceRole role_,
                                   std::optional<QString> displayName_, QObject* parent)
    : Observable(parent),
      role(role_),
      displayName(std::move(displayName_)),
      _services(std::move(services)),
      _signaling(std::make_shared<SignalingService>(_services.clock, _services.settings)),
      _localRecorder(std::make_unique<LocalRecordingService>()) {
    // The client hands messages over without waiting for their handling; handlers interleave.
    _listenerId = _signaling->addListener([this](const SignalingMessage& m) {
        detach(_onSignal(m), lcWebRtc(), QStringLiteral("Signal handler"));
    });
    _reconnect = std::make_unique<ReconnectionManager>(_services.clock, [this] { return _performIceRestart(); });
    _settingsConnection = QObject::connect(&_services.settings, &Observable::changed, this,
                                           [this] { _onSettingsChanged(); });
}

WebRtcController::~WebRtcController() {
    *_alive = false;
    if (!_disposed) dispose();
}

QCoro::Task<> WebRtcController::initRenderers() {
    // Renderers need no set-up of their own here; the call stays so callers keep one order
    // (renderers first, then streams) whatever renderer backs them.
    co_return;
}

QString WebRtcController::_generatePin() {
    QString pin;
    auto* rng = QRandomGenerator::system();
    for (int i = 0; i < 6; ++i) pin.append(QChar(u'0' + static_cast<char16_t>(rng->bounded(10))));
    return pin;
}

void WebRtcController::_setStatus(MonitorStatus s) { status = s; }

int WebRtcController::connectedParents() const {
    int n = 0;
    for (const auto& [id, link] : _peers) n += link->connected ? 1 : 0;
    return n;
}

std::shared_ptr<PeerLink> WebRtcController::peer(const QString& peerId) const {
    for (const auto& [id, link] : _peers) {
        if (id == peerId) return link;
    }
    return nullptr;
}

QCoro::Task<> WebRtcController::startSession(std::optional<QString> existingPin) {
    auto alive = _alive;
    pin = existingPin ? *existingPin : _generatePin();
    _setStatus(MonitorStatus::waitingPeer);
    notifyListeners();

    co_await _signaling->connect();
    if (!*alive) co_return;
    co_await _signaling->joinRoom(role, *pin);
    if (!*alive) co_return;

    if (role == DeviceRole::baby) {
        co_await _ensureLocalMedia();
        if (!*alive) co_return;
        localRenderer.setSrcObject(_localStream);
        // Sound-level and motion polling attach here once the detectors exist.
    }
    co_await _services.eventLog.add(EventKind::connected, displayName, pin);
    if (!*alive) co_return;
    notifyListeners();
}

QCoro::Task<> WebRtcController::_ensureLocalMedia() {
    if (_localStream) co_return;
    auto alive = _alive;
    auto stream = co_await _services.media.getUserMedia(
        IceConfig::mediaConstraintsBaby(_services.settings.videoQuality()));
    if (!*alive) {
        stream->dispose();
        co_return;
    }
    // Another caller may have opened it while this one waited; keep the first.
    if (_localStream) {
        stream->dispose();
        co_return;
    }
    _localStream = std::move(stream);
}

std::optional<QString> WebRtcController::_resolveBabyPeerId() {
    if (babyPeerId) return babyPeerId;
    for (const auto& [id, link] : _peers) {
        if (link->connected) {
            babyPeerId = id;
            return babyPeerId;
        }
    }
    if (_peers.empty()) return std::nullopt;
    babyPeerId = _peers.front().first;
    return babyPeerId;
}

bool WebRtcController::_isSignalFromBaby(const SignalingMessage& message) const {
    if (message.fromRole == QStringLiteral("parent")) return false;
    if (message.fromRole == QStringLiteral("baby")) return true;
    if (babyPeerId) return message.fromPeerId == babyPeerId;
    return message.fromPeerId.has_value();
}

QCoro::Task<> WebRtcController::hangUp() {
    auto alive = _alive;
    _reconnect->disarm();
    _cancelIceConnectTimeout();
    _cancelDisconnectDebounce();
    _refreshTimers.clear();

    try {
        co_await _send(PeerSignalType::hangup, std::nullopt);
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << SecretRegistry::mask(QStringLiteral("Hang-up send failed: ") + errorText(e));
    }
    if (!*alive) co_return;

    co_await _stopLocalRecording(false);
    if (!*alive) co_return;
    co_await _closeAllPeers();
    if (!*alive) co_return;
    co_await _signaling->disconnect();
    if (!*alive) co_return;

    const auto closedPin = pin;
    try {
        co_await _services.eventLog.add(EventKind::disconnected, displayName, closedPin);
    } catch (const std::exception& e) {
        qCWarning(lcWebRtc).noquote() << "Event log write failed:" << errorText(e);
    }
    if (!*alive) co_return;

    _setStatus(MonitorStatus::idle);
    pin.reset();
    securityAlertActive = false;
    securityAlertReason.reset();
    displayMode = BabyDisplayMode::normal;
    co_await _applyTorch(false, false);
    if (!*alive) co_return;
    notifyListeners();
}

QCoro::Task<> WebRtcController::_closeAllPeers() {
    auto alive = _alive;
    std::vector<QString> ids;
    for (const auto& [id, link] : _peers) ids.push_back(id);
    for (const auto& id : ids) {
        co_await _disposePeer(id);
        if (!*alive) co_return;
    }
    if (_localStream) {
        _localStream->dispose();
        _localStream.reset();
    }
    if (_parentMicStream) {
        _parentMicStream->dispose();
        _parentMicStream.reset();
    }
    _parentMicNegotiated = false;
    _desktopMicMuteModeSet = false;
    pushToTalkActive = false;
    icePath.clear();
    localRenderer.setSrcObject(nullptr);
    remoteRenderer.setSrcObject(nullptr);
}

QCoro::Task<> WebRtcController::_disposePeer(QString peerId) {
    std::shared_ptr<PeerLink> link;
    for (auto it = _peers.begin(); it != _peers.end(); ++it) {
        if (it->first == peerId) {
            link = it->second;
            _peers.erase(it);
            break;
        }
    }
    if (!link) co_return;
    link->pendingIce.clear();
    link->remoteDescriptionSet = false;
    if (link->pc) {
        link->pc->disconnect(this);
        co_await link->pc->close();
    }
}

void WebRtcController::dispose() {
    if (_disposed) return;
    _disposed = true;
    _torchTimer.reset();
    _recordingTick.reset();
    _recordingErrorTimer.reset();
    _disconnectDebounce.reset();
    _iceConnectTimer.reset();
    _refreshTimers.clear();
    _localRecorder->dispose();
    _reconnect->disarm();
    QObject::disconnect(_settingsConnection);
    _signaling->removeListener(_listenerId);

    // Connections close in the background; their objects live until the close completes.
    std::vector<std::shared_ptr<PeerLink>> links;
    for (auto& [id, link] : _peers) links.push_back(link);
    _peers.clear();
    for (auto& link : links) {
        if (!link->pc) continue;
        link->pc->disconnect(this);
        auto closing = [](std::shared_ptr<PeerLink> l) -> QCoro::Task<> { co_await l->pc->close(); };
        detach(closing(link), lcWebRtc(), QStringLiteral("Peer close failed"));
    }
    if (_localStream) _localStream->dispose();
    if (_parentMicStream) _parentMicStream->dispose();
    _localStream.reset();
    _parentMicStream.reset();
    localRenderer.setSrcObject(nullptr);
    remoteRenderer.setSrcObject(nullptr);

    auto leave = [](std::shared_ptr<SignalingService> s) -> QCoro::Task<> { co_await s->disconnect(); };
    detach(leave(_signaling), lcWebRtc(), QStringLiteral("Signaling disconnect failed"));

    // Nobody hears from this controller any more.
    blockSignals(true);
}

QCoro::Task<> WebRtcController::_send(PeerSignalType type, std::optional<QString> toPeerId,
                                      std::optional<Json> payload) {
    SignalingMessage m;
    m.type = type;
    m.roomId = pin.value_or(QString());
    m.fromRole = deviceRoleName(role);
    m.toPeerId = std::move(toPeerId);
    m.payload = std::move(payload);
    co_await _signaling->send(std::move(m));
}

void WebRtcController::_sendDetached(PeerSignalType type, std::optional<QString> toPeerId,
                                     std::optional<Json> payload, const QString& what) {
    detach(_send(type, std::move(toPeerId), std::move(payload)), lcWebRtc(), what);
}

}  // namespace orvanta
