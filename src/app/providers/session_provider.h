#pragma once

#include "core/lifetime.h"
#include "core/observable.h"
#include "models/device_role.h"
#include "services/keep_alive/keep_alive_service.h"
#include "services/signaling/signaling_service.h"
#include "services/webrtc/webrtc_controller.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

class PushNotificationService;
class SecurityModeService;
class WakeLock;

// The session state every screen watches: the chosen role, the camera's controller or the
// viewer's up to four controllers (one per watched camera, in the order added), the permissions,
// and the viewer's armed state as its cameras and the server see it. Passes every change of a
// controller on as its own, and a controller's recording time as recordingElapsedChanged().
class SessionProvider final : public Observable {
    Q_OBJECT
public:
    static constexpr int kMaxCameras = 4;

    struct Services {
        // The template of every controller's services (clock, settings, event log, media, ...);
        // the provider fills in the armed state and the alert report.
        ControllerServices controller;
        SecurityModeService& security;
        PushNotificationService& push;
        WakeLock& wakeLock;
        // Whether this machine may be the camera: the phone profile, or a computer with a video
        // capture device. Null: the phone profile only.
        std::function<bool()> canBeCamera = nullptr;
    };

    explicit SessionProvider(Services services, QObject* parent = nullptr);
    ~SessionProvider() override;

    // A desktop viewer: granted without asking. Otherwise (the phone profile, a computer that is
    // the camera): granted when the capture devices the role needs (microphone; camera too for
    // the camera role) open.
    QCoro::Task<bool> requestPermissions(DeviceRole role);
    // `cameraEndpoint`: where the camera's signaling goes when not to the configured server (its
    // own server at home); asked for every request, so it may name a server started later.
    QCoro::Task<> selectRole(DeviceRole role, SignalingService::EndpointSource cameraEndpoint = {});
    // Starts the camera's session (a new PIN), then keeps the device awake.
    // Starts the camera session, in the room of `pin` when one is given (a camera that keeps its
    // PIN across restarts), else in a room with a new PIN.
    QCoro::Task<> startAsBaby(std::optional<QString> pin = std::nullopt);
    // The serving camera moves to the room of `pin`: its viewers are hung up on and must pair
    // again with the new PIN. Nothing without a camera.
    QCoro::Task<> renewCameraPin(QString pin);
    bool cameraAllowed() const;
    // Adds a viewer link to the camera of `pin`; fails with "max_cameras" or
    // "camera_already_connected" before anything is made, or with the controller's start error
    // (the controller then stays in the list, waiting). `endpoint`: where this camera's signaling
    // and armed state go when not to the configured server (a camera at home); each link keeps
    // its own, so cameras at home and on a server are watched side by side.
    QCoro::Task<WebRtcController*> addParentCam(QString pin,
                                                std::optional<QString> displayName = std::nullopt,
                                                SignalingService::EndpointSource endpoint = {});
    QCoro::Task<> removeParentCam(WebRtcController* controller);
    bool hasParentCamWithPin(const QString& pin) const;
    // Hangs up and disposes every controller (each peer gets its hang-up); keeps the role.
    QCoro::Task<> endSession();
    void dispose();

    // The viewer's armed state as the server knows it, applied here; no answer from the server
    // keeps the current state.
    QCoro::Task<> syncArmedFromServer();
    // Tells every camera and the server the current mode, and clears alerts once not armed.
    void onSecurityModeChanged();

    std::optional<DeviceRole> role() const { return _role; }
    WebRtcController* babyController() const { return _babyController.get(); }
    std::vector<WebRtcController*> parentControllers() const;
    bool permissionsGranted() const { return _permissionsGranted; }

Q_SIGNALS:
    // A viewer link accepted an alert or lost its camera (reasons as WebRtcController::alertRaised).
    void alertRaised(orvanta::WebRtcController* controller, orvanta::AlertKind reason);
    // A controller's recording time moved on (as WebRtcController::recordingElapsedChanged); not a
    // changed(), so a screen updates its time alone.
    void recordingElapsedChanged(orvanta::WebRtcController* controller);

private:
    std::unique_ptr<WebRtcController> _makeController(DeviceRole role,
                                                      std::optional<QString> displayName,
                                                      SignalingService::EndpointSource endpoint);
    void _observe(WebRtcController& controller);
    void _unobserve(WebRtcController& controller);
    QCoro::Task<> _hangUpAndDispose(std::unique_ptr<WebRtcController> controller);

    Services _services;
    KeepAliveService _keepAlive;
    std::optional<DeviceRole> _role;
    std::unique_ptr<WebRtcController> _babyController;
    SignalingService::EndpointSource _cameraEndpoint;
    std::vector<std::unique_ptr<WebRtcController>> _parentControllers;
    // PINs of links being added: they count against the limit and the duplicate check while the
    // controller is made, so two overlapping adds cannot both pass.
    // Shared with the adds in flight, which may unwind after the provider is gone.
    std::shared_ptr<QSet<QString>> _reservedPins = std::make_shared<QSet<QString>>();
    // Links being hung up, by PIN: the camera's room counts them until they have left it, so the
    // same PIN added again waits for that.
    std::map<QString, Pending<std::monostate>> _leaving;
    bool _permissionsGranted = false;
    bool _disposed = false;
    QMetaObject::Connection _securityConnection;
    Lifetime _lifetime;
};

}  // namespace orvanta
