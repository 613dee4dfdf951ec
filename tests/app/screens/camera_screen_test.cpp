// The camera's screen driven as a user and the viewers drive it: the phone starts the camera from
// the role and pairing screens, viewers (controllers of their own) join its room on the real
// signaling server on a loopback port, and the scripted WebRTC layer carries the media.

#include "app/screens/viewer_fixture.h"
#include "screens/baby_monitor_screen.h"
#include "widgets/baby_display_overlay.h"
#include "widgets/recording_badge.h"

#include <QClipboard>
#include <QGuiApplication>

namespace orvanta::test {
namespace {

// The same window, server and media layer as the viewer's screens, in the phone profile.
class CameraScreenTest : public ViewerScreensTest {
protected:
    CameraScreenTest() { platform = AppPlatform(true); }

    ~CameraScreenTest() override {
        for (auto& viewer : viewers) {
            runTask(viewer->hangUp());
            viewer->dispose();
        }
        viewers.clear();
    }

    // The camera card, then the pairing screen in camera mode.
    PairingScreen* chooseCameraRole() {
        auto* card =
            top<RoleSelectionScreen>()->findChild<QPushButton*>(QStringLiteral("role_baby"));
        if (!card) return nullptr;
        QTest::mouseClick(card, Qt::LeftButton);
        return waitForTop<PairingScreen>();
    }

    // The camera started as the user starts it: role card, "Start camera", the camera's screen.
    BabyMonitorScreen* startCameraFromRoles() {
        auto* pairing = chooseCameraRole();
        if (!pairing) return nullptr;
        auto* start = pairing->findChild<QPushButton*>(QStringLiteral("mainButton"));
        if (!start || !start->isEnabled()) return nullptr;
        QTest::mouseClick(start, Qt::LeftButton);
        return waitForTop<BabyMonitorScreen>();
    }

    WebRtcController& station() { return *app->session().babyController(); }

    // A viewer on another device joins the camera's room.
    WebRtcController& joinViewer() {
        ControllerServices services{clock, context.settings(), context.eventLog(), media};
        services.isMobile = [] { return false; };
        viewers.push_back(
            std::make_unique<WebRtcController>(std::move(services), DeviceRole::parent));
        auto& viewer = *viewers.back();
        runTask(viewer.startSession(station().pin()));
        return viewer;
    }

    // The camera's connection to `viewer`, once the viewer's answer is applied; null if never.
    FakePeerConnection* cameraLinkTo(WebRtcController& viewer) {
        rtc::PeerConnection* pc = nullptr;
        waitUntil([&] {
            auto link = station().peer(ControllerTestAccess::signaling(viewer).peerId());
            pc = link && link->remoteDescriptionSet() ? link->pc() : nullptr;
            return pc != nullptr;
        });
        return static_cast<FakePeerConnection*>(pc);
    }

    template <typename W = QWidget>
    static W* child(QWidget* screen, const char* name) {
        return screen->findChild<W*>(QLatin1String(name));
    }

    std::vector<std::unique_ptr<WebRtcController>> viewers;
};

// A viewer darkens the nursery's screen or turns it into a night light; the camera's "Show camera"
// brings the picture back and tells the viewers. Only viewers whose link reached ICE connected
// count.
TEST_F(CameraScreenTest, ViewersDisplayModesDriveTheCameraScreenAndShowCameraTellsThemBack) {
    open(lookupAppLocalizations(u"en"));
    // A tall phone: its corners lie beyond the night light's rim.
    app->resize(480, 900);
    auto* screen = startCameraFromRoles();
    ASSERT_TRUE(screen) << "error: "
                        << (top<PairingScreen>()
                                ? top<PairingScreen>()->errorMessage().toStdString()
                                : "");
    EXPECT_EQ(app->navigator().depth(), 2) << "the camera's screen replaces the pairing screen";
    EXPECT_EQ(screen->currentLayout(), BabyMonitorScreen::Layout::portrait);
    ASSERT_TRUE(station().pin());
    EXPECT_EQ(child<QPushButton>(screen, "pinButton")->text(), *station().pin());
    EXPECT_EQ(child<QLabel>(screen, "viewerCount")->text(), QStringLiteral("Viewers: 0"));
    EXPECT_EQ(child<QLabel>(screen, "alertLine")->text(),
              QStringLiteral("Monitoring sound & motion\u2026"));

    auto& watching = joinViewer();
    auto& arriving = joinViewer();
    auto* watchingLink = cameraLinkTo(watching);
    ASSERT_TRUE(watchingLink && cameraLinkTo(arriving));
    watchingLink->setIce(rtc::IceConnectionState::Connected);
    EXPECT_TRUE(waitUntil([&] {
        return child<QLabel>(screen, "viewerCount")->text() == QStringLiteral("Viewers: 1");
    })) << child<QLabel>(screen, "viewerCount")->text().toStdString()
        << ": the second viewer is still connecting";

    // Dark screen: plain black over everything.
    runTask(watching.setDisplayMode(BabyDisplayMode::black));
    ASSERT_TRUE(
        waitUntil([&] { return screen->currentLayout() == BabyMonitorScreen::Layout::overlay; }));
    auto* overlay = child<BabyDisplayOverlay>(screen, "babyDisplayOverlay");
    ASSERT_TRUE(overlay && overlay->isVisible());
    EXPECT_EQ(overlay->mode(), BabyDisplayMode::black);
    EXPECT_FALSE(child<QPushButton>(screen, "pinButton"))
        << "the overlay hides the PIN and the controls";
    EXPECT_FALSE(child<QLabel>(overlay, "nightLightLabel")->isVisible());
    const QImage dark = overlay->grab().toImage();
    EXPECT_EQ(dark.pixelColor(dark.width() / 2, dark.height() / 2), QColor(Qt::black));
    EXPECT_EQ(dark.pixelColor(5, dark.height() - 5), QColor(Qt::black));

    // Night light: the warm glow, lightest above the middle, almost black beyond its rim.
    runTask(watching.setDisplayMode(BabyDisplayMode::nightLight));
    ASSERT_TRUE(waitUntil([&] {
        auto* o = child<BabyDisplayOverlay>(screen, "babyDisplayOverlay");
        return o && o->mode() == BabyDisplayMode::nightLight;
    }));
    overlay = child<BabyDisplayOverlay>(screen, "babyDisplayOverlay");
    auto* label = child<QLabel>(overlay, "nightLightLabel");
    ASSERT_TRUE(label && label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("Night light"));
    EXPECT_GT(label->y(), overlay->height() * 3 / 4) << "near the bottom";
    const QImage glow = overlay->grab().toImage();
    const double w = glow.width(), h = glow.height();
    const double radius = 1.05 * std::min(w, h);
    const QPointF centre(w / 2, h / 2 - 0.075 * h);
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3;
    };
    struct Stop {
        double at;
        QColor colour;
    };
    for (const Stop& s : {Stop{0.0, QColor(0xFF, 0xCC, 0x80)}, Stop{0.35, QColor(0xE8, 0xA0, 0x4A)},
                          Stop{0.7, QColor(0x5D, 0x40, 0x37)}}) {
        // Straight down from the centre, where nothing is drawn over the glow.
        const QPoint p(int(centre.x()) + 1, int(centre.y() + s.at * radius));
        EXPECT_TRUE(near(glow.pixelColor(p), s.colour))
            << "stop " << s.at << ": " << glow.pixelColor(p).name().toStdString() << " at " << p.x()
            << "," << p.y();
    }
    EXPECT_EQ(glow.pixelColor(0, glow.height() - 1), QColor(0x1A, 0x12, 0x0E))
        << "the last colour beyond the rim";

    // "Show camera" on the camera: the normal layout again, and the viewers are told.
    QTest::mouseClick(child<QToolButton>(overlay, "showCameraButton"), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return screen->currentLayout() == BabyMonitorScreen::Layout::portrait; }));
    EXPECT_EQ(station().displayMode(), BabyDisplayMode::normal);
    EXPECT_TRUE(waitUntil([&] { return watching.displayMode() == BabyDisplayMode::normal; }))
        << "the viewer's screen-mode control would still show as lit";
    EXPECT_TRUE(child<QPushButton>(screen, "pinButton")->isVisible());

    // Hang-up ends the session and returns to the first screen; the viewers see the camera go.
    QTest::mouseClick(child<QToolButton>(screen, "hangUpButton"), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return app->navigator().depth() == 1 && top<RoleSelectionScreen>(); }));
    EXPECT_FALSE(app->session().babyController());
    EXPECT_TRUE(waitUntil([&] { return ControllerTestAccess::peers(watching).empty(); }))
        << "the viewer got the camera's hang-up";
}

// The camera's own screen-mode button opens the chooser; the choice changes the screen and is
// sent to the viewers.
TEST_F(CameraScreenTest, TheScreenModeChooserOnTheCameraTellsTheViewers) {
    open(lookupAppLocalizations(u"en"));
    auto* screen = startCameraFromRoles();
    ASSERT_TRUE(screen);
    auto& viewer = joinViewer();
    ASSERT_TRUE(cameraLinkTo(viewer));

    QTest::mouseClick(child<QToolButton>(screen, "screenModeButton"), Qt::LeftButton);
    auto* sheet = waitForWindow(QStringLiteral("screenModeSheet"));
    ASSERT_TRUE(sheet) << "the chooser opens";
    auto* nightLight = sheet->findChild<QAbstractButton*>(QStringLiteral("mode_nightLight"));
    ASSERT_TRUE(nightLight);
    QTest::mouseClick(nightLight, Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return screen->currentLayout() == BabyMonitorScreen::Layout::overlay; }));
    EXPECT_EQ(child<BabyDisplayOverlay>(screen, "babyDisplayOverlay")->mode(),
              BabyDisplayMode::nightLight);
    EXPECT_TRUE(waitUntil([&] { return viewer.displayMode() == BabyDisplayMode::nightLight; }))
        << "the viewers' screen-mode control shows as lit";
}

// Until the camera has its PIN the screen shows "------" and a tap copies nothing; then the PIN
// shows, and a tap copies it and says so in the app's language.
TEST_F(CameraScreenTest, ThePinShowsDashesUntilKnownAndATapCopiesIt) {
    const std::pair<const AppLocalizations*, QString> cases[] = {
        {&lookupAppLocalizations(u"en"), QStringLiteral("PIN copied")},
        {&lookupAppLocalizations(u"sk"), QStringLiteral("PIN skopírovaný")},
    };
    for (const auto& [l10n, copiedText] : cases) {
        SCOPED_TRACE(l10n->localeName().toStdString());
        open(*l10n);
        ASSERT_TRUE(chooseCameraRole());
        // The camera's controller exists, its session has not started: no PIN yet.
        auto* screen = new BabyMonitorScreen(*app);
        app->navigator().push(screen);
        auto* pin = child<QPushButton>(screen, "pinButton");
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->text(), QStringLiteral("------"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(pin, Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        EXPECT_FALSE(app->snackBar().isVisible());

        runTask(app->session().startAsBaby());
        ASSERT_TRUE(station().pin());
        const QString known = *station().pin();
        ASSERT_TRUE(
            waitUntil([&] { return child<QPushButton>(screen, "pinButton")->text() == known; }));
        QTest::mouseClick(child<QPushButton>(screen, "pinButton"), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), known);
        EXPECT_TRUE(app->snackBar().isVisible());
        EXPECT_EQ(app->snackBar().text(), copiedText);
        runTask(app->session().endSession());
        app.reset();
    }
}

// A loud nursery shows on the camera's alert line in red until the alert ends.
TEST_F(CameraScreenTest, ALoudNurseryShowsOnTheAlertLineInRedUntilItEnds) {
    open(lookupAppLocalizations(u"sk"));
    auto* screen = startCameraFromRoles();
    ASSERT_TRUE(screen);
    auto& viewer = joinViewer();
    auto* link = cameraLinkTo(viewer);
    ASSERT_TRUE(link);
    link->setIce(rtc::IceConnectionState::Connected);
    ASSERT_TRUE(waitUntil([&] { return station().status() == MonitorStatus::connected; }));

    // The camera's microphone as its capture measures it; the clock moves in poll-sized steps.
    auto micLevel = [&](double level) {
        ASSERT_TRUE(station().localStream());
        setCaptureLevel(*station().localStream(), level);
    };
    auto run = [&](qint64 ms) {
        for (qint64 t = 0; t < ms; t += WebRtcController::kLevelPollMs) {
            clock.advance(WebRtcController::kLevelPollMs);
            QCoreApplication::processEvents();
        }
    };
    // Whether the line is drawn in red letters.
    auto redLetters = [&] {
        const QImage shown = child<QLabel>(screen, "alertLine")->grab().toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 110 && c.blue() < 110) return true;
            }
        return false;
    };
    auto lineText = [&] { return child<QLabel>(screen, "alertLine")->text(); };
    EXPECT_EQ(lineText(), QStringLiteral("Sledujem zvuk a pohyb\u2026"));
    EXPECT_FALSE(redLetters());

    micLevel(0.3);
    run(1'250);
    ASSERT_TRUE(waitUntil([&] { return lineText() == QStringLiteral("Detegovaný hlasný zvuk"); }))
        << lineText().toStdString();
    EXPECT_TRUE(redLetters());

    micLevel(0.01);
    run(WebRtcController::kAlertContinueMs + 1'000);
    ASSERT_TRUE(waitUntil([&] {
        return lineText() == QStringLiteral("Sledujem zvuk a pohyb\u2026");
    })) << lineText().toStdString();
    EXPECT_FALSE(redLetters());
}

// Portrait and sideways, phone and tablet: a phone turned sideways is immersive at once; a tablet
// keeps its chrome until full screen is asked for, and leaving full screen gives the chrome back.
TEST_F(CameraScreenTest, TheLayoutFollowsTheDeviceAndItsOrientation) {
    using L = BabyMonitorScreen::Layout;
    struct Case {
        const char* what;
        QSize window;
        L layout;
    };
    const Case cases[] = {
        {"phone, portrait", {480, 800}, L::portrait},
        {"phone, sideways", {800, 480}, L::immersive},
        {"tablet, portrait", {800, 1280}, L::portrait},
        {"tablet, sideways", {1280, 800}, L::tabletLandscape},
    };
    open(lookupAppLocalizations(u"en"));
    auto* screen = startCameraFromRoles();
    ASSERT_TRUE(screen);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->resize(c.window);
        EXPECT_TRUE(waitUntil([&] { return screen->currentLayout() == c.layout; }))
            << "layout " << static_cast<int>(screen->currentLayout());
    }
    // Immersive has the exit button and no alert line; the chrome has the full-screen button.
    EXPECT_TRUE(child<QToolButton>(screen, "fullscreenButton"));
    QTest::mouseClick(child<QToolButton>(screen, "fullscreenButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return screen->currentLayout() == L::immersive; }));
    EXPECT_TRUE(screen->fullscreen());
    EXPECT_FALSE(child<QLabel>(screen, "alertLine"));
    EXPECT_EQ(child<QPushButton>(screen, "pinButton")->text(), *station().pin());
    QTest::mouseClick(child<QToolButton>(screen, "exitFullscreenButton"), Qt::LeftButton);
    EXPECT_FALSE(screen->fullscreen());
    app->resize(1280, 800);
    EXPECT_TRUE(waitUntil([&] { return screen->currentLayout() == L::tabletLandscape; }));
}

// The lens button switches the camera; the front camera's picture is shown mirrored, as in a
// mirror, and the viewers are told which lens is on.
TEST_F(CameraScreenTest, TheLensButtonSwitchesTheCameraAndMirrorsItsOwnPicture) {
    open(lookupAppLocalizations(u"en"));
    auto* screen = startCameraFromRoles();
    ASSERT_TRUE(screen);
    auto* track = media.lastVideoTrack();
    ASSERT_TRUE(track);
    QImage frame(320, 180, QImage::Format_RGBX8888);
    frame.fill(Qt::blue);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 160; ++x) frame.setPixelColor(x, y, Qt::red);
    // The left edge of the picture, in the middle of its height.
    auto leftEdge = [&] {
        auto* video = child<MonitorVideo>(screen, "monitorVideo");
        const QImage shown = video->grab().toImage();
        return shown.pixelColor(20, shown.height() / 2);
    };
    track->pushFrame(frame);
    ASSERT_TRUE(
        waitUntil([&] { return child<MonitorVideo>(screen, "monitorVideo")->showingVideo(); }));
    EXPECT_EQ(leftEdge(), QColor(Qt::red));

    QTest::mouseClick(child<QToolButton>(screen, "lensButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return station().frontCamera(); }));
    EXPECT_EQ(track->lensSwitches, 1);
    track->pushFrame(frame);
    ASSERT_TRUE(waitUntil([&] {
        auto* video = child<MonitorVideo>(screen, "monitorVideo");
        return video && video->showingVideo() && leftEdge() == QColor(Qt::blue);
    })) << "the front camera's picture is mirrored";
}

// A camera whose capture device is lost says so over its picture while it tries the device
// again, and the note goes once the picture is back.
TEST_F(CameraScreenTest, ALostCaptureShowsOverThePictureUntilTheCameraIsBack) {
    open(lookupAppLocalizations(u"en"));
    auto* screen = startCameraFromRoles();
    ASSERT_TRUE(screen);
    auto* note = child<QLabel>(screen, "captureLost");
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isVisible());

    media.lastVideoTrack()->fail(QStringLiteral("device lost"));
    ASSERT_TRUE(waitUntil([&] { return note->isVisible(); }));
    EXPECT_EQ(note->text(), QStringLiteral("Camera unavailable \u2014 trying again\u2026"));

    clock.advance(WebRtcController::kCaptureRetryMs);
    EXPECT_TRUE(waitUntil([&] { return !station().captureLost() && !note->isVisible(); }))
        << "the reopened camera clears the note";
}

// A viewer records the camera on its own computer: the camera keeps the room's books, and its
// screen shows the recording's time moving on every second.
TEST_F(CameraScreenTest, TheBadgeCountsTheSecondsOfAViewersRecording) {
    open(lookupAppLocalizations(u"en"));
    auto* screen = startCameraFromRoles();
    ASSERT_TRUE(screen);
    auto& viewer = joinViewer();
    ASSERT_TRUE(cameraLinkTo(viewer));
    auto* badge = child<RecordingBadge>(screen, "recordingBadge");
    ASSERT_TRUE(badge);
    EXPECT_FALSE(badge->isVisible());

    // What a viewer sends when its own recording of the camera has started.
    SignalingMessage started;
    started.type = PeerSignalType::recordingParentLocal;
    started.roomId = station().pin().value_or(QString());
    started.fromRole = QStringLiteral("parent");
    started.fromPeerId = ControllerTestAccess::signaling(viewer).peerId();
    started.payload = Json{{"active", true}, {"quality", "low"}, {"sink", "parentLocal"}};
    runTask(ControllerTestAccess::onSignal(station(), started));
    ASSERT_TRUE(waitUntil([&] { return badge->isVisible(); }));
    EXPECT_EQ(badge->text(), QStringLiteral("REC 00:00"));

    for (int second = 1; second <= 5; ++second) {
        clock.advance(1000);
        const QString shown = QStringLiteral("REC 00:0%1").arg(second);
        EXPECT_TRUE(waitUntil([&] { return badge->text() == shown; })) << badge->text().toStdString();
    }
}

}  // namespace
}  // namespace orvanta::test
