#include "orvanta_app.h"

#include "app_context.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "platform/desktop_bus.h"
#include "platform/preference_store.h"
#include "providers/session_provider.h"
#include "screens/parent_monitor_screen.h"
#include "screens/role_selection_screen.h"
#include "services/home/camera_browser.h"
#include "services/home/home_camera_endpoint.h"
#include "services/home/home_camera_host.h"
#include "providers/alert_notifications.h"
#include "services/security/security_mode_service.h"
#include "services/session/kept_camera_pin.h"
#include "services/session/remembered_cameras.h"
#include "services/signaling/signaling_failure.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "widgets/navigation_stack.h"
#include "widgets/snack_bar.h"

#include <rtc/media_engine.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVBoxLayout>

namespace orvanta {

OrvantaApp::OrvantaApp(AppContext& context, const AppLocalizations& l10n, Environment environment, QWidget* parent)
    : QWidget(parent), _context(context), _l10n(l10n), _environment(environment), _theme(AppTheme::light()) {
    setObjectName(QStringLiteral("OrvantaApp"));
    setWindowTitle(l10n.appTitle());
    installToolkitTranslation();

    setAutoFillBackground(true);
    setPalette(_theme.palette);
    setStyleSheet(_theme.styleSheet());
    _themeAnimation.setDuration(kThemeAnimationMs);
    _themeAnimation.setStartValue(0.0);
    _themeAnimation.setEndValue(1.0);
    connect(&_themeAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& t) { setPalette(AppTheme::blend(_themeFrom, _theme.palette, t.toDouble())); });
    connect(&_themeAnimation, &QVariantAnimation::finished, this, [this] {
        setPalette(_theme.palette);
        Q_EMIT themeChanged();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _navigator = new NavigationStack(this);
    layout->addWidget(_navigator);
    _snackBar = new SnackBar(this, clock());
    _navigator->push(new RoleSelectionScreen(*this));
}

OrvantaApp::~OrvantaApp() {
    // The screens watch the session: they go first.
    delete _navigator;
    _navigator = nullptr;
    _alertNotifications.reset();
    if (_session) {
        _session->dispose();
        _session.reset();
    }
    stopHome();
    // The controllers the session let go are deleted from the event loop; an engine of our own
    // follows them there.
    if (_ownMedia) _ownMedia.release()->deleteLater();
    if (_translator) QCoreApplication::removeTranslator(_translator.get());
}

Clock& OrvantaApp::clock() { return _context.clock(); }

SessionProvider& OrvantaApp::session() {
    if (_session) return *_session;
    if (!_environment.media) {
        _ownMedia = rtc::createMediaEngine(rtc::MediaSettings{});
        _environment.media = _ownMedia.get();
    }
    if (!_environment.wakeLock) {
        _ownWakeLock = std::make_unique<ScreenSaverWakeLock>();
        _environment.wakeLock = _ownWakeLock.get();
    }
    ControllerServices controller{_context.clock(), _context.settings(), _context.eventLog(),
                                  *_environment.media};
    const bool mobile = platform().isMobile();
    controller.isMobile = [mobile] { return mobile; };
    controller.frameRecorder = _environment.frameRecorder;
    // Each link keeps the server it was made with: a connection changed in the settings applies
    // to the cameras added or started after it, and the running ones go on undisturbed.
    controller.makeSignaling = [&clock = _context.clock(), &settings = _context.settings()] {
        const QString url = settings.signalingUrl();
        return std::make_shared<SignalingService>(clock, [url] { return url; });
    };
    _session = std::make_unique<SessionProvider>(
        SessionProvider::Services{controller, _context.securityMode(), _context.push(),
                                  *_environment.wakeLock, [this] { return cameraCapable(); }});
    // A desktop viewer has no push token: while armed, its alerts also show as desktop
    // notifications (a phone is told by push).
    if (!_environment.notifier) {
        _ownNotifier = std::make_unique<FreedesktopNotifier>(_l10n.appTitle());
        _environment.notifier = _ownNotifier.get();
    }
    _alertNotifications = std::make_unique<AlertNotifications>(
        *_session, _context.securityMode(), *_environment.notifier, _l10n, controller.isMobile);
    return *_session;
}

void OrvantaApp::pairAtStart(const QString& pin) {
    auto* roles = qobject_cast<RoleSelectionScreen*>(_navigator->top());
    if (!roles) return;
    detach(roles->pairAsViewer(pin), lcApp(), QStringLiteral("Pairing at start failed"));
}

void OrvantaApp::startCameraAtStart() {
    auto* roles = qobject_cast<RoleSelectionScreen*>(_navigator->top());
    if (!roles) return;
    detach(roles->startAsCamera(), lcApp(), QStringLiteral("Starting as the camera failed"));
}

void OrvantaApp::watchRememberedAtStart() {
    if (_context.rememberedCameras().cameras().empty()) return;
    if (!qobject_cast<RoleSelectionScreen*>(_navigator->top())) return;
    detach(guarded(_lifetime.token(), watchRemembered()), lcApp(),
           QStringLiteral("Watching the remembered cameras failed"));
}

QCoro::Task<> OrvantaApp::watchRemembered() {
    auto& session = this->session();
    auto asking = session.requestPermissions(DeviceRole::parent);
    if (!co_await guarded(_lifetime.token(), std::move(asking))) co_return;
    auto selecting = session.selectRole(DeviceRole::parent);
    co_await guarded(_lifetime.token(), std::move(selecting));
    // Each link on its own: a camera that is away keeps its link trying, the others come up.
    for (const auto& camera : _context.rememberedCameras().cameras()) {
        detach(rejoinInBackground(camera), lcApp(), QStringLiteral("Rejoining a camera failed"));
    }
    if (qobject_cast<RoleSelectionScreen*>(_navigator->top())) _navigator->push(new ParentMonitorScreen(*this));
}

QCoro::Task<> OrvantaApp::rejoinInBackground(RememberedCamera cameraArg) {
    RememberedCamera camera = std::move(cameraArg);
    auto rejoining = rejoin(std::move(camera));
    co_await guarded(_lifetime.token(), std::move(rejoining));
}

SignalingService::EndpointSource OrvantaApp::rememberedEndpoint(const RememberedCamera& camera) {
    if (!camera.home) return {};
    std::shared_ptr<HomeCameraEndpoint> endpoint;
    if (!camera.home->name.isEmpty()) {
        // Found again by its name, wherever it is announced now; its last address meanwhile.
        FoundCamera last;
        last.name = camera.home->name;
        if (camera.home->address) {
            last.host = camera.home->address->host;
            last.port = camera.home->address->port;
        }
        endpoint = std::make_shared<HomeCameraEndpoint>(cameraBrowser(), last);
    } else {
        endpoint = std::make_shared<HomeCameraEndpoint>(camera.home->address.value_or(HomeAddress{}));
    }
    return HomeCameraEndpoint::source(std::move(endpoint));
}

QCoro::Task<WebRtcController*> OrvantaApp::rejoin(RememberedCamera cameraArg) {
    RememberedCamera camera = std::move(cameraArg);
    auto& session = this->session();
    // Named as when it was added: what the user typed, else its name on the network.
    std::optional<QString> label;
    if (!camera.label.isEmpty())
        label = camera.label;
    else if (camera.home && !camera.home->name.isEmpty())
        label = camera.home->name;
    std::exception_ptr failure;
    WebRtcController* added = nullptr;
    try {
        auto adding = session.addParentCam(camera.pin, label, rememberedEndpoint(camera));
        added = co_await guarded(_lifetime.token(), std::move(adding));
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<SignalingFailure> refusal;
    if (failure && camera.home) {
        try {
            std::rethrow_exception(failure);
        } catch (const SignalingError& e) {
            if (e.kind() == SignalingFailure::noCamera || e.kind() == SignalingFailure::rateLimited)
                refusal = e.kind();
        } catch (...) {
        }
    }
    if (refusal) {
        // The camera answers, but not to this PIN (or no more to this computer): every retry of
        // the link would count as one more guess. A PIN it does not know is forgotten.
        for (auto* link : session.parentControllers()) {
            if (link->pin() != camera.pin || !link->startFailed()) continue;
            auto removing = session.removeParentCam(link);
            co_await guarded(_lifetime.token(), std::move(removing));
            break;
        }
        if (*refusal == SignalingFailure::noCamera) {
            qCInfo(lcApp).noquote() << "A remembered camera refused its PIN; it is forgotten:" << label.value_or(QString());
            auto forgetting = _context.rememberedCameras().forget(camera.pin);
            co_await guarded(_lifetime.token(), std::move(forgetting));
            _snackBar->showMessage(_l10n.rememberedPinRefused(label.value_or(_l10n.defaultCameraName(1))));
        }
    }
    if (failure) std::rethrow_exception(failure);
    // Where it was reached this time, for the next start.
    if (camera.home && !camera.home->name.isEmpty()) {
        if (auto found = cameraBrowser().camera(camera.home->name)) camera.home->address = found->address();
    }
    auto remembering = _context.rememberedCameras().remember(camera);
    co_await guarded(_lifetime.token(), std::move(remembering));
    co_return added;
}

bool OrvantaApp::cameraCapable() const {
    if (platform().isMobile()) return true;
    const QStringList devices =
        _environment.captureDevices ? _environment.captureDevices() : v4l2CaptureDevices();
    return !devices.isEmpty();
}

QDBusConnection OrvantaApp::homeBus() const {
    return _environment.homeBus ? *_environment.homeBus : QDBusConnection::systemBus();
}

SignalingService::EndpointSource OrvantaApp::cameraEndpoint() {
    stopHome();
    _cameraAtHome = _context.settings().endpoint().isHome();
    if (!_cameraAtHome) return {};
    return [url = _homeUrl] { return *url; };
}

void OrvantaApp::stopHome() {
    if (_home) _home->stop();
    _homeUrl->clear();
}

QCoro::Task<> OrvantaApp::startCamera() {
    std::optional<QString> pin;
    try {
        pin = KeptCameraPin(_context.settings().storeOpener()).takeOrMake();
    } catch (const std::exception& e) {
        // The camera still starts; only its next start gets another PIN.
        qCWarning(lcApp).noquote() << "Cannot keep the camera's PIN:" << errorText(e);
    }
    if (_cameraAtHome) {
        // The meeting point serves one room from the start: the PIN must be known now.
        if (!pin) pin = WebRtcController::newPin();
        if (!_home) _home = std::make_unique<HomeCameraHost>(homeBus());
        HomeCameraHost::Options options;
        options.name = HomeCameraHost::defaultName();
        try {
            // The port of the last start, so that an address a viewer typed stays good.
            options.preferredPort =
                HomeCameraHost::keptPort(_context.settings().storeOpener()()).value_or(0);
        } catch (const std::exception& e) {
            qCWarning(lcApp).noquote() << "Cannot read the camera's last port:" << errorText(e);
        }
        _home->start(*pin, options);
        *_homeUrl = _home->localUrl();
        try {
            HomeCameraHost::keepPort(_context.settings().storeOpener()(), _home->listening().port);
        } catch (const std::exception& e) {
            qCWarning(lcApp).noquote() << "Cannot keep the camera's port:" << errorText(e);
        }
    }
    std::exception_ptr failure;
    try {
        co_await session().startAsBaby(pin);
    } catch (...) {
        failure = std::current_exception();
    }
    // A camera that did not start serves nobody.
    if (failure) {
        stopHome();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> OrvantaApp::renewCameraPin() {
    const QString pin = KeptCameraPin(_context.settings().storeOpener()).renew();
    if (_cameraAtHome && _home && _home->running()) {
        // The meeting point serves the new room only, at the same address.
        HomeCameraHost::Options options;
        options.name = HomeCameraHost::defaultName();
        options.preferredPort = _home->listening().port;
        _home->start(pin, options);
        *_homeUrl = _home->localUrl();
    }
    co_await session().renewCameraPin(pin);
}

QCoro::Task<> OrvantaApp::endSession() {
    co_await session().endSession();
    stopHome();
}

CameraBrowser& OrvantaApp::cameraBrowser() {
    if (!_browser) {
        _browser = std::make_unique<CameraBrowser>(clock(), homeBus());
        _browser->start();
    }
    return *_browser;
}

void OrvantaApp::showSnackBar(const QString& text) {
    _snackBar->showMessage(text);
}

void OrvantaApp::setTheme(const AppTheme& theme) {
    _themeAnimation.stop();
    _themeFrom = palette();
    _theme = theme;
    // The style sheet first: applying one restores the palette the widget had before it, which
    // would undo the blend if it came after.
    setStyleSheet(_theme.styleSheet());
    setPalette(_themeFrom);
    _themeAnimation.start();
}

void OrvantaApp::installToolkitTranslation() {
    const QString language = _l10n.localeName();
    if (language == QLatin1String("en")) return;  // the toolkit's own language
    auto translator = std::make_unique<QTranslator>();
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_") + language, dir)) {
        qCInfo(lcApp).noquote() << "No toolkit texts for" << language << "in" << dir;
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    _translator = std::move(translator);
    _toolkitTranslation = language;
}

}  // namespace orvanta
