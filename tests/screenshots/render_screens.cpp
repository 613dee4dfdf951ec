// Renders the viewer's screens to PNG files, driving the real window as a user would: the role
// selection, the pairing screen empty and with an error, and the monitor watching one live
// camera. The camera is another station in the room of --pin (scripts/screenshots.sh starts
// one); the signaling endpoint comes from ORVANTA_SIGNALING_URL as for the stations.
// Then a wide desktop window paired at start (the README's picture), the camera's own screen in
// each of its looks (phone portrait, tablet landscape, immersive, dark screen, night light) with
// a viewer of its own watching, and the settings screen. The role selection of a computer with a
// camera and of one without; the connection settings (home, a server) and what "Test connection"
// says for a server that works and for each kind of wrong one.
//
//   orvanta-screenshots --out DIR --lang en|sk --pin PIN [--preferences FILE]

#include "app_context.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/run_blocking.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "platform/secret_store.h"
#include "providers/session_provider.h"
#include "screens/baby_monitor_screen.h"
#include "screens/camera_grid.h"
#include "screens/events_sheet.h"
#include "screens/focus_layout.h"
#include "screens/fullscreen_monitor.h"
#include "screens/monitor_sheets.h"
#include "screens/pairing_screen.h"
#include "services/session/remembered_cameras.h"
#include "screens/parent_monitor_screen.h"
#include "screens/role_selection_screen.h"
#include "screens/settings_screen.h"
#include "services/security/event_log_service.h"
#include "services/security/security_mode_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "widgets/baby_display_overlay.h"
#include "widgets/cry_alert_banner.h"
#include "widgets/monitor_video.h"
#include "widgets/navigation_stack.h"

#include <rtc/media_engine.h>
#include <rtc/video_renderer.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QToolButton>
#include <QUrl>

#include <functional>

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

// What a user sees while a chooser or sheet is open over the window: the window, and the
// chooser's own window painted where it stands over it.
QImage withWindowOver(QWidget& app, QWidget& window) {
    QImage image = app.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const QPoint at = window.geometry().topLeft() - app.geometry().topLeft();
    p.drawPixmap(at, window.grab());
    if (window.windowFlags() & Qt::FramelessWindowHint) return image;
    // A dialog's frame, which the offscreen platform does not draw.
    p.setPen(QPen(QColor(0, 0, 0, 90), 1));
    p.drawRect(QRect(at, window.size()).adjusted(-1, -1, 0, 0));
    return image;
}

QWidget* openWindow(const QString& objectName) {
    QWidget* found = nullptr;
    waitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == objectName && w->isVisible()) found = w;
            return found != nullptr;
        },
        5000);
    return found;
}

using SaveImage = std::function<void(const QString& name, const QImage& image)>;

// Opens one chooser with `open`, photographs it over the window and dismisses it.
template <typename Task>
void shootChooser(OrvantaApp& app, const SaveImage& save, const QString& name, const QString& objectName,
                  const std::function<Task()>& open) {
    auto task = open();
    QWidget* window = openWindow(objectName);
    if (!window) {
        save(name, QImage());
        return;
    }
    settle(300);
    save(name, withWindowOver(app, *window));
    if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
    runBlocking(std::move(task), 5000);
}

// The four choosers of the monitor, each in the form the user meets: the mode sheet on a tall
// and a wide window, the recording choosers as the desktop's dialogs and one as a phone's sheet
// (over a window of the phone profile, of the same size).
void shootChoosers(OrvantaApp& app, rtc::MediaEngine& media, QWidget* context, const SaveImage& save) {
    using Plain = QCoro::Task<>;
    shootChooser<Plain>(app, save, QStringLiteral("sheet_screen_mode"), QStringLiteral("screenModeSheet"), [&] {
        return showBabyScreenModeSheet(app, context, BabyDisplayMode::nightLight, nullptr);
    });
    const QSize tall = app.size();
    app.resize(900, 520);
    settle(300);
    shootChooser<Plain>(app, save, QStringLiteral("sheet_screen_mode_wide"), QStringLiteral("screenModeSheet"), [&] {
        return showBabyScreenModeSheet(app, context, BabyDisplayMode::normal, nullptr);
    });
    app.resize(tall);
    settle(300);
    shootChooser<Plain>(app, save, QStringLiteral("dialog_recording_quality"), QStringLiteral("recordingQualitySheet"),
                        [&] { return showRecordingQualitySheet(app, context, nullptr); });
    {
        OrvantaApp::Environment environment{&media, nullptr, nullptr};
        environment.platform = AppPlatform(true);
        OrvantaApp phone(app.context(), app.l10n(), environment);
        phone.resize(app.size());
        phone.show();
        settle(300);
        shootChooser<Plain>(phone, save, QStringLiteral("sheet_recording_quality_phone"),
                            QStringLiteral("recordingQualitySheet"),
                            [&] { return showRecordingQualitySheet(phone, &phone, nullptr); });
    }
    shootChooser<QCoro::Task<std::optional<RecordingSink>>>(
        app, save, QStringLiteral("dialog_recording_sink"), QStringLiteral("recordingSinkSheet"),
        [&] { return showRecordingSinkSheet(app, context); });
    const std::vector<RecordingCameraChoice> choices{{QStringLiteral("Nursery"), true},
                                                     {app.l10n().defaultCameraName(2), true},
                                                     {QStringLiteral("Garage"), false}};
    shootChooser<QCoro::Task<std::optional<std::set<int>>>>(
        app, save, QStringLiteral("dialog_recording_cameras"), QStringLiteral("recordingCamerasSheet"),
        [&] { return showRecordingCamerasSheet(app, choices, context, {0, 1}); });
    shootChooser<QCoro::Task<std::optional<std::set<int>>>>(
        app, save, QStringLiteral("dialog_recording_cameras_none"), QStringLiteral("recordingCamerasSheet"),
        [&] { return showRecordingCamerasSheet(app, choices, context, {}); });
}

// The event history with a few entries of the last hour.
void shootEventsSheet(OrvantaApp& app, QWidget* context, const SaveImage& save) {
    auto& log = app.context().eventLog();
    runBlocking(log.add(EventKind::connected, QStringLiteral("Nursery"), QStringLiteral("482913")), 5000);
    runBlocking(log.add(EventKind::arming), 5000);
    runBlocking(log.add(EventKind::armed), 5000);
    runBlocking(log.add(EventKind::motion, QStringLiteral("Nursery"), QStringLiteral("482913")), 5000);
    runBlocking(log.add(EventKind::sound, std::nullopt, QStringLiteral("482913")), 5000);
    runBlocking(log.add(EventKind::disarmed), 5000);
    shootChooser<QCoro::Task<>>(app, save, QStringLiteral("sheet_events"), QStringLiteral("eventsSheet"),
                                [&] { return showEventsSheet(app, context); });
    runBlocking(log.clear(), 5000);
}

// An alert banner over the live pane: the full strip over the one pane, then the compact one.
void shootAlertBanner(OrvantaApp& app, QWidget& pane, const SaveImage& save) {
    for (const bool compact : {false, true}) {
        CryAlertBanner banner(app.l10n(), compact, &pane);
        banner.place(QPoint(0, 0), pane.width());
        banner.setInput(true, compact ? AlertKind::sound : AlertKind::motion);
        settle(CryAlertBanner::kAnimationMs + 300);
        save(compact ? QStringLiteral("monitor_alert_banner_compact") : QStringLiteral("monitor_alert_banner"),
             app.grab().toImage());
    }
}

// The monitor in a desktop-sized window: armed, with a second camera still waiting (and, once no
// camera has answered its PIN for a while, the pane and the pairing screen saying so), one camera
// in focus, fullscreen, and recording on the camera.
void shootMonitorViews(OrvantaApp& app, ParentMonitorScreen& monitor, const SaveImage& save) {
    auto shot = [&](const QString& name) {
        settle(400);
        save(name, app.grab().toImage());
    };
    app.resize(1024, 680);
    app.context().securityMode().applyServerArmed(true);
    shot(QStringLiteral("monitor_wide_armed"));

    auto adding = app.session().addParentCam(QStringLiteral("000001"), QStringLiteral("Living room"));
    runBlocking(std::move(adding));
    waitFor([&] { return monitor.grid().panes().size() == 2; }, 5000);
    shot(QStringLiteral("monitor_2_cameras"));

    // No camera uses the second PIN: after a while the pane says so, and so does the pairing
    // screen where the user goes to type it again.
    auto* waiting = app.session().parentControllers().back();
    if (!waitFor([&] { return waiting->noCameraYet(); }, int(WebRtcController::kNoCameraMs) + 5000))
        say(QStringLiteral("error: the waiting link never said that no camera uses its PIN"));
    shot(QStringLiteral("monitor_no_camera_yet"));
    if (auto* add = monitor.findChild<QToolButton*>(QStringLiteral("addCameraButton"))) {
        add->click();
        if (waitFor([&] { return qobject_cast<PairingScreen*>(app.navigator().top()); }, 5000)) {
            shot(QStringLiteral("pairing_no_camera_yet"));
            app.navigator().pop();
            waitFor([&] { return app.navigator().top() == &monitor; }, 5000);
        }
    }

    QTest::mouseClick(monitor.grid().panes()[0], Qt::LeftButton);
    waitFor([&] { return monitor.selectedIndex() == 0; }, 5000);
    shot(QStringLiteral("monitor_focus"));

    if (auto* full = monitor.focusLayout().findChild<QToolButton*>(QStringLiteral("fullscreenButton"))) {
        full->click();
        waitFor([&] { return monitor.fullscreenMonitor().isVisible(); }, 5000);
        shot(QStringLiteral("monitor_fullscreen"));
        if (auto* exit = monitor.fullscreenMonitor().findChild<QToolButton*>(QStringLiteral("exitFullscreenButton")))
            exit->click();
        waitFor([&] { return !monitor.fullscreenMonitor().isVisible(); }, 5000);
    }
    if (auto* grid = monitor.findChild<QToolButton*>(QStringLiteral("gridButton"))) grid->click();
    waitFor([&] { return !monitor.selectedIndex(); }, 5000);
    auto* second = app.session().parentControllers().back();
    auto removing = app.session().removeParentCam(second);
    runBlocking(std::move(removing));
    waitFor([&] { return monitor.grid().panes().size() == 1; }, 5000);

    // On the camera: the badge and where it records.
    auto* camera = app.session().parentControllers().front();
    auto starting = camera->setRecording(true, RecordingQuality::low, RecordingSink::baby);
    if (runBlocking(std::move(starting))) {
        waitFor([&] { return camera->recordingElapsedMs() > 2000; }, 10000);
        shot(QStringLiteral("monitor_recording_on_camera"));
        auto stopping = camera->setRecording(false);
        runBlocking(std::move(stopping));
    } else {
        say(QStringLiteral("note: the camera refused to record: ") +
            camera->recordingError().value_or(RecordingError()).wireText());
        shot(QStringLiteral("monitor_recording_error"));
        camera->clearRecordingError();
    }
    app.context().securityMode().applyServerArmed(false);
    app.resize(480, 800);
}

// Saves `image` as OUT/<name>_<lang>.png; false (said) when it cannot.
bool savePng(const QImage& image, const QString& out, const QString& name, const QString& lang) {
    const QString path = QDir(out).filePath(name + QStringLiteral("_") + lang + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path)) {
        say(QStringLiteral("error: cannot write ") + path);
        return false;
    }
    say(QStringLiteral("wrote ") + path);
    return true;
}

// Saves what `widget` shows once its layout has settled and the last frames painted.
bool writeShot(QWidget& widget, const QString& out, const QString& name, const QString& lang) {
    settle(300);
    return savePng(widget.grab().toImage(), out, name, lang);
}

// The camera's screen as a phone shows it after "Start camera", with one viewer of its own (a
// link on the same engine) that watches and then picks the dark screen and the night light.
// Returns the number of failures.
int shootCameraScreens(AppContext& context, rtc::MediaEngine& media, const AppLocalizations& l10n,
                       const QString& out, const QString& lang) {
    int failures = 0;
    std::unique_ptr<WebRtcController> viewer;
    {
        OrvantaApp::Environment environment{&media, nullptr, nullptr};
        environment.platform = AppPlatform(true);
        OrvantaApp app(context, l10n, environment);
        app.resize(480, 800);
        app.show();
        auto top = [&app] { return app.navigator().top(); };
        auto shoot = [&](const QString& name) { failures += writeShot(app, out, name, lang) ? 0 : 1; };

        top()->findChild<QPushButton*>(QStringLiteral("role_baby"))->click();
        if (!waitFor([&] { return qobject_cast<PairingScreen*>(top()); }, 15000)) {
            say(QStringLiteral("error: the camera's pairing screen did not open"));
            return failures + 1;
        }
        auto* pairing = qobject_cast<PairingScreen*>(top());
        pairing->findChild<QPushButton*>(QStringLiteral("mainButton"))->click();
        if (!waitFor([&] { return qobject_cast<BabyMonitorScreen*>(top()); }, 30000)) {
            say(QStringLiteral("error: the camera did not start: ") + pairing->errorMessage());
            return failures + 1;
        }
        auto* screen = qobject_cast<BabyMonitorScreen*>(top());
        auto* camera = app.session().babyController();

        ControllerServices services{context.clock(), context.settings(), context.eventLog(), media};
        services.isMobile = [] { return false; };
        viewer = std::make_unique<WebRtcController>(services, DeviceRole::parent);
        try {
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
        // "New PIN" asks first.
        if (auto* renew = screen->findChild<QPushButton*>(QStringLiteral("newPinButton"))) {
            renew->click();
            if (auto* dialog = qobject_cast<QDialog*>(openWindow(QStringLiteral("newPinDialog")))) {
                settle(300);
                failures += savePng(withWindowOver(app, *dialog), out,
                                    QStringLiteral("camera_new_pin_dialog"), lang)
                                ? 0
                                : 1;
                dialog->reject();
                settle(200);
            } else {
                say(QStringLiteral("error: the new PIN question did not open"));
                ++failures;
            }
        }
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

// The first screen of a computer with a camera (the camera card open to it) and of one without
// (the card says there is none).
int shootRoleSelection(AppContext& context, rtc::MediaEngine& media, const AppLocalizations& l10n,
                       const QString& out, const QString& lang) {
    int failures = 0;
    for (const bool camera : {true, false}) {
        OrvantaApp::Environment environment{&media, nullptr, nullptr};
        environment.captureDevices = [camera] {
            return camera ? QStringList{QStringLiteral("/dev/video0")} : QStringList();
        };
        OrvantaApp app(context, l10n, environment);
        app.resize(480, 800);
        app.show();
        failures += writeShot(app, out,
                              camera ? QStringLiteral("role_selection_camera")
                                     : QStringLiteral("role_selection_no_camera"),
                              lang)
                        ? 0
                        : 1;
    }
    return failures;
}

// A web server that is not a signaling server (a router's page, say): answers every request
// with a small HTML page.
class WebPageServer {
public:
    WebPageServer() {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (auto* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    const QByteArray page = "<html><body>Router</body></html>";
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: "
                        "close\r\nContent-Length: " +
                        QByteArray::number(page.size()) + "\r\n\r\n" + page);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
};

// The connection settings of the window: at home, then a server, and what "Test connection" says
// for each server in `servers` (name, address, token).
int shootConnectionSettings(const BuildConfig& config, rtc::MediaEngine& media,
                            const AppLocalizations& l10n, const QString& out, const QString& lang) {
    QTemporaryDir scratch;
    MemorySecretStore secrets;
    // The window's own settings apply only when nothing outside names the server.
    BuildConfig windowConfig = BuildConfig::defaults();
    windowConfig.stunHosts.clear();
    AppContext context(RealClock::instance(),
                       AppContext::fileStoreOpener(scratch.filePath(QStringLiteral("prefs.json"))),
                       windowConfig, &secrets);
    runBlocking(context.init());
    OrvantaApp app(context, l10n, {&media, nullptr, nullptr});
    app.resize(480, 800);
    app.show();
    app.navigator().top()->findChild<QToolButton*>(QStringLiteral("settingsButton"))->click();
    auto* screen = qobject_cast<SettingsScreen*>(app.navigator().top());
    if (!screen) {
        say(QStringLiteral("error: the settings screen did not open"));
        return 1;
    }
    auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("settingsList"));
    auto* section = screen->findChild<QWidget*>(QStringLiteral("connectionSection"));
    auto showSection = [&] {
        settle(100);
        // The section's heading at the top of the list.
        scroll->verticalScrollBar()->setValue(section->y() - 8);
    };
    int failures = 0;
    auto shoot = [&](const QString& name) {
        showSection();
        failures += writeShot(app, out, name, lang) ? 0 : 1;
    };
    shoot(QStringLiteral("settings_connection_home"));
    screen->findChild<QPushButton*>(QStringLiteral("connectionMode_server"))->click();

    WebPageServer web;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    const QUrl working(config.signalingBase);
    const QString plain = QStringLiteral("%1:%2").arg(working.host()).arg(working.port());
    const struct {
        const char* name;
        QString address;
        QString token;
    } servers[] = {
        {"settings_test_works", QStringLiteral("http://") + plain, config.signalingToken},
        {"settings_test_unreachable", QStringLiteral("http://127.0.0.1:%1").arg(closedPort),
         config.signalingToken},
        {"settings_test_refused", QStringLiteral("http://") + plain,
         QStringLiteral("wr0ngt0kenabcde")},
        {"settings_test_not_signaling", QStringLiteral("http://127.0.0.1:%1").arg(web.port()),
         config.signalingToken},
        {"settings_test_tls", QStringLiteral("https://") + plain, config.signalingToken},
    };
    auto* address = screen->findChild<QLineEdit*>(QStringLiteral("serverAddressField"));
    auto* token = screen->findChild<QLineEdit*>(QStringLiteral("tokenField"));
    auto* test = screen->findChild<QPushButton*>(QStringLiteral("testConnectionButton"));
    auto* result = screen->findChild<QLabel*>(QStringLiteral("connectionResult"));
    address->setText(servers[0].address);
    token->setText(servers[0].token);
    shoot(QStringLiteral("settings_connection_server"));
    for (const auto& server : servers) {
        address->setText(server.address);
        token->setText(server.token);
        test->click();
        if (!waitFor([&] { return test->isEnabled() && result->isVisible(); }, 20000)) {
            say(QStringLiteral("error: the connection test did not end for ") +
                QLatin1String(server.name));
            ++failures;
        }
        // The next step of the list: where the result shows, under the buttons.
        shoot(QLatin1String(server.name));
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCommandLineParser args;
    args.addOptions(
        {{QStringLiteral("out"), QStringLiteral("Folder of the PNG files."), QStringLiteral("dir")},
         {QStringLiteral("lang"), QStringLiteral("en or sk."), QStringLiteral("lang"),
          QStringLiteral("en")},
         {QStringLiteral("pin"), QStringLiteral("The camera's PIN."), QStringLiteral("pin")},
         {QStringLiteral("preferences"), QStringLiteral("Preference file (default: a fresh one)."),
          QStringLiteral("file")},
         {QStringLiteral("only"),
          QStringLiteral(
              "Only these groups, comma separated: viewer, window, camera, settings, roles, "
              "connection (default: all)."),
          QStringLiteral("groups")}});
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
    const QStringList only =
        args.value(QStringLiteral("only")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    auto wanted = [&only](const char* group) {
        return only.isEmpty() || only.contains(QLatin1String(group));
    };
    int failures = 0;
    if (wanted("viewer")) {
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

        // Cameras watched before, each offered again (a typed name; a camera found at home).
        {
            RememberedCamera nursery;
            nursery.pin = QStringLiteral("482913");
            nursery.label = QStringLiteral("Nursery");
            RememberedCamera garage;
            garage.pin = QStringLiteral("105577");
            garage.home = RememberedCamera::Home{QStringLiteral("Garage"),
                                                 HomeAddress{QStringLiteral("192.168.1.20"), 41211}};
            auto& remembered = context.rememberedCameras();
            runBlocking(remembered.remember(nursery), 5000);
            runBlocking(remembered.remember(garage), 5000);
            pinField->clear();
            pairing->findChild<QLabel*>(QStringLiteral("error"))->hide();
            shoot(QStringLiteral("pairing_remembered"));
            runBlocking(remembered.forget(nursery.pin), 5000);
            runBlocking(remembered.forget(garage.pin), 5000);
        }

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

        const SaveImage save = [&](const QString& name, const QImage& image) {
            failures += savePng(image, out, name, lang) ? 0 : 1;
        };
        if (auto* pane = monitor->findChild<CamPane*>()) shootAlertBanner(app, *pane, save);
        shootChoosers(app, *media, monitor, save);
        shootEventsSheet(app, monitor, save);
        shootMonitorViews(app, *monitor, save);

        monitor->findChild<QToolButton*>(QStringLiteral("hangUpButton"))->click();
        waitFor([&] { return app.navigator().depth() == 1; }, 15000);
    }
    if (wanted("window")) failures += shootViewerWindow(context, *media, l10n, pin, out, lang);
    if (wanted("camera")) failures += shootCameraScreens(context, *media, l10n, out, lang);
    if (wanted("settings")) failures += shootSettingsScreen(context, *media, l10n, out, lang);
    if (wanted("roles")) failures += shootRoleSelection(context, *media, l10n, out, lang);
    if (wanted("connection")) failures += shootConnectionSettings(config, *media, l10n, out, lang);
    // The controllers the session let go are deleted from the event loop, before the engine.
    settle(500);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return failures ? 1 : 0;
}
