/*
 * Builds a camera link's controller and takes it through its session: startSession() connects,
 * joins the room and, on a camera, opens the capture; hangUp() undoes this step by step and leaves
 * the controller ready for another start; dispose() ends it for good. Outside work is mostly
 * awaited through _guard(), which throws OwnerGone once dispose() has ended _lifetime, so code
 * after such a wait may use members. Handlers therefore let OwnerGone pass and absorb or report
 * other errors. dispose() cannot wait, so it hands what must still finish to detached coroutines
 * that own their objects.
 */
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/audio/vad_service.h"
#include "platform/desktop_bus.h"
#include "services/recording/local_recording_service.h"
#include "services/recording/parent_local_recording_service.h"
#include "services/security/motion_detector.h"
#include "services/security/event_log_service.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "services/webrtc/ice_config.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>

#include <QRandomGenerator>

namespace orvanta {

namespace {
// Fills in the factories the caller left empty. The lambdas bind to the objects that the struct's
// references name, not to the struct itself, so it can be moved into the controller afterwards.
ControllerServices withDefaults(ControllerServices services) {
    if (!services.makeSignaling) {
        services.makeSignaling = [&clock = services.clock, &settings = services.settings] {
            return std::make_shared<SignalingService>(clock, settings);
        };
    }
    if (!services.revealInFileManager) services.revealInFileManager = [](const QString& path) { revealInFileManager(path); };
    if (!services.makeLocalRecorder) {
        services.makeLocalRecorder = [&media = services.media, &settings = services.settings] {
            return std::make_unique<LocalRecordingService>(media, settings.storeOpener());
        };
    }
    return services;
}
}  // namespace

// Members are initialized in the order the class declares them: _services must stay declared ahead
// of _signaling and _localRecorder, because both are made by factories that withDefaults() has
// just completed.
WebRtcController::WebRtcController(ControllerServices services, DeviceRole role,
                                   std::optional<QString> displayName, QObject* parent)
    : Observable(parent),
      _role(role),
      _displayName(std::move(displayName)),
      _services(withDefaults(std::move(services))),
      _signaling(_services.makeSignaling()),
      _localRecorder(_services.makeLocalRecorder()) {
    // The client hands messages over without waiting for their handling; handlers interleave.
    _listenerId = _signaling->addListener([this](const SignalingMessage& m) {
        detach(_onSignal(m), lcWebRtc(), QStringLiteral("Signal handler"));
    });
    // Only a viewer watches for arriving frames; they feed the stale picture check.
    if (_role == DeviceRole::parent) {
        QObject::connect(&_remoteRenderer, &rtc::VideoRenderer::frameChanged, this, [this] { _onPictureFrame(); });
    }
    // hangUp() and dispose() use _motion and _vad without a null test, so the detectors have to
    // exist from construction on.
    _createDetectors();
    // The recording id is this link's own peer id: unique in the process, so several cameras
    // record at once, each into its own files.
    _parentRecorder = std::make_unique<ParentLocalRecordingService>(
        _services.clock, _services.frameRecorder, _services.settings.storeOpener(), _services.revealInFileManager,
        _signaling->peerId());
    // A missing or blank name falls back to "Camera": "Nursery" is passed on as it is, while a
    // name of two spaces trims to nothing and is replaced.
    _parentRecorder->setCameraFolder(ParentLocalRecordingService::folderNameFor(
        _displayName && !_displayName->trimmed().isEmpty() ? *_displayName : QStringLiteral("Camera")));
    _parentRecorder->setSavedListener([this](const QString& path) { Q_EMIT recordingSaved(path); });
    _parentRecorder->setFailureListener([this](const QString& reason) { _onParentLocalRecordingFailed(reason); });
    _localRecorder->setFailureListener([this](const QString& reason) {
        detach(_onLocalRecordingFailed(reason), lcRecording(), QStringLiteral("Camera recording end"));
    });
    _reconnect = std::make_unique<ReconnectionManager>(_services.clock, [this] { return _performIceRestart(); });
    // The connection is kept because dispose() may run long before the destructor, and has to cut
    // it then.
    _settingsConnection = QObject::connect(&_services.settings, &Observable::changed, this,
                                           [this] { _onSettingsChanged(); });
}

WebRtcController::~WebRtcController() {
    if (!_disposed) dispose();
}

// Draws each digit on its own from the system generator and keeps the result as text, so leading
// zeros survive: draws of 0, 4, 2, 0, 0, 7 give "042007".
QString WebRtcController::_generatePin() {
    QString digits;
    auto* rng = QRandomGenerator::system();
    for (int i = 0; i < 6; ++i) digits.append(QChar(u'0' + static_cast<char16_t>(rng->bounded(10))));
    return digits;
}

// Changes the state without announcing it; callers call notifyListeners() once their other fields
// are consistent too.
void WebRtcController::_setStatus(MonitorStatus s) {
    _status = s;
    // A picture can only be stale on a connected link.
    if (s != MonitorStatus::connected) _stopPictureWatch();
}

int WebRtcController::connectedParents() const {
    int n = 0;
    for (const auto& [id, link] : _peers) n += link->connected() ? 1 : 0;
    return n;
}

// Null when the id is unknown. The shared pointer lets a caller keep using the link across a wait,
// even if _disposePeer() removes it from the list meanwhile.
std::shared_ptr<PeerLink> WebRtcController::peer(const QString& peerId) const {
    for (const auto& [id, link] : _peers) {
        if (id == peerId) return link;
    }
    return nullptr;
}

// Call it before dispose() only, which moves _parentRecorder out. The reference points into the
// recorder, so it must not be kept beyond that either.
const std::optional<QString>& WebRtcController::lastLocalRecordingPath() const {
    return _parentRecorder->lastSavedPath();
}

void WebRtcController::setLocalRecordingSegmentMs(qint64 ms) {
    _parentRecorder->setSegmentMs(ms);
}

// Both roles connect first and join second. A viewer whose start fails is left in reconnecting
// with retries armed, and the caller still gets the exception; a camera's failure goes straight to
// the caller. The state is reset and announced before the first wait, so screens show waitingPeer
// while the server is being reached.
QCoro::Task<> WebRtcController::startSession(std::optional<QString> existingPin) {
    // A disposed controller starts nothing: no poll, no capture, no offer.
    _lifetime.token().check();
    _pin = existingPin ? *existingPin : _generatePin();
    // A new start replaces the retries of an earlier one that failed.
    _reconnect->disarm();
    _startFailed = false;
    _cameraSeen = false;
    _cameraConnectedLogged = false;
    _setStatus(MonitorStatus::waitingPeer);
    notifyListeners();

    if (_role == DeviceRole::parent) {
        try {
            co_await _guard(_signaling->connect());
            co_await _guard(_signaling->joinRoom(_role, *_pin));
        } catch (const OwnerGone&) {
            // The controller is disposed, and perhaps destroyed: no retry may be armed and no
            // member touched.
            throw;
        } catch (const std::exception&) {
            // The caller hears of the failure; the link keeps trying to reach its room meanwhile
            // (no internet for a moment, a server restarting), so its pane does not stay dead.
            _startFailed = true;
            _setStatus(MonitorStatus::reconnecting);
            notifyListeners();
            _reconnect->arm(QStringLiteral("start-failed"));
            throw;
        }
        // "Connected" is logged when the camera is, not when the room is joined: a mistyped PIN
        // joins a room just as well.
        _onViewerJoined();
        notifyListeners();
        co_return;
    }

    // The camera joins before it opens its capture, so messages from viewers can be handled while
    // the device is still opening. _ensureLocalMedia() allows for such overlapping callers.
    co_await _guard(_signaling->connect());
    co_await _guard(_signaling->joinRoom(_role, *_pin));
    co_await _ensureLocalMedia();
    _localRenderer.setSrcObject(_localStream);
    _startLevelPolling();
    _startMotionPolling();
    co_await _guard(_services.eventLog.add(EventKind::connected, _displayName, _pin));
    notifyListeners();
}

namespace {
// Opens a capture; a stream that arrives after its owner went is closed again, not leaked.
// Parameters are moved into locals first: it may throw before it ever suspends (GCC 12 then
// destroys by-value parameters twice).
QCoro::Task<std::shared_ptr<rtc::MediaStream>> openStreamFor(rtc::MediaEngine& media,
                                                             rtc::CaptureConstraints constraintsArg,
                                                             LifetimeToken ownerArg) {
    // From here on the coroutine uses only its own locals and the media engine, never the
    // controller, so it can run to its end after the controller is gone and still close the
    // stream.
    const LifetimeToken owner = std::move(ownerArg);
    rtc::CaptureConstraints constraints = std::move(constraintsArg);
    auto stream = co_await media.getUserMedia(std::move(constraints));
    // The token is tested after the wait because the owner may have ended during it; nobody is
    // left to take the stream then.
    if (!owner.alive()) {
        stream->dispose();
        throw OwnerGone();
    }
    co_return stream;
}
}  // namespace

QCoro::Task<std::shared_ptr<rtc::MediaStream>> WebRtcController::_openStream(
    rtc::CaptureConstraints constraints) {
    auto opening = openStreamFor(_services.media, std::move(constraints), _lifetime.token());
    auto stream = co_await _guard(std::move(opening));
    co_return stream;
}

QCoro::Task<std::shared_ptr<rtc::MediaStream>> WebRtcController::_openCapture() {
    return _openStream(IceConfig::mediaConstraintsBaby(_services.settings.videoQuality()));
}

// Does nothing when a stream is already open, so it can be called whenever the capture is needed.
// A failure to open propagates and leaves _localStream empty, so a later call tries again.
QCoro::Task<> WebRtcController::_ensureLocalMedia() {
    if (_localStream) co_return;
    auto stream = co_await _openCapture();
    // Another caller may have opened it while this one waited; keep the first.
    if (_localStream) {
        stream->dispose();
        co_return;
    }
    _localStream = std::move(stream);
    _watchCapture();
}

// Picks the camera's peer id and remembers it: a known id wins, then the first connected peer,
// then the oldest entry in _peers. With A (not connected) and B (connected) it yields B; with
// neither connected, A. Without peers nothing is remembered, so the next call looks again.
std::optional<QString> WebRtcController::_resolveBabyPeerId() {
    if (_babyPeerId) return _babyPeerId;
    for (const auto& [id, link] : _peers) {
        if (link->connected()) {
            _babyPeerId = id;
            return _babyPeerId;
        }
    }
    if (_peers.empty()) return std::nullopt;
    _babyPeerId = _peers.front().first;
    return _babyPeerId;
}

// The stated role decides first. Without a recognized role the sender must match the known camera
// id, and while no camera is known any message with a sender id counts. So an unlabelled message
// from X is accepted before the camera is known, but refused once the camera is Y.
bool WebRtcController::_isSignalFromBaby(const SignalingMessage& message) const {
    if (message.fromRole == QStringLiteral("parent")) return false;
    if (message.fromRole == QStringLiteral("baby")) return true;
    if (_babyPeerId) return message.fromPeerId == _babyPeerId;
    return message.fromPeerId.has_value();
}

QCoro::Task<> WebRtcController::hangUp() {
    // Retries and timers are stopped before the first wait; otherwise one could fire during the
    // waits below and begin to rebuild the link being closed.
    _reconnect->disarm();
    _startFailed = false;
    _noCameraTimer.reset();
    _noCameraYet = false;
    _cancelIceConnectTimeout();
    _cancelDisconnectDebounce();
    _refreshTimers.clear();
    _captureRetryTimer.reset();
    _stopPictureWatch();
    _stopAlertPolling();
    // An alert in progress is dropped without telling anyone: the link is going.
    _motion->reset();

    try {
        // The message goes out while _pin still holds the room, since _send() takes the room id
        // from it. Any failure but disposal is only logged, so an unreachable server cannot keep
        // the local teardown from completing.
        co_await _guard(_send(PeerSignalType::hangup, std::nullopt));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << SecretRegistry::mask(QStringLiteral("Hang-up send failed: ") + errorText(e));
    }

    // Recordings stop before the peers and streams they draw on are closed. Passing false leaves
    // the room untold, as the hang-up has already been sent.
    co_await _stopLocalRecording(false);
    if (_role == DeviceRole::parent && _parentRecorder && (_parentRecorder->active() || _parentRecorder->currentPath()))
        co_await _stopParentLocalRecording(false);
    co_await _closeAllPeers();
    co_await _guard(_signaling->disconnect());

    const auto closedPin = _pin;
    // A viewer that never reached its camera was never logged as connected to it.
    const bool logged = _role == DeviceRole::baby || std::exchange(_cameraConnectedLogged, false);
    try {
        if (logged)
            co_await _guard(
                _services.eventLog.add(EventKind::disconnected, _displayName, closedPin));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcWebRtc).noquote() << "Event log write failed:" << errorText(e);
    }

    _setStatus(MonitorStatus::idle);
    _pin.reset();
    _securityAlertActive = false;
    _securityAlertReason.reset();
    _displayMode = BabyDisplayMode::normal;
    // Counts as a change of the display mode, so a viewer request still in flight that fails later
    // does not undo this reset.
    ++_displayRevision;
    _captureLost.reset();
    // No broadcast: the room has been left by now.
    co_await _applyTorch(false, false);
    notifyListeners();
}

QCoro::Task<> WebRtcController::_closeAllPeers() {
    // The ids are copied first because _disposePeer() erases from _peers and also waits, during
    // which the list may change; iterating over it directly would leave invalid iterators.
    std::vector<QString> ids;
    for (const auto& [id, link] : _peers) ids.push_back(id);
    for (const auto& id : ids) co_await _disposePeer(id);
    for (const auto& connection : _captureConnections) QObject::disconnect(connection);
    _captureConnections.clear();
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
    _pushToTalkActive = false;
    _icePath.clear();
    _localRenderer.setSrcObject(nullptr);
    _remoteRenderer.setSrcObject(nullptr);
}

// The link leaves _peers before its connection closes, so nothing that looks it up during the wait
// finds a closing peer. The local shared pointer keeps it alive until the close is done. An
// unknown id is ignored.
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
    link->forget();
    if (link->pc()) {
        // Signals are cut first, so that the state changes caused by the close do not reach the
        // controller as a broken link.
        link->pc()->disconnect(this);
        co_await _guard(link->pc()->close());
    }
}

// Synchronous and safe to repeat, as the first call sets _disposed. The lifetime ends before
// anything is taken apart, so no waiting coroutine carries on with half-removed state.
void WebRtcController::dispose() {
    if (_disposed) return;
    _disposed = true;
    // Every wait of this controller ends now (resuming later, from the event loop, only to unwind).
    _lifetime.end();
    _torchTimer.reset();
    _captureRetryTimer.reset();
    _stopPictureWatch();
    _stopAlertPolling();
    _motion->dispose();
    _vad->blockSignals(true);
    _recordingTick.reset();
    _recordingErrorTimer.reset();
    _disconnectDebounce.reset();
    _iceConnectTimer.reset();
    _refreshTimers.clear();
    _noCameraTimer.reset();
    // The listener goes first, so that stopping the recorder cannot report a failure back into
    // this controller.
    _localRecorder->setFailureListener(nullptr);
    _localRecorder->dispose();
    // A recording on this computer is finished (its file kept), not dropped.
    auto finishing = [](std::unique_ptr<ParentLocalRecordingService> recorder) -> QCoro::Task<> {
        co_await recorder->dispose();
    };
    // It may finish after this controller is gone.
    _parentRecorder->setSavedListener(nullptr);
    _parentRecorder->setFailureListener(nullptr);
    // The coroutine's parameter now owns the recorder and keeps it until its dispose() completes.
    // _parentRecorder is null from here on.
    detach(finishing(std::move(_parentRecorder)), lcRecording(), QStringLiteral("Parent-local stop failed"));
    _reconnect->disarm();
    QObject::disconnect(_settingsConnection);
    _signaling->removeListener(_listenerId);

    // Connections close in the background; their objects live until the close completes.
    std::vector<std::shared_ptr<PeerLink>> links;
    for (auto& [id, link] : _peers) links.push_back(link);
    _peers.clear();
    for (auto& link : links) {
        if (!link->pc()) continue;
        link->pc()->disconnect(this);
        // The lambda captures nothing and takes the link as a parameter: parameters live in the
        // coroutine's frame, whereas captures would vanish with the lambda at the end of this loop
        // pass.
        auto closing = [](std::shared_ptr<PeerLink> l) -> QCoro::Task<> { co_await l->pc()->close(); };
        detach(closing(link), lcWebRtc(), QStringLiteral("Peer close failed"));
    }
    for (const auto& connection : _captureConnections) QObject::disconnect(connection);
    _captureConnections.clear();
    if (_localStream) _localStream->dispose();
    if (_parentMicStream) _parentMicStream->dispose();
    _localStream.reset();
    _parentMicStream.reset();
    _localRenderer.setSrcObject(nullptr);
    _remoteRenderer.setSrcObject(nullptr);

    // Holds its own reference to the client, so the leave request can complete after the
    // controller has released its one.
    auto leave = [](std::shared_ptr<SignalingService> s) -> QCoro::Task<> { co_await s->disconnect(); };
    detach(leave(_signaling), lcWebRtc(), QStringLiteral("Signaling disconnect failed"));

    // Nobody hears from this controller any more.
    blockSignals(true);
}

// Without a PIN the room id is an empty string. The send itself is not guarded, so a caller that
// uses members afterwards wraps the call in _guard(), as hangUp() does.
QCoro::Task<> WebRtcController::_send(PeerSignalType type, std::optional<QString> toPeerId,
                                      std::optional<Json> payload) {
    SignalingMessage m;
    m.type = type;
    m.roomId = _pin.value_or(QString());
    m.fromRole = deviceRoleName(_role);
    m.toPeerId = std::move(toPeerId);
    m.payload = std::move(payload);
    co_await _signaling->send(std::move(m));
}

// For callers that cannot wait: the outcome does not come back to them, and `what` names the send
// for the log.
void WebRtcController::_sendDetached(PeerSignalType type, std::optional<QString> toPeerId,
                                     std::optional<Json> payload, const QString& what) {
    detach(_send(type, std::move(toPeerId), std::move(payload)), lcWebRtc(), what);
}

}  // namespace orvanta
