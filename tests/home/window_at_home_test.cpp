// Two computers at home with the desktop window and nothing configured: one is the camera, the
// other finds it in the list of cameras on the network, pairs with its PIN and watches, and watches
// again by itself after it restarts. A real Avahi daemon, the camera's own signaling server, real
// media from synthetic sources.
//
// With ORVANTA_SCREENSHOT_DIR set, the pairing screen with the camera found and the camera's
// screen at home (English, Slovak) are saved there as PNG files (scripts/screenshots.sh).
#include "home/home_network.h"

#include "app/screens/viewer_fixture.h"
#include "platform/secret_store.h"
#include "screens/baby_monitor_screen.h"
#include "screens/home_camera_chooser.h"
#include "services/home/camera_browser.h"
#include "services/home/home_camera_host.h"
#include "services/session/remembered_cameras.h"
#include "widgets/snack_bar.h"
#include "support/live_device.h"

#include <QDir>
#include <QRegularExpression>

#include <rtc/media_engine.h>

namespace orvanta::test {
namespace {

constexpr int kNetworkWaitMs = 20'000;
constexpr int kMediaWaitMs = 60'000;

void saveScreenshot(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
}

// One computer: its own preferences and keyring (so the window's connection applies: home, as
// nothing is configured), the program's window on it.
class Computer {
public:
    Computer(rtc::MediaEngine& media, const AppLocalizations& l10n, bool captureDevice)
        : _media(media), _l10n(l10n), _captureDevice(captureDevice) {
        open();
    }
    ~Computer() { close(); }

    // The window closed and the program started again, on the same preferences and keyring.
    void restart() {
        close();
        open();
    }

    template <typename Screen>
    Screen* waitForTop() {
        waitUntil([&] { return qobject_cast<Screen*>(app->navigator().top()) != nullptr; },
                  kNetworkWaitMs);
        return qobject_cast<Screen*>(app->navigator().top());
    }
    PairingScreen* openPairing(const char* role) {
        QTest::mouseClick(
            app->navigator().top()->findChild<QPushButton*>(QLatin1String(role)),
            Qt::LeftButton);
        return waitForTop<PairingScreen>();
    }

    MemoryPreferenceStore prefs;
    MemorySecretStore secrets;
    NoWakeLock wakeLock;
    RecordingNotifier notifier;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<OrvantaApp> app;

private:
    void open() {
        context = std::make_unique<AppContext>(
            RealClock::instance(), [this]() -> PreferenceStore& { return prefs; },
            BuildConfig::defaults(), &secrets);
        runTask(context->init());
        OrvantaApp::Environment environment{&_media, nullptr, &wakeLock, &notifier};
        environment.captureDevices = [captureDevice = _captureDevice] {
            return captureDevice ? QStringList{QStringLiteral("/dev/video0")} : QStringList();
        };
        app = std::make_unique<OrvantaApp>(*context, _l10n, environment);
        app->resize(480, 800);
        app->show();
    }
    void close() {
        app.reset();
        waitMs(300);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        context.reset();
    }

    rtc::MediaEngine& _media;
    const AppLocalizations& _l10n;
    bool _captureDevice;
};

// The rows of the cameras listed on screen, by name.
QStringList listed(PairingScreen* pairing) {
    QStringList names;
    for (auto* row : pairing->findChildren<QPushButton*>(QStringLiteral("foundCamera")))
        if (row->isVisible()) names << row->property("cameraName").toString();
    return names;
}

TEST(WindowAtHomeTest, ASecondWindowFindsTheCameraInTheListPairsWatchesAndComesBackAfterARestart) {
    REQUIRE_HOME_NETWORK();
    const auto& en = lookupAppLocalizations(u"en");
    auto media = rtc::createMediaEngine(syntheticLoopbackMedia());

    Computer nursery(*media, en, true);
    ASSERT_TRUE(nursery.context->settings().endpoint().isHome()) << "nothing is configured";
    auto* start = nursery.openPairing("role_baby");
    ASSERT_TRUE(start);
    QTest::mouseClick(start->findChild<QPushButton*>(QStringLiteral("mainButton")),
                      Qt::LeftButton);
    auto* cameraScreen = nursery.waitForTop<BabyMonitorScreen>();
    ASSERT_TRUE(cameraScreen) << start->errorMessage().toStdString();
    const auto* host = nursery.app->homeHost();
    ASSERT_TRUE(host && host->running());
    ASSERT_TRUE(waitUntil(
        [&] { return host->announcer().state() == ServiceAnnouncer::State::announced; },
        kNetworkWaitMs))
        << host->announcer().problemText().toStdString();
    const QString name = host->announcer().announcedName();
    EXPECT_EQ(name, HomeCameraHost::defaultName());
    const QString pin = cameraScreen->pinText();
    ASSERT_EQ(pin.size(), 6);
    auto* note = cameraScreen->findChild<QLabel*>(QStringLiteral("homeNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(waitUntil([&] {
        return note->text() == en.cameraAnnouncedAs(name, host->typedAddress().text());
    })) << note->text().toStdString();
    saveScreenshot(*nursery.app, QStringLiteral("camera_home_en"));

    // The Slovak window lists it too.
    {
        Computer study(*media, lookupAppLocalizations(u"sk"), false);
        auto* pairing = study.openPairing("role_parent");
        ASSERT_TRUE(pairing && pairing->homeChooser());
        EXPECT_TRUE(waitUntil([&] { return listed(pairing) == QStringList{name}; },
                              kNetworkWaitMs));
        saveScreenshot(*study.app, QStringLiteral("pairing_home_found_sk"));
    }

    Computer parents(*media, en, false);
    auto* pairing = parents.openPairing("role_parent");
    ASSERT_TRUE(pairing);
    auto* chooser = pairing->homeChooser();
    ASSERT_TRUE(chooser) << "at home the pairing screen lists the cameras";
    ASSERT_TRUE(waitUntil([&] { return listed(pairing) == QStringList{name}; }, kNetworkWaitMs))
        << listed(pairing).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(chooser->chosenName(), name) << "the one camera on the network is chosen";
    QTest::keyClicks(pairing->findChild<QLineEdit*>(QStringLiteral("pinField")), pin);
    saveScreenshot(*parents.app, QStringLiteral("pairing_home_found_en"));
    QTest::mouseClick(pairing->findChild<QPushButton*>(QStringLiteral("mainButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(parents.waitForTop<ParentMonitorScreen>()) << pairing->errorMessage().toStdString();

    auto* link = parents.app->session().parentControllers().front();
    EXPECT_EQ(link->displayName(), name) << "the camera's name labels its pane";
    auto* camera = nursery.app->session().babyController();
    ASSERT_TRUE(waitUntil([&] { return link->status() == MonitorStatus::connected; },
                          kMediaWaitMs))
        << monitorStatusName(link->status()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return link->remoteRenderer().framesRendered() >= 5; },
                          kMediaWaitMs));
    EXPECT_TRUE(waitUntil([&] { return camera->connectedParents() == 1; }, kMediaWaitMs));

    // The parents' computer restarts: its window watches the nursery again with nothing typed,
    // found by its name on the network even though the address it kept is no good any more.
    QString kept = parents.prefs.getString(RememberedCameras::kListKey).value_or(QString());
    const QRegularExpression address(QStringLiteral("\"address\":\"[^\"]+\""));
    ASSERT_TRUE(address.match(kept).hasMatch()) << kept.toStdString();
    parents.prefs.setString(RememberedCameras::kListKey,
                            kept.replace(address, QStringLiteral("\"address\":\"192.0.2.1:9\"")));
    parents.restart();
    parents.app->watchRememberedAtStart();
    ASSERT_TRUE(parents.waitForTop<ParentMonitorScreen>());
    ASSERT_EQ(parents.app->session().parentControllers().size(), 1u);
    link = parents.app->session().parentControllers().front();
    EXPECT_EQ(link->displayName(), name);
    EXPECT_EQ(link->pin(), pin);
    ASSERT_TRUE(waitUntil([&] { return link->status() == MonitorStatus::connected; },
                          kMediaWaitMs))
        << monitorStatusName(link->status()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return camera->connectedParents() == 1; }, kMediaWaitMs))
        << "the link of the closed window is gone, the new one is in";

    // The camera takes a new PIN (its viewers must pair again). The window started once more says
    // so, forgets the camera and does not try the old PIN again and again.
    runTask(nursery.app->renewCameraPin());
    ASSERT_TRUE(waitUntil([&] { return cameraScreen->pinText() != pin; }));
    parents.restart();
    parents.app->watchRememberedAtStart();
    ASSERT_TRUE(waitUntil([&] { return parents.context->rememberedCameras().cameras().empty(); },
                          kNetworkWaitMs));
    EXPECT_EQ(parents.app->snackBar().text(), en.rememberedPinRefused(name));
    EXPECT_TRUE(waitUntil([&] { return parents.app->session().parentControllers().empty(); }));

    // The camera hangs up: its room closes and it leaves the list of every viewer.
    QTest::mouseClick(cameraScreen->findChild<QToolButton*>(QStringLiteral("hangUpButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->running(); }));
    EXPECT_TRUE(waitUntil([&] { return !parents.app->cameraBrowser().camera(name); },
                          kNetworkWaitMs));
}

// The camera's screen at home speaks the window's language in what it tells of how viewers find
// it (the name it is announced with and the address to type).
TEST(WindowAtHomeTest, TheCameraAtHomeSaysInSlovakHowViewersFindIt) {
    REQUIRE_HOME_NETWORK();
    const auto& sk = lookupAppLocalizations(u"sk");
    auto media = rtc::createMediaEngine(syntheticLoopbackMedia());
    Computer nursery(*media, sk, true);
    auto* start = nursery.openPairing("role_baby");
    ASSERT_TRUE(start);
    QTest::mouseClick(start->findChild<QPushButton*>(QStringLiteral("mainButton")), Qt::LeftButton);
    auto* cameraScreen = nursery.waitForTop<BabyMonitorScreen>();
    ASSERT_TRUE(cameraScreen) << start->errorMessage().toStdString();
    const auto* host = nursery.app->homeHost();
    ASSERT_TRUE(host && host->running());
    ASSERT_TRUE(waitUntil([&] { return host->announcer().state() == ServiceAnnouncer::State::announced; },
                          kNetworkWaitMs))
        << host->announcer().problemText().toStdString();
    auto* note = cameraScreen->findChild<QLabel*>(QStringLiteral("homeNote"));
    ASSERT_TRUE(note);
    const QString expected = sk.cameraAnnouncedAs(host->announcer().announcedName(), host->typedAddress().text());
    EXPECT_NE(expected, lookupAppLocalizations(u"en").cameraAnnouncedAs(host->announcer().announcedName(),
                                                                        host->typedAddress().text()));
    EXPECT_TRUE(waitUntil([&] { return note->text() == expected; })) << note->text().toStdString();
    saveScreenshot(*nursery.app, QStringLiteral("camera_home_sk"));
    QTest::mouseClick(cameraScreen->findChild<QToolButton*>(QStringLiteral("hangUpButton")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !host->running(); }));
}

}  // namespace
}  // namespace orvanta::test
