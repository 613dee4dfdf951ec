#pragma once

#include "core/lifetime.h"
#include "platform/app_platform.h"
#include "platform/capture_devices.h"
#include "services/signaling/signaling_service.h"
#include "theme/app_theme.h"

#include <QDBusConnection>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QTranslator;

namespace orvanta {

class AppContext;
class AppLocalizations;
class Clock;
class FrameRecorder;
class NavigationStack;
struct RememberedCamera;
class AlertNotifications;
class CameraBrowser;
class HomeCameraHost;
class SessionProvider;
class SnackBar;
class SystemNotifier;
class WakeLock;
class WebRtcController;

namespace rtc {
class MediaEngine;
}

// What the program around the app provides.
struct AppEnvironment {
    // The program's WebRTC engine, not owned; null: the app makes its own when the session
    // is first needed.
    rtc::MediaEngine* media = nullptr;
    // The desktop host's MP4 recorder, not owned; null in a program without one.
    FrameRecorder* frameRecorder = nullptr;
    // Keeps the screen awake for a camera; null: the desktop screen saver's.
    WakeLock* wakeLock = nullptr;
    // Shows an armed viewer's alerts on the desktop; null: the freedesktop notification service.
    SystemNotifier* notifier = nullptr;
    // The video capture devices of this machine; null: the V4L2 devices under /dev.
    CaptureDeviceProbe captureDevices = nullptr;
    // What the login session runs to start this program as the camera ("Start as camera when I
    // log in"); empty: the settings do not offer it.
    QStringList cameraCommand = {};
    // The bus the Avahi daemon is reached on, to announce this camera and find others at home;
    // none: the system bus.
    std::optional<QDBusConnection> homeBus = std::nullopt;
    // The profile the program decided on at start-up; the screens and the session follow it.
    AppPlatform platform = {};
};

// The root of the application's window content: the stack of screens with the role selection
// screen first, the theme, the toolkit's own texts in the app's language, and the one session
// every screen shares (made when a screen first asks for it, disposed with the root).
class OrvantaApp final : public QWidget {
    Q_OBJECT
public:
    using Environment = AppEnvironment;

    static constexpr int kThemeAnimationMs = 200;

    OrvantaApp(AppContext& context, const AppLocalizations& l10n, Environment environment = {},
               QWidget* parent = nullptr);
    ~OrvantaApp() override;

    AppContext& context() { return _context; }
    Clock& clock();
    const AppLocalizations& l10n() const { return _l10n; }
    // The profile this window runs as (phone or desktop), as the program gave it.
    const AppPlatform& platform() const { return _environment.platform; }
    NavigationStack& navigator() { return *_navigator; }
    // The session, made on first use.
    SessionProvider& session();
    bool hasSession() const { return _session != nullptr; }

    // Pairs with the camera of `pin` as a viewer, as if the user chose the viewer and typed it
    // (a PIN given on the command line; a wall display that always shows the nursery).
    void pairAtStart(const QString& pin);
    // Starts as this computer's camera, as if the user chose the camera and pressed "Start
    // camera" (`orvanta --camera`, the login entry).
    void startCameraAtStart();
    // The window's start with neither: a viewer watches the cameras it watched before again, on
    // the monitor, each link coming up as its camera answers. Nothing when none is remembered.
    void watchRememberedAtStart();
    // Adds the viewer's link to a remembered camera, reached where it was reached before, and
    // remembers it anew. Fails like SessionProvider::addParentCam; a camera at home that refuses
    // the PIN (it has a new one) is not asked again: that link goes and the camera is forgotten.
    QCoro::Task<WebRtcController*> rejoin(RememberedCamera camera);

    // The phone profile, or a computer with a video capture device (asked anew every time).
    bool cameraCapable() const;
    const QStringList& cameraCommand() const { return _environment.cameraCommand; }

    // Where the camera about to be chosen signals, decided now from the settings: at home, its
    // own meeting point, which startCamera() opens (an empty source: the configured server).
    // Ends the meeting point of an earlier camera.
    SignalingService::EndpointSource cameraEndpoint();
    // Whether the camera chosen last meets its viewers at home.
    bool cameraAtHome() const { return _cameraAtHome; }
    // Starts the camera's session in the room of the PIN this machine keeps (made on the first
    // start), so viewers find it again after a restart. At home it first opens the camera's
    // meeting point on the network (fails with HomeHostError when it cannot).
    QCoro::Task<> startCamera();
    // Gives the camera a new PIN, kept from now on; its viewers must pair again.
    QCoro::Task<> renewCameraPin();
    // Hangs the camera (or the viewer's cameras) up and closes the camera's meeting point.
    QCoro::Task<> endSession();
    // The camera's meeting point at home; null until a camera started at home.
    const HomeCameraHost* homeHost() const { return _home.get(); }
    // The cameras announced on the home network, looked for from the first call on.
    CameraBrowser& cameraBrowser();

    void showSnackBar(const QString& text);
    SnackBar& snackBar() { return *_snackBar; }

    // Changes the look, blending the colours over kThemeAnimationMs.
    void setTheme(const AppTheme& theme);
    const AppTheme& theme() const { return _theme; }

    // The language of the toolkit's own texts that was installed ("sk"), empty when none was
    // found for the app's language (English needs none).
    const QString& toolkitTranslation() const { return _toolkitTranslation; }

Q_SIGNALS:
    void themeChanged();

private:
    void installToolkitTranslation();
    QDBusConnection homeBus() const;
    void stopHome();
    SignalingService::EndpointSource rememberedEndpoint(const RememberedCamera& camera);
    QCoro::Task<> watchRemembered();
    QCoro::Task<> rejoinInBackground(RememberedCamera camera);

    AppContext& _context;
    const AppLocalizations& _l10n;
    Environment _environment;
    std::unique_ptr<rtc::MediaEngine> _ownMedia;
    std::unique_ptr<WakeLock> _ownWakeLock;
    std::unique_ptr<SessionProvider> _session;
    std::unique_ptr<SystemNotifier> _ownNotifier;
    std::unique_ptr<AlertNotifications> _alertNotifications;
    std::unique_ptr<HomeCameraHost> _home;
    // Where the camera's station reaches its own server; shared with the camera's signaling,
    // which may outlive this window by a turn of the event loop.
    std::shared_ptr<QString> _homeUrl = std::make_shared<QString>();
    bool _cameraAtHome = false;
    std::unique_ptr<CameraBrowser> _browser;
    std::unique_ptr<QTranslator> _translator;
    QString _toolkitTranslation;
    AppTheme _theme;
    QPalette _themeFrom;
    QVariantAnimation _themeAnimation;
    NavigationStack* _navigator = nullptr;
    SnackBar* _snackBar = nullptr;
    Lifetime _lifetime;
};

}  // namespace orvanta
