// Renders the viewer's screens to PNG files, driving the real window as a user would: the role
// selection, the pairing screen empty and with an error, and the monitor watching one live
// camera. The camera is another station in the room of --pin (scripts/screenshots.sh starts
// one); the signaling endpoint comes from ORVANTA_SIGNALING_URL as for the stations.
// Then a wide desktop window paired at start (the README's picture), the camera's own screen in
// each of its looks (phone portrait, tablet landscape, immersive, dark screen, night light) with
// a viewer of its own watching, and the settings screen.
//
//   orvanta-screenshots --out DIR --lang en|sk --pin PIN [--preferences FILE]

#include "app_context.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/run_blocking.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "providers/session_provider.h"
#include "screens/baby_monitor_screen.h"
#include "screens/camera_grid.h"
#include "screens/pairing_screen.h"
#include "screens/parent_monitor_screen.h"
#include "screens/role_selection_screen.h"
#include "screens/settings_screen.h"
#include "services/webrtc/webrtc_controller.h"
#include "widgets/baby_display_overlay.h"
#include "widgets/monitor_video.h"
#include "widgets/navigation_stack.h"

#include <rtc/media_engine.h>
#include <rtc/video_renderer.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace orvanta;

namespace {

void say(const QString& line) { QTextStream(stderr) << line << Qt::endl; }

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets the layout settle and the last frames paint.
void settle(int ms) { waitFor([] { return false; }, ms); }

// Saves what `widget` shows as OUT/<name>_<lang>.png; false (said) when it cannot.
bool writeShot(QWidget& widget, const QString& out, const QString& name, const QString& lang) {
    settle(300);
    const QString path = QDir(out).filePath(name + QStringLiteral("_") + lang + QStringLiteral(".png"));
    if (!widget.grab().save(path)) {
        say(QStringLiteral("error: cannot write ") + path);
        return false;
    }
    say(QStringLiteral("wrote ") + path);
    return true;
}

// The camera's screen as a phone shows it after "Start camera", with one viewer of its own (a
// link on the same engine) that watches and then picks the dark screen and the night light.
// Returns the number of failures.
int shootCameraScreens(AppContext& context, rtc::MediaEngine& media, const AppLocalizations& l10n,
                       const QString& out, const QString& lang) {
    AppPlatform::setMobile(true);
    int failures = 0;
    std::unique_ptr<WebRtcController> viewer;
    {
        OrvantaApp app(context, l10n, {&media, nullptr, nullptr});
        app.resize(480, 800);
        app.show();
        auto top = [&app] { return app.navigator().top(); };
        auto shoot = [&](const QString& name) { failures += writeShot(app, out, name, lang) ? 0 : 1; };

        top()->findChild<QPushButton*>(QStringLiteral("role_baby"))->click();
        if (!waitFor([&] { return qobject_cast<PairingScreen*>(top()); }, 15000)) {
            say(QStringLiteral("error: the camera's pairing screen did not open"));
            AppPlatform::setMobile(false);
            return failures + 1;
        }
        auto* pairing = qobject_cast<PairingScreen*>(top());
        pairing->findChild<QPushButton*>(QStringLiteral("mainButton"))->click();
        if (!waitFor([&] { return qobject_cast<BabyMonitorScreen*>(top()); }, 30000)) {
            say(QStringLiteral("error: the camera did not start: ") + pairing->errorMessage());
            AppPlatform::setMobile(false);
            return failures + 1;
        }
        auto* screen = qobject_cast<BabyMonitorScreen*>(top());
        auto* camera = app.session().babyController();

        ControllerServices services{context.clock(), context.settings(), context.eventLog(), media};
        services.isMobile = [] { return false; };
        viewer = std::make_unique<WebRtcController>(services, DeviceRole::parent);
        try {
            runBlocking(viewer->initRenderers());
            runBlocking(viewer->startSession(camera->pin()));
        } catch (const std::exception& e) {
            say(QStringLiteral("error: the camera's viewer did not start: ") + errorText(e));
            ++failures;
        }
        const bool watched = waitFor(
            [&] { return camera->connectedParents() > 0 && camera->localRenderer().framesRendered() > 10; }, 90000);
        if (!watched) {
            say(QStringLiteral("error: no viewer reached the camera"));
            ++failures;
        }
        shoot(QStringLiteral("camera_portrait"));
        app.resize(1280, 800);
        shoot(QStringLiteral("camera_tablet_landscape"));
        app.resize(800, 480);
        shoot(QStringLiteral("camera_immersive"));
        app.resize(480, 800);

        using Mode = BabyDisplayMode;
        for (const auto& [mode, name] : {std::pair{Mode::black, QStringLiteral("camera_dark_screen")},
                                         std::pair{Mode::nightLight, QStringLiteral("camera_night_light")}}) {
            try {
                runBlocking(viewer->setDisplayMode(mode));
            } catch (const std::exception& e) {
                say(QStringLiteral("error: the viewer could not set the camera's screen: ") + errorText(e));
            }
            if (!waitFor([&, mode = mode] {
                    auto* overlay = screen->findChild<BabyDisplayOverlay*>();
                    return overlay && overlay->isVisible() && overlay->mode() == mode;
                }, 15000)) {
                say(QStringLiteral("error: the camera's screen did not follow the viewer"));
                ++failures;
            }
            shoot(name);
        }
        if (auto* overlay = screen->findChild<BabyDisplayOverlay*>())
            overlay->findChild<QToolButton*>(QStringLiteral("showCameraButton"))->click();
        waitFor([&] { return screen->currentLayout() == BabyMonitorScreen::Layout::portrait; }, 10000);

        screen->findChild<QToolButton*>(QStringLiteral("hangUpButton"))->click();
        waitFor([&] { return app.navigator().depth() == 1; }, 15000);
    }
    try {
        runBlocking(viewer->hangUp());
    } catch (const std::exception&) {
    }
    viewer->dispose();
    viewer.release()->deleteLater();
    AppPlatform::setMobile(false);
    return failures;
}

// The README's picture: a desktop window of a laptop's size, paired at start with the camera
// of `pin` (as `orvanta --pin` does), once its picture is live.
int shootViewerWindow(AppContext& context, rtc::MediaEngine& media, const AppLocalizations& l10n,
                      const QString& pin, const QString& out, const QString& lang) {
    OrvantaApp app(context, l10n, {&media, nullptr, nullptr});
    // Tall enough that the box shows the whole 16:9 picture, so the moving ball is always in it.
    app.resize(960, 740);
    app.show();
    app.pairAtStart(pin);
    const bool live = waitFor(
        [&] {
            if (!qobject_cast<ParentMonitorScreen*>(app.navigator().top())) return false;
            const auto cameras = app.session().parentControllers();
            return !cameras.empty() && cameras.front()->remoteRenderer().framesRendered() > 10;
        },
        90000);
    if (!live) {
        say(QStringLiteral("error: the wide window got no live picture"));
        return 1;
    }
    const int failures = writeShot(app, out, QStringLiteral("viewer_window"), lang) ? 0 : 1;
    try {
        runBlocking(app.session().endSession());
    } catch (const std::exception& e) {
        say(QStringLiteral("note: hanging up the wide window: ") + errorText(e));
    }
    return failures;
}

// The settings screen as the role selection screen's settings button opens it.
int shootSettingsScreen(AppContext& context, rtc::MediaEngine& media, const AppLocalizations& l10n,
                        const QString& out, const QString& lang) {
    OrvantaApp app(context, l10n, {&media, nullptr, nullptr});
    app.resize(480, 800);
    app.show();
    app.navigator().top()->findChild<QToolButton*>(QStringLiteral("settingsButton"))->click();
    if (!qobject_cast<SettingsScreen*>(app.navigator().top())) {
        say(QStringLiteral("error: the settings screen did not open"));
        return 1;
    }
    return writeShot(app, out, QStringLiteral("settings"), lang) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCommandLineParser args;
    args.addOptions({{QStringLiteral("out"), QStringLiteral("Folder of the PNG files."), QStringLiteral("dir")},
                     {QStringLiteral("lang"), QStringLiteral("en or sk."), QStringLiteral("lang"), QStringLiteral("en")},
                     {QStringLiteral("pin"), QStringLiteral("The camera's PIN."), QStringLiteral("pin")},
                     {QStringLiteral("preferences"), QStringLiteral("Preference file (default: a fresh one)."),
                      QStringLiteral("file")}});
    args.addHelpOption();
    args.process(qapp);
    const QString out = args.value(QStringLiteral("out"));
    const QString lang = args.value(QStringLiteral("lang"));
    const QString pin = args.value(QStringLiteral("pin"));
    if (out.isEmpty() || pin.size() != 6) {
        say(QStringLiteral("usage: orvanta-screenshots --out DIR --lang en|sk --pin PIN"));
        return 2;
    }
    QDir().mkpath(out);

    BuildConfig config = BuildConfig::load();
    const QString url = qEnvironmentVariable("ORVANTA_SIGNALING_URL");
    if (!url.isEmpty()) {
        const QString error = config.setSignalingUrl(url);
        if (!error.isEmpty()) {
            say(QStringLiteral("error: ") + error);
            return 2;
        }
    }
    QTemporaryDir scratch;
    const QString prefs = args.isSet(QStringLiteral("preferences")) ? args.value(QStringLiteral("preferences"))
                                                                     : scratch.filePath(QStringLiteral("prefs.json"));
    AppContext context(RealClock::instance(), AppContext::fileStoreOpener(prefs), config);
    try {
        runBlocking(context.init());
    } catch (const std::exception& e) {
        say(QStringLiteral("error: start-up failed: ") + errorText(e));
        return 1;
    }

    rtc::MediaSettings mediaSettings;
    mediaSettings.syntheticSources = true;  // the viewer's talk-back microphone
    mediaSettings.audioOutput = QStringLiteral("none");
    mediaSettings.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    auto media = rtc::createMediaEngine(mediaSettings);

    const AppLocalizations& l10n = lookupAppLocalizations(lang);
    int failures = 0;
    {
        OrvantaApp app(context, l10n, {media.get(), nullptr, nullptr});
        app.resize(480, 800);
        app.show();
        auto shoot = [&](const QString& name) { failures += writeShot(app, out, name, lang) ? 0 : 1; };
        auto top = [&app] { return app.navigator().top(); };

        shoot(QStringLiteral("role_selection"));

        top()->findChild<QPushButton*>(QStringLiteral("role_parent"))->click();
        if (!waitFor([&] { return qobject_cast<PairingScreen*>(top()); }, 10000)) {
            say(QStringLiteral("error: the pairing screen did not open"));
            return 1;
        }
        auto* pairing = qobject_cast<PairingScreen*>(top());
        shoot(QStringLiteral("pairing_empty"));

        auto* pinField = pairing->findChild<QLineEdit*>(QStringLiteral("pinField"));
        auto* button = pairing->findChild<QPushButton*>(QStringLiteral("mainButton"));
        pinField->setText(QStringLiteral("1234"));
        button->click();
        waitFor([&] { return !pairing->busy(); }, 5000);
        shoot(QStringLiteral("pairing_error"));

        pinField->setText(pin);
        button->click();
        if (!waitFor([&] { return qobject_cast<ParentMonitorScreen*>(top()); }, 30000)) {
            say(QStringLiteral("error: not connected: ") + pairing->errorMessage());
            return 1;
        }
        auto* monitor = qobject_cast<ParentMonitorScreen*>(top());
        const bool live = waitFor(
            [&] {
                const auto cameras = app.session().parentControllers();
                return !cameras.empty() && cameras.front()->status() == MonitorStatus::connected &&
                       cameras.front()->remoteRenderer().framesRendered() > 10;
            },
            90000);
        if (!live) {
            say(QStringLiteral("error: no live picture from the camera"));
            ++failures;
        }
        shoot(QStringLiteral("monitor_1_camera"));

        monitor->findChild<QToolButton*>(QStringLiteral("hangUpButton"))->click();
        waitFor([&] { return app.navigator().depth() == 1; }, 15000);
    }
    failures += shootViewerWindow(context, *media, l10n, pin, out, lang);
    failures += shootCameraScreens(context, *media, l10n, out, lang);
    failures += shootSettingsScreen(context, *media, l10n, out, lang);
    // The controllers the session let go are deleted from the event loop, before the engine.
    settle(500);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return failures ? 1 : 0;
}
