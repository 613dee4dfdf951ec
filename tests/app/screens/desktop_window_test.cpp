// The desktop window as a family meets it: a computer with a camera is offered as one and
// starts with the PIN it keeps, "New PIN" moves it to another room, the login entry, the
// connection settings with their test, the pairing errors in words, and a viewer that keeps the
// screen on while it watches. Real signaling servers on loopback ports, the scripted WebRTC
// layer, the offscreen platform.

#include "app/screens/viewer_fixture.h"
#include "app/signaling/failing_servers.h"
#include "platform/autostart_entry.h"
#include "platform/secret_store.h"
#include "screens/baby_monitor_screen.h"
#include "screens/home_camera_chooser.h"
#include "screens/settings_screen.h"
#include "services/home/home_camera_host.h"
#include "services/session/kept_camera_pin.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QScrollArea>
#include <QTcpServer>
#include <QTemporaryDir>

namespace orvanta::test {
namespace {

template <typename W = QWidget>
W* child(QWidget* screen, const QString& name) {
    return screen ? screen->findChild<W*>(name) : nullptr;
}

QWidget* openDialog(const QString& objectName) {
    for (auto* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible()) return w;
    return nullptr;
}

// A bus nobody listens on: this machine's Avahi (if any) stays out of these tests, and a camera
// at home says it cannot be found by name.
QDBusConnection noBus() {
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/orvanta-bus"),
                                         QStringLiteral("orvanta-no-bus"));
}

// A window of the program on a computer with or without a capture device.
std::unique_ptr<OrvantaApp> makeWindow(AppContext& context, const AppLocalizations& l10n,
                                       bool captureDevice, OrvantaApp::Environment environment) {
    environment.captureDevices = [captureDevice] {
        return captureDevice ? QStringList{QStringLiteral("/dev/video0")} : QStringList();
    };
    environment.cameraCommand = {QStringLiteral("/usr/bin/orvanta"), QStringLiteral("--camera")};
    environment.homeBus = noBus();
    auto app = std::make_unique<OrvantaApp>(context, l10n, environment);
    app->resize(960, 680);
    app->show();
    return app;
}

// The desktop window (not the phone profile) on a computer with or without a capture device.
class DesktopWindowTest : public ::testing::Test {
    LoopbackSignalServer _server{std::chrono::milliseconds(2000)};

protected:
    ~DesktopWindowTest() override {
        close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A start of the program: its services on the same preferences (and secrets, with
    // `windowSecrets`) as the starts before.
    void open(bool captureDevice, bool windowSecrets = false,
              const AppLocalizations& l10n = lookupAppLocalizations(u"en")) {
        close();
        context = std::make_unique<AppContext>(
            clock, [this]() -> PreferenceStore& { return prefs; }, config,
            windowSecrets ? secretStore : nullptr);
        runTask(context->init());
        app = makeWindow(*context, l10n, captureDevice,
                         OrvantaApp::Environment{&media, nullptr, &wakeLock, &notifier});
    }
    void close() {
        app.reset();
        // Controllers the session let go are deleted from the event loop, before the services,
        // and their leave requests (on this fixture's clock) are answered meanwhile.
        waitMs(300);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        context.reset();
    }

    template <typename Screen>
    Screen* top() {
        return qobject_cast<Screen*>(app->navigator().top());
    }
    template <typename Screen>
    Screen* waitForTop(int timeoutMs = 10000) {
        waitUntil([&] { return top<Screen>() != nullptr; }, timeoutMs);
        return top<Screen>();
    }

    // The camera card, "Start camera", the camera's screen.
    BabyMonitorScreen* startCamera() {
        auto* card = child<QPushButton>(top<RoleSelectionScreen>(), QStringLiteral("role_baby"));
        if (!card || !card->isEnabled()) return nullptr;
        QTest::mouseClick(card, Qt::LeftButton);
        auto* pairing = waitForTop<PairingScreen>();
        if (!pairing) return nullptr;
        QTest::mouseClick(child<QPushButton>(pairing, QStringLiteral("mainButton")),
                          Qt::LeftButton);
        return waitForTop<BabyMonitorScreen>();
    }
    QString shownPin(BabyMonitorScreen* screen) {
        auto* pin = child<QPushButton>(screen, QStringLiteral("pinButton"));
        return pin ? pin->text() : QString();
    }
    std::optional<QString> keptPin() {
        return KeptCameraPin([this]() -> PreferenceStore& { return prefs; }).stored();
    }

    ManualClock clock{1'734'000'000'000};
    BuildConfig config = _server.config;
    MemoryPreferenceStore prefs;
    MemorySecretStore secrets;
    SecretStore* secretStore = &secrets;
    FakeMediaEngine media;
    NoWakeLock wakeLock;
    RecordingNotifier notifier;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<OrvantaApp> app;
};

TEST_F(DesktopWindowTest, WithoutACaptureDeviceTheCameraCardSaysSoAndDoesNothing) {
    open(false);
    auto* roles = top<RoleSelectionScreen>();
    auto* card = child<QPushButton>(roles, QStringLiteral("role_baby"));
    ASSERT_TRUE(card) << "the card is there, to say why it cannot be chosen";
    EXPECT_FALSE(card->isEnabled());
    EXPECT_EQ(child<QLabel>(card, QStringLiteral("cardSubtitle"))->text(),
              QStringLiteral("No camera found on this computer"));
    EXPECT_EQ(
        child<QLabel>(roles, QStringLiteral("subtitle"))->text(),
        QStringLiteral(
            "Use this computer as a camera, or watch cameras that run Orvanta on other computers: "
            "enter the PIN a camera shows."));
    app->startCameraAtStart();
    waitMs(50);
    EXPECT_EQ(app->navigator().depth(), 1)
        << "--camera on a computer without one stays on the first screen";
    EXPECT_FALSE(app->hasSession() && app->session().babyController());
}

// First start with nothing configured: the camera card, "Start camera", the PIN. The next start
// comes back with the same PIN; "New PIN" (once cancelled, once confirmed) moves the camera to
// another room, and that one is kept from then on.
TEST_F(DesktopWindowTest, ACameraComputerKeepsItsPinUntilTheUserAsksForANewOne) {
    open(true);
    auto* card = child<QPushButton>(top<RoleSelectionScreen>(), QStringLiteral("role_baby"));
    ASSERT_TRUE(card && card->isEnabled());
    EXPECT_EQ(child<QLabel>(card, QStringLiteral("cardSubtitle"))->text(),
              QStringLiteral("This computer\u2019s camera and microphone"));
    auto* screen = startCamera();
    ASSERT_TRUE(screen) << (top<PairingScreen>()
                                ? top<PairingScreen>()->errorMessage().toStdString()
                                : "");
    auto* camera = app->session().babyController();
    ASSERT_TRUE(camera && camera->pin());
    const QString first = *camera->pin();
    EXPECT_EQ(shownPin(screen), first);
    EXPECT_EQ(keptPin(), first);
    ASSERT_FALSE(media.captures.isEmpty());
    EXPECT_TRUE(media.captures.back().video.has_value()) << "the camera opened the video capture";

    // A restart (a power cut): the same room.
    open(true);
    screen = startCamera();
    ASSERT_TRUE(screen);
    EXPECT_EQ(shownPin(screen), first);
    camera = app->session().babyController();
    EXPECT_EQ(ControllerTestAccess::signaling(*camera).roomId(), first);

    // A viewer watches in the old room.
    ControllerServices services{clock, context->settings(), context->eventLog(), media};
    services.isMobile = [] { return false; };
    auto viewer = std::make_unique<WebRtcController>(services, DeviceRole::parent);
    runTask(viewer->startSession(first));
    ASSERT_TRUE(waitUntil([&] {
        return camera->peer(ControllerTestAccess::signaling(*viewer).peerId()) != nullptr;
    }));

    auto askNewPin = [&](const char* answer) {
        QTest::mouseClick(child<QPushButton>(screen, QStringLiteral("newPinButton")),
                          Qt::LeftButton);
        waitUntil([] { return openDialog(QStringLiteral("newPinDialog")) != nullptr; });
        auto* dialog = openDialog(QStringLiteral("newPinDialog"));
        if (!dialog) return false;
        auto* buttons = child<QDialogButtonBox>(dialog, QStringLiteral("newPinButtons"));
        QAbstractButton* button = answer == std::string("confirm")
                                      ? static_cast<QAbstractButton*>(child<QPushButton>(
                                            dialog, QStringLiteral("confirmNewPin")))
                                      : buttons->button(QDialogButtonBox::Cancel);
        QStringList texts;
        for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(
            QStringLiteral("Every viewer must enter the new PIN to watch this camera again.")))
            << texts.join(QLatin1Char('|')).toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        return waitUntil([] { return !openDialog(QStringLiteral("newPinDialog")); });
    };
    ASSERT_TRUE(askNewPin("cancel"));
    waitMs(50);
    EXPECT_EQ(shownPin(screen), first) << "cancelled: nothing changes";
    EXPECT_EQ(keptPin(), first);

    ASSERT_TRUE(askNewPin("confirm"));
    ASSERT_TRUE(waitUntil([&] {
        return camera->pin() && *camera->pin() != first &&
               ControllerTestAccess::signaling(*camera).roomId() == camera->pin();
    }));
    const QString second = *camera->pin();
    EXPECT_TRUE(KeptCameraPin::isPin(second));
    EXPECT_EQ(shownPin(screen), second);
    EXPECT_EQ(keptPin(), second);
    EXPECT_EQ(ControllerTestAccess::signaling(*camera).roomId(), second);
    EXPECT_TRUE(ControllerTestAccess::peers(*camera).empty())
        << "the viewer of the old room was hung up on";
    EXPECT_EQ(app->session().babyController(), camera)
        << "the same camera goes on, its picture on screen";
    runTask(viewer->hangUp());
    viewer->dispose();
    viewer.reset();

    open(true);
    screen = startCamera();
    ASSERT_TRUE(screen);
    EXPECT_EQ(shownPin(screen), second) << "the new PIN is the one kept";
}

TEST_F(DesktopWindowTest, StartingAsTheCameraFromTheCommandLineShowsThePin) {
    open(true);
    app->startCameraAtStart();
    auto* screen = waitForTop<BabyMonitorScreen>();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitUntil([&] { return keptPin() && shownPin(screen) == *keptPin(); }));
}

TEST_F(DesktopWindowTest, StartAsCameraAtLoginWritesAndRemovesTheLoginEntry) {
    QTemporaryDir home;
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    const QString entry = home.filePath(QStringLiteral("autostart/orvanta-camera.desktop"));

    open(false);
    QTest::mouseClick(
        child<QToolButton>(top<RoleSelectionScreen>(), QStringLiteral("settingsButton")),
        Qt::LeftButton);
    EXPECT_FALSE(child<QAbstractButton>(top<SettingsScreen>(), QStringLiteral("autostartSwitch")))
        << "a computer that cannot be a camera is not offered it";

    open(true);
    QTest::mouseClick(
        child<QToolButton>(top<RoleSelectionScreen>(), QStringLiteral("settingsButton")),
        Qt::LeftButton);
    auto* toggle = child<QAbstractButton>(top<SettingsScreen>(), QStringLiteral("autostartSwitch"));
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << entry.toStdString();
    EXPECT_TRUE(file.readAll().contains("\nExec=/usr/bin/orvanta --camera\n"));
    file.close();

    open(true);  // the next start shows it on
    QTest::mouseClick(
        child<QToolButton>(top<RoleSelectionScreen>(), QStringLiteral("settingsButton")),
        Qt::LeftButton);
    toggle = child<QAbstractButton>(top<SettingsScreen>(), QStringLiteral("autostartSwitch"));
    ASSERT_TRUE(toggle && toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(entry));

    if (before.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", before);
    }
}

// Settings → Server → "Test connection" against each kind of wrong server, then the right one,
// saved: its secrets go to the secret store and a camera added afterwards uses it.
class ConnectionSettingsTest : public DesktopWindowTest, public FailingServers {
protected:
    SettingsScreen* openSettings(const AppLocalizations& l10n) {
        open(false, true, l10n);
        QTest::mouseClick(
            child<QToolButton>(top<RoleSelectionScreen>(), QStringLiteral("settingsButton")),
            Qt::LeftButton);
        return top<SettingsScreen>();
    }
    void type(SettingsScreen* screen, const char* field, const QString& text) {
        auto* edit = child<QLineEdit>(screen, QLatin1String(field));
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Scrolls the list to `name` as a user would, then clicks it (as the button itself does:
    // a synthetic mouse click does not reach into the scrolled list on the offscreen platform).
    void press(SettingsScreen* screen, const QString& name) {
        auto* button = child<QAbstractButton>(screen, name);
        child<QScrollArea>(screen, QStringLiteral("settingsList"))->ensureWidgetVisible(button);
        button->click();
    }
    QString testResult(SettingsScreen* screen) {
        auto* result = child<QLabel>(screen, QStringLiteral("connectionResult"));
        press(screen, QStringLiteral("testConnectionButton"));
        waitUntil([&] {
            return child<QPushButton>(screen, QStringLiteral("testConnectionButton"))->isEnabled();
        });
        return result->isVisible() ? result->text() : QString();
    }
};

TEST_F(ConnectionSettingsTest,
       TheTestSaysWhatIsWrongInBothLanguagesAndTheSavedServerIsUsedAfterwards) {
    for (const char* language : {"en", "sk"}) {
        const auto& l10n = lookupAppLocalizations(QString::fromLatin1(language));
        auto* screen = openSettings(l10n);
        ASSERT_TRUE(screen);
        auto* form = child(screen, QStringLiteral("serverForm"));
        EXPECT_TRUE(
            child<QAbstractButton>(screen, QStringLiteral("connectionMode_home"))->isChecked())
            << "home by default";
        EXPECT_FALSE(form->isVisible());
        press(screen, QStringLiteral("connectionMode_server"));
        EXPECT_TRUE(form->isVisible());

        for (const auto& c : failures()) {
            type(screen, "serverAddressField", c.address);
            type(screen, "tokenField", c.token);
            const QString expected =
                c.kind == SignalingFailure::unreachable ? l10n.serverUnreachable(c.host)
                : c.kind == SignalingFailure::refused   ? l10n.serverRefusedAccess(c.host)
                : c.kind == SignalingFailure::tls       ? l10n.secureConnectionFailed(c.host)
                                                        : l10n.notASignalingServer(c.host);
            EXPECT_EQ(testResult(screen), expected) << language << ": " << c.what;
        }
        type(screen, "serverAddressField", QStringLiteral("not an address"));
        EXPECT_EQ(testResult(screen), l10n.enterServerAddress());
        type(screen, "serverAddressField", workingAddress());
        type(screen, "tokenField", token());
        EXPECT_EQ(testResult(screen), l10n.connectionWorks());
    }
    // The English window, saved.
    auto* screen = openSettings(lookupAppLocalizations(u"en"));
    press(screen, QStringLiteral("connectionMode_server"));
    type(screen, "serverAddressField", workingAddress());
    type(screen, "tokenField", token());
    press(screen, QStringLiteral("saveConnectionButton"));
    ASSERT_TRUE(waitUntil([&] { return !context->settings().endpoint().isHome(); }));
    EXPECT_EQ(child<QLabel>(screen, QStringLiteral("connectionResult"))->text(),
              QStringLiteral("Saved. Cameras you add or start from now on use this connection."));
    EXPECT_EQ(secrets.values[SettingsService::kTokenSecret], token());
    EXPECT_EQ(context->settings().endpoint().url,
              signalingUrlFor(workingAddress() + QStringLiteral("/signal.php"), token()));

    // The next start shows what was saved, the token too (from the secret store).
    screen = openSettings(lookupAppLocalizations(u"en"));
    EXPECT_TRUE(
        child<QAbstractButton>(screen, QStringLiteral("connectionMode_server"))->isChecked());
    EXPECT_EQ(child<QLineEdit>(screen, QStringLiteral("serverAddressField"))->text(),
              workingAddress());
    EXPECT_EQ(child<QLineEdit>(screen, QStringLiteral("tokenField"))->text(), token());
}

TEST_F(ConnectionSettingsTest, WithoutAKeyringTheSettingsSayWhereTheSecretsAre) {
    QTemporaryDir dir;
    FileSecretStore file(dir.filePath(QStringLiteral("secrets.json")));
    secretStore = &file;
    auto* screen = openSettings(lookupAppLocalizations(u"sk"));
    auto* note = child<QLabel>(screen, QStringLiteral("secretsInFileNote"));
    ASSERT_TRUE(note && note->isVisible());
    EXPECT_EQ(
        note->text(),
        QStringLiteral("Nebeží žiadna kľúčenka: token a heslo TURN sú uložené v súbore, ktorý "
                       "môžeš čítať len ty."));
    secretStore = &secrets;
    screen = openSettings(lookupAppLocalizations(u"sk"));
    EXPECT_FALSE(child<QLabel>(screen, QStringLiteral("secretsInFileNote"))->isVisible())
        << "a keyring runs";
    close();
}

TEST_F(ConnectionSettingsTest, AServerNamedInTheConfigurationIsShownAndCannotBeChangedHere) {
    config.applyConfigText(
        QStringLiteral("ORVANTA_SIGNALING_BASE=https://conf.example/signal.php\n"));
    auto* screen = openSettings(lookupAppLocalizations(u"en"));
    EXPECT_EQ(
        child<QLabel>(screen, QStringLiteral("connectionOutsideNote"))->text(),
        QStringLiteral(
            "Set in orvanta.conf or in the environment, which take precedence over this setting."));
    EXPECT_FALSE(
        child<QAbstractButton>(screen, QStringLiteral("connectionMode_home"))->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(screen, QStringLiteral("serverAddressField"))->isReadOnly());
    EXPECT_EQ(child<QLineEdit>(screen, QStringLiteral("serverAddressField"))->text(),
              QStringLiteral("https://conf.example/signal.php"));
    EXPECT_FALSE(child<QPushButton>(screen, QStringLiteral("saveConnectionButton"))->isVisible());
}

// A PIN that fails shows what happened, never a word about the internet and never the server's
// own reply.
class PairingErrorTest : public DesktopWindowTest, public FailingServers {};

TEST_F(PairingErrorTest, AFailedPairingSaysWhatHappenedInBothLanguages) {
    for (const char* language : {"en", "sk"}) {
        const auto& l10n = lookupAppLocalizations(QString::fromLatin1(language));
        for (const auto& c : failures()) {
            config.setSignalingUrl(signalingUrlFor(*signalingBaseFromTyped(c.address), c.token));
            open(false, false, l10n);
            QTest::mouseClick(
                child<QPushButton>(top<RoleSelectionScreen>(), QStringLiteral("role_parent")),
                Qt::LeftButton);
            auto* pairing = waitForTop<PairingScreen>();
            ASSERT_TRUE(pairing);
            QTest::keyClicks(child<QLineEdit>(pairing, QStringLiteral("pinField")),
                             QStringLiteral("482915"));
            QTest::mouseClick(child<QPushButton>(pairing, QStringLiteral("mainButton")),
                              Qt::LeftButton);
            // The client's back-off between its attempts runs on the test's clock.
            ASSERT_TRUE(waitUntil(
                [&] {
                    if (const qint64 due = clock.nextDueIn(); due > 0 && due <= 1000)
                        clock.advance(due);
                    return !pairing->busy() && !pairing->errorMessage().isEmpty();
                },
                20000))
                << c.what;
            const QString expected =
                c.kind == SignalingFailure::unreachable ? l10n.serverUnreachable(c.host)
                : c.kind == SignalingFailure::refused   ? l10n.serverRefusedAccess(c.host)
                : c.kind == SignalingFailure::tls       ? l10n.secureConnectionFailed(c.host)
                                                        : l10n.notASignalingServer(c.host);
            EXPECT_EQ(pairing->errorMessage(), expected) << language << ": " << c.what;
            EXPECT_FALSE(pairing->errorMessage().contains(QLatin1String("internet"))) << c.what;
        }
    }
}

// A viewer holds the screen awake from its first camera to its last when "Keep screen on" is
// set, and not at all when it is not.
TEST_F(ViewerScreensTest, TheViewerKeepsTheScreenOnWhileItWatches) {
    open(lookupAppLocalizations(u"en"));
    auto paired = pairWithCamera();
    ASSERT_TRUE(paired.monitor);
    EXPECT_TRUE(wakeLock.held());
    runTask(app->session().removeParentCam(paired.viewer));
    EXPECT_FALSE(wakeLock.held()) << "no camera watched";

    runTask(context.settings().setKeepScreenOn(false));
    const QString pin = camera->pin().value_or(QString());
    runTask(app->session().addParentCam(pin, std::nullopt));
    EXPECT_FALSE(wakeLock.held()) << "the user lets the screen sleep";
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Another computer's window on the same home network: its own preferences and keyring, nothing
// configured, no camera of its own.
class OtherComputer {
public:
    OtherComputer(ManualClock& clock, const BuildConfig& config, FakeMediaEngine& media,
                  WakeLock& wakeLock, SystemNotifier& notifier, const AppLocalizations& l10n)
        : _clock(clock) {
        context = std::make_unique<AppContext>(
            clock, [this]() -> PreferenceStore& { return prefs; }, config, &secrets);
        runTask(context->init());
        app = makeWindow(*context, l10n, false,
                         OrvantaApp::Environment{&media, nullptr, &wakeLock, &notifier});
    }
    ~OtherComputer() {
        app.reset();
        waitMs(300);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        context.reset();
    }

    PairingScreen* pairing() { return qobject_cast<PairingScreen*>(app->navigator().top()); }

    // "Viewer", then the camera's address typed and its PIN: the error shown, or empty once the
    // window watches the camera.
    QString pair(const QString& address, const QString& pin) {
        if (auto* roles = qobject_cast<RoleSelectionScreen*>(app->navigator().top())) {
            QTest::mouseClick(child<QPushButton>(roles, QStringLiteral("role_parent")),
                              Qt::LeftButton);
            waitUntil([&] { return pairing() != nullptr; });
        }
        auto* screen = pairing();
        if (!screen) return QStringLiteral("no pairing screen");
        auto* chooser = screen->homeChooser();
        if (!chooser) return QStringLiteral("no list of cameras at home");
        // Nothing can be found by name here: typing the address is chosen already.
        if (!chooser->typingAddress()) return QStringLiteral("the address is not asked for");
        for (const auto& [field, text] : {std::pair{"addressField", address}, {"pinField", pin}}) {
            auto* edit = child<QLineEdit>(screen, QLatin1String(field));
            edit->clear();
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(child<QPushButton>(screen, QStringLiteral("mainButton")), Qt::LeftButton);
        waitUntil(
            [&] {
                if (const qint64 due = _clock.nextDueIn(); due > 0 && due <= 1000)
                    _clock.advance(due);
                return !pairing() || (!screen->busy() && !screen->errorMessage().isEmpty());
            },
            20000);
        if (!pairing())
            return qobject_cast<ParentMonitorScreen*>(app->navigator().top())
                       ? QString()
                       : QStringLiteral("neither paired nor refused");
        return screen->errorMessage();
    }

    MemoryPreferenceStore prefs;
    MemorySecretStore secrets;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<OrvantaApp> app;

private:
    ManualClock& _clock;
};

// First start with nothing configured, on a computer with a camera: "Camera", "Start camera",
// and the camera serves its own room at home. Without Avahi it says once that it cannot be found
// by name and shows its address; a second computer types it with the PIN and watches. The next
// start keeps the PIN and the address; hanging up closes the camera to the network.
TEST_F(DesktopWindowTest, AtHomeTheCameraIsItsOwnMeetingPointAndAViewerTypesItsAddress) {
    const auto& en = lookupAppLocalizations(u"en");
    open(true, true);
    ASSERT_TRUE(context->settings().endpoint().isHome());
    auto* screen = startCamera();
    ASSERT_TRUE(screen) << (top<PairingScreen>()
                                ? top<PairingScreen>()->errorMessage().toStdString()
                                : "");
    const auto* host = app->homeHost();
    ASSERT_TRUE(host && host->running());
    const QString pin = keptPin().value_or(QString());
    EXPECT_EQ(shownPin(screen), pin);
    const QString address = host->typedAddress().text();
    EXPECT_EQ(prefs.getInt(HomeCameraHost::kPortKey), host->listening().port);
    auto* note = child<QLabel>(screen, QStringLiteral("homeNote"));
    ASSERT_TRUE(note && note->isVisible());
    EXPECT_EQ(note->text(), en.cameraNotFindable(en.noSystemBusReason(), address));
    auto* camera = app->session().babyController();

    {
        OtherComputer viewer(clock, config, media, wakeLock, notifier, en);
        const QString wrong = pin == QStringLiteral("000000") ? QStringLiteral("000001")
                                                              : QStringLiteral("000000");
        EXPECT_EQ(viewer.pair(address, wrong), en.noCameraWithPin(address));
        EXPECT_EQ(
            child<QLabel>(viewer.pairing(), QStringLiteral("homeCamerasStatus"))->text(),
            en.camerasNotFindable(en.noSystemBusReason()));
        EXPECT_TRUE(viewer.app->session().parentControllers().empty())
            << "a refused PIN is not tried again in the background, guess after guess";
        ASSERT_EQ(viewer.pair(address, pin), QString());
        auto* link = viewer.app->session().parentControllers().front();
        EXPECT_TRUE(waitUntil([&] {
            return camera->peer(ControllerTestAccess::signaling(*link).peerId()) != nullptr;
        })) << "the viewer reached the camera in its room";
    }

    // A restart (a power cut): the same PIN at the same address.
    open(true, true);
    screen = startCamera();
    ASSERT_TRUE(screen);
    EXPECT_EQ(shownPin(screen), pin);
    ASSERT_TRUE(app->homeHost());
    EXPECT_EQ(app->homeHost()->typedAddress().text(), address);

    // "New PIN": the camera's room moves, at the same address, and viewers pair with the new PIN.
    auto* newPin = child<QPushButton>(screen, QStringLiteral("newPinButton"));
    ASSERT_TRUE(waitUntil([&] { return !newPin->rect().isEmpty(); })) << "laid out, to be clicked";
    QTest::mouseClick(newPin, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return openDialog(QStringLiteral("newPinDialog")) != nullptr; }));
    QTest::mouseClick(child<QPushButton>(openDialog(QStringLiteral("newPinDialog")),
                                         QStringLiteral("confirmNewPin")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return keptPin() != pin && shownPin(screen) == keptPin(); }));
    const QString renewed = *keptPin();
    EXPECT_EQ(app->homeHost()->typedAddress().text(), address);
    {
        OtherComputer viewer(clock, config, media, wakeLock, notifier, en);
        EXPECT_EQ(viewer.pair(address, renewed), QString());
    }

    QTest::mouseClick(child<QToolButton>(screen, QStringLiteral("hangUpButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return top<RoleSelectionScreen>() != nullptr; }));
    EXPECT_FALSE(app->homeHost()->running()) << "the camera's room closes with its session";
}

// What a camera at home answers, in words, in both languages: a PIN it does not use, a room
// already watched by four viewers, nothing at the address, and an address that used up its
// guesses. None of it mentions the internet.
TEST_F(DesktopWindowTest, AHomeCameraThatRefusesSaysWhyInBothLanguages) {
    open(true, true);
    ASSERT_TRUE(startCamera());
    const QString address = app->homeHost()->typedAddress().text();
    const QString pin = keptPin().value_or(QString());
    const QString wrong =
        pin == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    const QString nowhere = HomeAddress{QStringLiteral("127.0.0.1"), freePort()}.text();
    // Four viewers watch already.
    std::vector<std::unique_ptr<SignalingService>> watching;
    for (int i = 0; i < HomeCameraHost::kMaxViewers; ++i) {
        watching.push_back(std::make_unique<SignalingService>(
            clock, [url = app->homeHost()->localUrl()] { return url; }));
        runTask(watching.back()->connect());
        runTask(watching.back()->joinRoom(DeviceRole::parent, pin));
    }
    std::vector<QString> shown;
    for (const char* language : {"en", "sk"}) {
        const auto& l10n = lookupAppLocalizations(QString::fromLatin1(language));
        OtherComputer viewer(clock, config, media, wakeLock, notifier, l10n);
        shown.push_back(viewer.pair(address, wrong));
        EXPECT_EQ(shown.back(), l10n.noCameraWithPin(address)) << language;
        shown.push_back(viewer.pair(address, pin));
        EXPECT_EQ(shown.back(), l10n.cameraFull(address)) << language;
        shown.push_back(viewer.pair(nowhere, pin));
        EXPECT_EQ(shown.back(), l10n.homeCameraUnreachable(nowhere)) << language;
    }
    // Guess after guess from this computer, until the camera stops answering them.
    {
        const auto& en = lookupAppLocalizations(u"en");
        OtherComputer viewer(clock, config, media, wakeLock, notifier, en);
        for (int i = 0; i < 12 && (shown.empty() || shown.back() != en.tooManyWrongPins()); ++i)
            shown.push_back(viewer.pair(address, wrong));
        EXPECT_EQ(shown.back(), en.tooManyWrongPins());
    }
    const auto& sk = lookupAppLocalizations(u"sk");
    OtherComputer viewer(clock, config, media, wakeLock, notifier, sk);
    shown.push_back(viewer.pair(address, pin));
    EXPECT_EQ(shown.back(), sk.tooManyWrongPins()) << "even the right PIN, once guessed out";
    for (const auto& text : shown)
        EXPECT_FALSE(text.contains(QLatin1String("internet"), Qt::CaseInsensitive))
            << text.toStdString();
    for (auto& link : watching) runTask(link->disconnect());
}

// One window watches a camera at home and, once a server is chosen in the settings, a camera on
// that server too: each camera added keeps where it was found.
TEST_F(DesktopWindowTest, AWindowWatchesACameraAtHomeAndOneOnAServerSideBySide) {
    const auto& en = lookupAppLocalizations(u"en");
    open(true, true);
    ASSERT_TRUE(startCamera());
    auto* atHome = app->session().babyController();
    const QString address = app->homeHost()->typedAddress().text();
    // The other camera meets its viewers on the server.
    ControllerServices services{clock, context->settings(), context->eventLog(), media};
    services.isMobile = [] { return true; };
    services.makeSignaling = [this] {
        const QString url = signalingUrlFor(config.signalingBase, config.signalingToken);
        return std::make_shared<SignalingService>(clock, [url] { return url; });
    };
    auto onServer = std::make_unique<WebRtcController>(services, DeviceRole::baby);
    runTask(onServer->startSession());

    OtherComputer viewer(clock, config, media, wakeLock, notifier, en);
    ASSERT_EQ(viewer.pair(address, keptPin().value_or(QString())), QString());
    runTask(viewer.context->settings().setConnection(ConnectionSettings{
        ConnectionMode::server, ServerConnection{config.signalingBase, config.signalingToken, {}, {}, {}}}));
    QTest::mouseClick(child<QToolButton>(viewer.app->navigator().top(),
                                         QStringLiteral("addCameraButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return viewer.pairing() != nullptr; }));
    auto* adding = viewer.pairing();
    EXPECT_FALSE(adding->homeChooser()) << "with a server there is no list of cameras";
    QTest::keyClicks(child<QLineEdit>(adding, QStringLiteral("pinField")), *onServer->pin());
    QTest::mouseClick(child<QPushButton>(adding, QStringLiteral("mainButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return viewer.app->session().parentControllers().size() == 2; }));
    const auto links = viewer.app->session().parentControllers();
    EXPECT_TRUE(waitUntil([&] {
        return atHome->peer(ControllerTestAccess::signaling(*links[0]).peerId()) != nullptr &&
               onServer->peer(ControllerTestAccess::signaling(*links[1]).peerId()) != nullptr;
    })) << "each link reached its own camera where it was found";
    runTask(onServer->hangUp());
    onServer->dispose();
}

}  // namespace
}  // namespace orvanta::test
