/*
 * Owns the controllers of the running session and ties them to push, keep-alive and the security
 * mode. A link is made from the service template, observed and then started; on its way out it is
 * unobserved, hung up, disposed and left to the event loop to delete. The coroutines may be
 * suspended while other calls change the same members, so lists are updated before a wait and the
 * camera is tested again after one. PINs that are arriving or leaving are tracked beside the list
 * for the same reason.
 */
#include "providers/session_provider.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/push/push_notification_service.h"
#include "services/security/security_mode_service.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>

namespace orvanta {

namespace {

// Frees a reserved PIN however the add ends.
class PinReservation {
public:
    PinReservation(std::shared_ptr<QSet<QString>> reserved, QString pin)
        : _reserved(std::move(reserved)), _pin(std::move(pin)) {
        _reserved->insert(_pin);
    }
    ~PinReservation() { _reserved->remove(_pin); }
    // A copy would remove the PIN when it went, while the add still relied on the reservation.
    PinReservation(const PinReservation&) = delete;
    PinReservation& operator=(const PinReservation&) = delete;

private:
    std::shared_ptr<QSet<QString>> _reserved;
    QString _pin;
};

}  // namespace

// _keepAlive is built from _services, so _services has to stay declared before it. The two hooks
// go into the template before a controller exists, and so reach every copy that _makeController
// takes. They refer to the services and not to the provider, so both services must outlive the
// controllers, even one that waits for deleteLater().
SessionProvider::SessionProvider(Services services, QObject* parent)
    : Observable(parent), _services(std::move(services)), _keepAlive(_services.controller.settings, _services.wakeLock) {
    auto& security = _services.security;
    auto& push = _services.push;
    _services.controller.securityArmed = [&security] { return security.isArmed(); };
    _services.controller.reportAlert = [&push](std::optional<QString> label, AlertKind reason, QString pin) {
        detach(push.reportMotionAlert(std::move(label), reason, std::move(pin)), lcPush(),
               QStringLiteral("Push API motion_alert failed"));
    };
    _securityConnection =
        QObject::connect(&security, &Observable::changed, this, [this] { onSecurityModeChanged(); });
}

SessionProvider::~SessionProvider() { dispose(); }

// The pointers are borrowed: the list keeps ownership, and removing a link or ending the session
// leaves them dangling.
std::vector<WebRtcController*> SessionProvider::parentControllers() const {
    std::vector<WebRtcController*> list;
    for (const auto& c : _parentControllers) list.push_back(c.get());
    return list;
}

std::unique_ptr<WebRtcController> SessionProvider::_makeController(
    DeviceRole role, std::optional<QString> displayName,
    SignalingService::EndpointSource endpoint) {
    ControllerServices services = _services.controller;
    // Changes this controller's copy alone; without an endpoint the template's own signaling
    // factory stays in use.
    if (endpoint) {
        services.makeSignaling = [&clock = services.clock, endpoint] {
            return std::make_shared<SignalingService>(clock, endpoint);
        };
    }
    return std::make_unique<WebRtcController>(std::move(services), role, std::move(displayName));
}

void SessionProvider::_observe(WebRtcController& controller) {
    QObject::connect(&controller, &Observable::changed, this, [this] { notifyListeners(); });
    QObject::connect(&controller, &WebRtcController::alertRaised, this,
                     [this, c = &controller](AlertKind reason) { Q_EMIT alertRaised(c, reason); });
    QObject::connect(&controller, &WebRtcController::recordingElapsedChanged, this,
                     [this, c = &controller] { Q_EMIT recordingElapsedChanged(c); });
}

// Cuts all connections from the controller to the provider at once, so what it emits while hanging
// up is no longer passed on as a change or an alert.
void SessionProvider::_unobserve(WebRtcController& controller) { QObject::disconnect(&controller, nullptr, this, nullptr); }

bool SessionProvider::cameraAllowed() const {
    return _services.canBeCamera ? _services.canBeCamera() : _services.controller.isMobile();
}

QCoro::Task<bool> SessionProvider::requestPermissions(DeviceRole role) {
    bool granted = true;
    if (_services.controller.isMobile() || (role == DeviceRole::baby && cameraAllowed())) {
        // A device the user refused (or that is missing) does not open.
        rtc::CaptureConstraints constraints;
        constraints.audio = rtc::AudioConstraints{};
        if (role == DeviceRole::baby) constraints.video = rtc::VideoConstraints{};
        // Opening the devices is the test itself, so the stream is disposed at once. Whatever
        // exception the opening throws counts as a refusal and is not passed on to the caller.
        try {
            auto stream = co_await _services.controller.media.getUserMedia(constraints);
            stream->dispose();
        } catch (const std::exception& e) {
            qCInfo(lcApp).noquote() << "Capture devices refused:" << errorText(e);
            granted = false;
        }
    }
    _permissionsGranted = granted;
    notifyListeners();
    co_return granted;
}

QCoro::Task<> SessionProvider::selectRole(DeviceRole requested,
                                          SignalingService::EndpointSource endpointArg) {
    DeviceRole role = requested;
    SignalingService::EndpointSource cameraEndpoint = std::move(endpointArg);
    if (!cameraAllowed() && role != DeviceRole::parent) {
        qCInfo(lcApp).noquote() << "Desktop viewer supports parent role only";
        role = DeviceRole::parent;
    }
    // The old controllers are gone before the new role is set and a camera is made, so two
    // sessions do not overlap.
    co_await endSession();
    _role = role;
    if (role == DeviceRole::baby) {
        _cameraEndpoint = std::move(cameraEndpoint);
        // A provider disposed while the last session ended makes no camera.
        _lifetime.token().check();
        _babyController = _makeController(DeviceRole::baby, std::nullopt, _cameraEndpoint);
        _observe(*_babyController);
    }
    notifyListeners();
}

QCoro::Task<> SessionProvider::startAsBaby(std::optional<QString> pinArg) {
    // Moved out first: the parameter must not own anything if the coroutine throws early.
    const std::optional<QString> pin = std::move(pinArg);
    if (!_babyController) co_return;
    co_await _babyController->startSession(pin);
    // The camera's alerts go to its own server too.
    if (_cameraEndpoint && _babyController && _babyController->pin()) {
        _services.push.routeRoom(*_babyController->pin(), _cameraEndpoint);
    }
    co_await guarded(_lifetime.token(), _keepAlive.start());
}

QCoro::Task<> SessionProvider::renewCameraPin(QString pinArg) {
    const QString pin = std::move(pinArg);
    if (!_babyController) co_return;
    // The same controller goes on in the new room, so the camera's screen keeps its picture.
    co_await _babyController->hangUp();
    // The hang-up suspends, and endSession() may have taken the camera by the time it is over.
    if (!_babyController) co_return;
    co_await _babyController->startSession(pin);
}

// Looks at listed links only; a PIN still being added is in _reservedPins, so addParentCam checks
// both.
bool SessionProvider::hasParentCamWithPin(const QString& pin) const {
    for (const auto& c : _parentControllers) {
        if (c->pin() && *c->pin() == pin) return true;
    }
    return false;
}

QCoro::Task<WebRtcController*> SessionProvider::addParentCam(
    QString pinArg, std::optional<QString> nameArg, SignalingService::EndpointSource endpointArg) {
    const QString pin = std::move(pinArg);
    std::optional<QString> displayName = std::move(nameArg);
    const SignalingService::EndpointSource endpoint = std::move(endpointArg);
    // Links and adds in flight count together: three links and one reservation make 4, so the next
    // add throws. Nothing suspends between these checks and the reservation below, so no other add
    // can slip in between.
    if (static_cast<int>(_parentControllers.size() + _reservedPins->size()) >= kMaxCameras) {
        throw StateError(QStringLiteral("max_cameras"));
    }
    if (hasParentCamWithPin(pin) || _reservedPins->contains(pin)) {
        throw StateError(QStringLiteral("camera_already_connected"));
    }
    // Optional so that it can be given up early, once the link is listed; if anything throws
    // before that, its destructor frees the PIN.
    std::optional<PinReservation> reservation;
    reservation.emplace(_reservedPins, pin);
    // An earlier link with this PIN may still be hanging up; removeParentCam resolves the entry
    // when that is over, whether or not it failed.
    if (auto leaving = _leaving.find(pin); leaving != _leaving.end()) {
        co_await detail::awaitPending<void>(leaving->second);
    }
    _role = DeviceRole::parent;
    // "  Nursery " becomes "Nursery", and a name of spaces alone becomes no name.
    if (displayName) {
        *displayName = displayName->trimmed();
        if (displayName->isEmpty()) displayName.reset();
    }
    // A provider disposed while the same PIN was leaving adds nothing.
    _lifetime.token().check();
    auto controller = _makeController(DeviceRole::parent, displayName, endpoint);
    if (!_services.controller.isMobile()) co_await guarded(_lifetime.token(), controller->warmDesktopParentMic());
    WebRtcController* added = controller.get();
    _observe(*added);
    // For a moment the list and the reservation both count this PIN. If the reservation stayed for
    // the whole start, one link would take two of the four places.
    _parentControllers.push_back(std::move(controller));
    reservation.reset();  // the list holds the link now
    // A viewer that watches keeps the screen on too, from its first camera to its last.
    if (_parentControllers.size() == 1) {
        detach(_keepAlive.start(KeepAliveService::kViewerReason), lcApp(),
               QStringLiteral("Keep-alive start failed"));
    }
    notifyListeners();
    // Before the start: a failed start leaves the link in the list, and the screen may arm it.
    if (endpoint) _services.push.routeRoom(pin, endpoint);
    co_await added->startSession(pin);
    if (added->pin() && added->pin()->size() == 6) _services.push.registerForRooms({*added->pin()});
    co_return added;
}

// Takes ownership, so the caller's list no longer holds the link while it hangs up. A failed
// hang-up is logged and the disposal goes on, since the controller has to go either way.
QCoro::Task<> SessionProvider::_hangUpAndDispose(std::unique_ptr<WebRtcController> controller) {
    _unobserve(*controller);
    // A room served elsewhere is forgotten with its link: the same PIN may later name a camera
    // on the configured server.
    if (controller->pin()) _services.push.routeRoom(*controller->pin(), {});
    try {
        co_await controller->hangUp();
    } catch (const std::exception& e) {
        qCInfo(lcApp).noquote() << "Hang-up failed:" << errorText(e);
    }
    controller->dispose();
    // Its own pending work unwinds from the event loop; the object goes after that.
    controller.release()->deleteLater();
}

// A pointer that is not in the list changes nothing and notifies nobody.
QCoro::Task<> SessionProvider::removeParentCam(WebRtcController* target) {
    for (auto it = _parentControllers.begin(); it != _parentControllers.end(); ++it) {
        if (it->get() != target) continue;
        auto controller = std::move(*it);
        // Erased before the first wait: the place is free at once, and the iterator is not used
        // after other code could have changed the list.
        _parentControllers.erase(it);
        const std::optional<QString> pin = controller->pin();
        std::optional<Pending<std::monostate>> left;
        // Only the removal that made the entry holds `left`, and so only that one erases and
        // resolves it.
        if (pin && !_leaving.contains(*pin)) left = _leaving.emplace(*pin, _lifetime.token()).first->second;
        std::exception_ptr failure;
        // The failure is kept and rethrown later, because an entry left unresolved would keep an
        // add of the same PIN waiting.
        try {
            co_await _hangUpAndDispose(std::move(controller));
        } catch (...) {
            failure = std::current_exception();
        }
        if (left) {
            // Erased before it is resolved, so an add that goes on finds no old entry under its
            // PIN.
            _leaving.erase(*pin);
            left->resolve({});
        }
        if (failure) std::rethrow_exception(failure);
        if (_parentControllers.empty() && !_babyController) co_await _keepAlive.stop();
        notifyListeners();
        co_return;
    }
}

// Sends no change notification itself; selectRole does that after setting the new role.
QCoro::Task<> SessionProvider::endSession() {
    co_await _keepAlive.stop();
    if (_babyController) co_await _hangUpAndDispose(std::move(_babyController));
    // Emptied in one step, so code that runs between the hang-ups sees no half-ended links, and a
    // link added meanwhile is not hung up by this loop.
    auto parents = std::exchange(_parentControllers, {});
    for (auto& controller : parents) co_await _hangUpAndDispose(std::move(controller));
}

// Unlike endSession() this cannot wait, so the controllers are disposed without an awaited
// hang-up. The lifetime ends before they are dropped, so that suspended work bound to its token
// does not carry on with them.
void SessionProvider::dispose() {
    if (_disposed) return;
    _disposed = true;
    _lifetime.end();
    detach(_keepAlive.stop(), lcApp(), QStringLiteral("Keep-alive stop failed"));
    QObject::disconnect(_securityConnection);
    auto drop = [this](std::unique_ptr<WebRtcController> controller) {
        _unobserve(*controller);
        controller->dispose();
        controller.release()->deleteLater();
    };
    if (_babyController) drop(std::move(_babyController));
    for (auto& controller : std::exchange(_parentControllers, {})) drop(std::move(controller));
    // A coroutine still unwinding may call notifyListeners(); blocked signals keep that from
    // reaching the screens.
    blockSignals(true);
}

// Cameras and server draw the line differently: a state that is neither armed nor disarmed is sent
// to the cameras as not armed and to the server as armed, and it clears the alerts.
void SessionProvider::onSecurityModeChanged() {
    const auto state = _services.security.state();
    for (const auto& controller : _parentControllers) {
        detach(controller->broadcastArmedState(state == ArmState::armed), lcWebRtc(),
               QStringLiteral("broadcastArmedState failed"));
        if (controller->pin() && controller->pin()->size() == 6) {
            detach(_services.push.setRoomArmed(state != ArmState::disarmed, *controller->pin()), lcPush(),
                   QStringLiteral("Push API set_armed failed"));
        }
        if (state != ArmState::armed) controller->clearSecurityAlert();
    }
}

QCoro::Task<> SessionProvider::syncArmedFromServer() {
    QStringList pins;
    for (const auto& controller : _parentControllers) {
        if (controller->pin() && controller->pin()->size() == 6) pins << *controller->pin();
    }
    if (pins.isEmpty()) co_return;
    // The user's own change wins over an answer that may not know it yet: one made while the
    // question was out, or one still on its way to the server.
    const quint64 asked = _services.security.generation();
    auto asking = _services.push.anyRoomArmed(pins);
    const auto armed = co_await guarded(_lifetime.token(), std::move(asking));
    if (_services.security.generation() != asked || _services.push.armedChangePending()) {
        qCInfo(lcSecurity).noquote() << "Armed state changed while the server was asked; keeping"
                                     << armStateName(_services.security.state());
        co_return;
    }
    // An empty result means no answer; an answer of false is a result too, and goes on to
    // applyServerArmed below.
    if (!armed) {
        // The server could not be asked: a network blip must not disarm the household.
        qCInfo(lcSecurity).noquote() << "Armed state not learned from the server; keeping" << armStateName(_services.security.state());
        co_return;
    }
    _services.security.applyServerArmed(*armed);
}

}  // namespace orvanta
