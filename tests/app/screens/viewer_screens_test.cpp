// The viewer's window driven as a user drives it: role cards, the PIN field, the monitor's panes
// and hang-up, against the real signaling server on a loopback port and the scripted WebRTC layer.

#include "app/screens/viewer_fixture.h"

#include "l10n/app_localizations.h"

#include <QTest>

namespace orvanta::test {
namespace {

// What the user types into the PIN field, what it keeps, and what pressing the button says.
TEST_F(ViewerScreensTest, ThePinFieldTakesSixDigitsAndAShortPinIsRefusedBeforeAnyConnection) {
    struct Case {
        const AppLocalizations& l10n;
        QString pairingTitle;
        QString lengthError;
    };
    const Case cases[] = {
        {lookupAppLocalizations(u"en"), QStringLiteral("Connect with PIN"),
         QStringLiteral("PIN must be 6 digits.")},
        {lookupAppLocalizations(u"sk"), QStringLiteral("Pripojenie PIN-om"),
         QStringLiteral("PIN musí mať 6 číslic.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.l10n.localeName().toStdString());
        open(c.l10n);
        ASSERT_TRUE(top<RoleSelectionScreen>());
        // A computer without a capture device cannot be the camera: its card says so, shut.
        auto* cameraCard =
            top<RoleSelectionScreen>()->findChild<QPushButton*>(QStringLiteral("role_baby"));
        ASSERT_TRUE(cameraCard);
        EXPECT_FALSE(cameraCard->isEnabled());

        auto* pairing = openPairing();
        ASSERT_TRUE(pairing);
        EXPECT_EQ(pairing->findChild<QLabel*>(QStringLiteral("title"))->text(), c.pairingTitle);
        auto* pin = pairing->findChild<QLineEdit*>(QStringLiteral("pinField"));
        auto* button = pairing->findChild<QPushButton*>(QStringLiteral("mainButton"));
        ASSERT_TRUE(pin && button);

        QTest::keyClicks(pin, QStringLiteral("12a3-45"));
        EXPECT_EQ(pin->text(), QStringLiteral("12345")) << "letters and signs are refused";
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !pairing->busy(); }));
        EXPECT_EQ(pairing->errorMessage(), c.lengthError);
        EXPECT_TRUE(app->session().parentControllers().empty()) << "a short PIN never reaches the server";
        EXPECT_EQ(top<PairingScreen>(), pairing) << "an error keeps the screen";

        QTest::keyClicks(pin, QStringLiteral("67"));
        EXPECT_EQ(pin->text(), QStringLiteral("123456")) << "a seventh digit is refused";
        app.reset();
    }
}

TEST_F(ViewerScreensTest, PairingByPinShowsTheCamerasPictureAndHangingUpReturnsToTheRoles) {
    const QString cameraPin = startCamera();
    ASSERT_EQ(cameraPin.size(), 6);
    open(lookupAppLocalizations(u"en"));

    auto* pairing = openPairing();
    ASSERT_TRUE(pairing);
    submitPin(pairing, cameraPin, QStringLiteral("  Nursery "));

    auto* monitor = waitForTop<ParentMonitorScreen>();
    ASSERT_TRUE(monitor) << "error: " << (top<PairingScreen>() ? top<PairingScreen>()->errorMessage().toStdString() : "");
    EXPECT_EQ(app->navigator().depth(), 2) << "the monitor replaces the pairing screen";
    EXPECT_EQ(context.lastRoom().pin(), cameraPin);
    EXPECT_EQ(context.lastRoom().label(), QStringLiteral("Nursery"));

    // The camera offers, the viewer answers; then the picture arrives on the viewer's link.
    auto* viewer = app->session().parentControllers().front();
    auto* pc = answeredLink(*viewer);
    ASSERT_TRUE(pc) << "the viewer never got the camera's offer";
    auto video = std::make_shared<FakeTrack>(QStringLiteral("remote-video"), rtc::MediaStreamTrack::Kind::Video);
    auto stream = std::make_shared<rtc::MediaStream>(QStringLiteral("remote"));
    stream->addTrack(video);
    Q_EMIT pc->track(rtc::TrackEvent{nullptr, video, {stream}});
    pc->setIce(rtc::IceConnectionState::Connected);

    ASSERT_EQ(monitor->grid().panes().size(), 1u);
    auto* pane = monitor->grid().panes().front();
    EXPECT_TRUE(monitor->findChild<ConnectionStatusChip*>(QStringLiteral("statusChip"))
                    ->text()
                    .startsWith(QStringLiteral("Connected")));
    EXPECT_FALSE(pane->findChild<ConnectionStatusChip*>()) << "a single pane leaves the status to the status row";
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("nameTag"))->text(), QStringLiteral("Nursery"));
    EXPECT_FALSE(pane->findChild<QToolButton*>(QStringLiteral("paneRemoveButton"))) << "a single pane";

    // A wide frame in a tall pane: the middle of the picture covers the pane, its edges cut off.
    QImage frame(320, 90, QImage::Format_RGBX8888);
    frame.fill(Qt::blue);
    for (int x = 110; x < 210; ++x)
        for (int y = 0; y < 90; ++y) frame.setPixelColor(x, y, Qt::magenta);
    video->pushFrame(frame);
    ASSERT_TRUE(waitUntil([&] { return viewer->remoteRenderer().framesRendered() > 0; }));
    const QImage shown = pane->grab().toImage();
    const QPoint middle(shown.width() / 2, shown.height() / 2);
    EXPECT_EQ(shown.pixelColor(middle), QColor(Qt::magenta));
    EXPECT_EQ(shown.pixelColor(2, shown.height() / 2), QColor(Qt::magenta))
        << "the picture is cropped to fill the pane, not fitted inside it";

    // The same camera cannot be added twice.
    QTest::mouseClick(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton")), Qt::LeftButton);
    auto* adding = waitForTop<PairingScreen>();
    ASSERT_TRUE(adding && adding->addingCamera());
    EXPECT_EQ(adding->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Add another camera"));
    QTest::keyClicks(adding->findChild<QLineEdit*>(QStringLiteral("pinField")), cameraPin);
    QTest::mouseClick(adding->findChild<QPushButton*>(QStringLiteral("mainButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !adding->busy(); }));
    EXPECT_EQ(adding->errorMessage(), QStringLiteral("This camera is already connected. Enter a different PIN."));
    QTest::mouseClick(adding->findChild<QToolButton*>(QStringLiteral("backButton")), Qt::LeftButton);
    ASSERT_EQ(waitForTop<ParentMonitorScreen>(), monitor);

    QTest::mouseClick(monitor->findChild<QToolButton*>(QStringLiteral("hangUpButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app->navigator().depth() == 1 && top<RoleSelectionScreen>(); }));
    EXPECT_TRUE(app->session().parentControllers().empty());
    EXPECT_TRUE(waitUntil([&] { return camera->peers().empty(); })) << "the camera saw the viewer hang up";
}

// An armed desktop viewer that pairs in the window hears its camera's cry as a desktop
// notification too.
TEST_F(ViewerScreensTest, AnArmedWindowShowsTheCamerasAlertAsADesktopNotification) {
    const QString cameraPin = startCamera();
    ASSERT_EQ(cameraPin.size(), 6);
    open(lookupAppLocalizations(u"en"));
    auto* pairing = openPairing();
    ASSERT_TRUE(pairing);
    submitPin(pairing, cameraPin, QStringLiteral("Nursery"));
    ASSERT_TRUE(waitForTop<ParentMonitorScreen>());
    auto* viewer = app->session().parentControllers().front();
    auto* link = answeredLink(*viewer);
    ASSERT_TRUE(link);
    link->setIce(rtc::IceConnectionState::Connected);
    ASSERT_TRUE(waitUntil([&] { return viewer->status() == MonitorStatus::connected; }));
    context.securityMode().applyServerArmed(true);

    SignalingMessage cry;
    cry.type = PeerSignalType::cryAlert;
    cry.roomId = cameraPin;
    cry.fromRole = QStringLiteral("baby");
    cry.payload = Json{{"active", true}, {"reason", "sound"}};
    runTask(camera->signaling().send(cry));
    ASSERT_TRUE(waitUntil([&] { return !notifier.shown.empty(); }));
    EXPECT_EQ(notifier.shown, (std::vector<QString>{QStringLiteral("Loud sound detected | Nursery")}));
}

// A PIN given at start (the desktop program's --pin) pairs at once: the window shows the monitor
// with the camera, and the room is remembered as if typed.
TEST_F(ViewerScreensTest, APinGivenAtStartOpensTheMonitorOnThatCamera) {
    const QString cameraPin = startCamera();
    ASSERT_EQ(cameraPin.size(), 6);
    open(lookupAppLocalizations(u"en"));
    app->pairAtStart(cameraPin);
    auto* monitor = waitForTop<ParentMonitorScreen>();
    ASSERT_TRUE(monitor) << "error: " << (top<PairingScreen>() ? top<PairingScreen>()->errorMessage().toStdString() : "");
    ASSERT_EQ(app->session().parentControllers().size(), 1u);
    EXPECT_EQ(app->session().parentControllers().front()->pin(), cameraPin);
    EXPECT_EQ(context.lastRoom().pin(), cameraPin);
    EXPECT_TRUE(answeredLink(*app->session().parentControllers().front())) << "the camera's offer was answered";
}

TEST_F(ViewerScreensTest, TheGridArrangesUpToFourCamerasAndRemovesOne) {
    open(lookupAppLocalizations(u"en"));
    auto& session = app->session();
    // Rooms without a camera: the links wait, their panes show the PIN.
    for (const char* pin : {"111111", "222222", "333333"}) runTask(session.addParentCam(QString::fromLatin1(pin)));
    auto* monitor = new ParentMonitorScreen(*app);
    app->navigator().push(monitor);
    auto& grid = monitor->grid();
    ASSERT_TRUE(waitUntil([&] { return grid.panes().size() == 3 && grid.panes()[2]->width() > 0; }));

    // Two on top, the third across the whole bottom row.
    const auto& panes = grid.panes();
    EXPECT_EQ(panes[0]->y(), panes[1]->y());
    EXPECT_GT(panes[2]->y(), panes[0]->y());
    EXPECT_EQ(panes[2]->width(), grid.width());
    EXPECT_LT(panes[0]->width(), grid.width() / 2 + 1);
    for (auto* pane : panes) EXPECT_TRUE(pane->findChild<QToolButton*>(QStringLiteral("paneRemoveButton")));
    EXPECT_TRUE(panes[0]->findChild<QToolButton*>(QStringLiteral("paneAddButton")));
    EXPECT_FALSE(panes[1]->findChild<QToolButton*>(QStringLiteral("paneAddButton")));
    EXPECT_EQ(panes[1]->findChild<QLabel*>(QStringLiteral("nameTag"))->text(), QStringLiteral("Camera 2"));
    const QImage waiting = panes[1]->video().grab().toImage();
    bool lettering = false;
    for (int y = 0; y < waiting.height() && !lettering; ++y)
        for (int x = 0; x < waiting.width() && !lettering; ++x) lettering = waiting.pixelColor(x, y).lightness() > 128;
    EXPECT_TRUE(lettering) << "the waiting text, not a black pane";

    runTask(session.addParentCam(QStringLiteral("444444")));
    ASSERT_TRUE(waitUntil([&] { return grid.panes().size() == 4; }));
    EXPECT_FALSE(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton"))->isEnabled());
    for (auto* pane : grid.panes()) EXPECT_FALSE(pane->findChild<QToolButton*>(QStringLiteral("paneAddButton")));

    // Removing the second camera: the others move up and take their new numbers.
    QTest::mouseClick(grid.panes()[1]->findChild<QToolButton*>(QStringLiteral("paneRemoveButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return grid.panes().size() == 3; }));
    EXPECT_FALSE(session.hasParentCamWithPin(QStringLiteral("222222")));
    EXPECT_EQ(grid.panes()[1]->findChild<QLabel*>(QStringLiteral("nameTag"))->text(), QStringLiteral("Camera 2"));
    EXPECT_EQ(*grid.panes()[1]->camera().pin(), QStringLiteral("333333"));
    EXPECT_TRUE(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton"))->isEnabled());
}

TEST_F(ViewerScreensTest, TheSavedRoomRowRejoinsOrIsForgotten) {
    runTask(context.lastRoom().save(std::nullopt, QStringLiteral("482913")));
    open(lookupAppLocalizations(u"sk"));
    auto* pairing = openPairing();
    ASSERT_TRUE(pairing);
    auto* rejoin = pairing->findChild<QPushButton*>(QStringLiteral("rejoinButton"));
    ASSERT_TRUE(rejoin);
    // No label: the default name of camera 1; the PIN's last two digits and the saving time in
    // U.S. English whatever the language.
    EXPECT_TRUE(rejoin->text().startsWith(QStringLiteral("Znova pripojiť Kamera 1\nPIN končí 13 · uložené ")))
        << rejoin->text().toStdString();

    QTest::mouseClick(pairing->findChild<QPushButton*>(QStringLiteral("forgetButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !context.lastRoom().pin(); }));
    EXPECT_FALSE(pairing->findChild<QPushButton*>(QStringLiteral("rejoinButton")));
    EXPECT_FALSE(pairing->findChild<QWidget*>(QStringLiteral("savedRoom"))->isVisible());
}

TEST_F(ViewerScreensTest, APhoneWhoseCaptureIsRefusedStaysOnTheRolesWithTheReason) {
    AppPlatform::setMobile(true);
    media.failCapture = true;
    open(lookupAppLocalizations(u"en"));
    auto* roles = top<RoleSelectionScreen>();
    auto* cameraCard = roles->findChild<QPushButton*>(QStringLiteral("role_baby"));
    ASSERT_TRUE(cameraCard) << "a phone offers the camera role";
    QTest::mouseClick(cameraCard, Qt::LeftButton);
    auto& snack = app->snackBar();
    ASSERT_TRUE(waitUntil([&] { return snack.isVisible(); }));
    EXPECT_EQ(snack.text(), QStringLiteral("Camera / microphone access is required."));
    EXPECT_EQ(top<RoleSelectionScreen>(), roles);
    clock.advance(SnackBar::kShowMs);
    EXPECT_FALSE(snack.isVisible()) << "the message goes by itself";
}

TEST_F(ViewerScreensTest, TheShellBlendsThemesAndSpeaksTheToolkitsTextsInTheAppsLanguage) {
    open(lookupAppLocalizations(u"sk"));
    const QColor from = app->palette().color(QPalette::Window);
    ASSERT_NE(from, AppTheme::dark().palette.color(QPalette::Window));
    QSignalSpy done(app.get(), &OrvantaApp::themeChanged);
    app->setTheme(AppTheme::dark());
    EXPECT_EQ(app->palette().color(QPalette::Window), from) << "the change is animated, not immediate";
    ASSERT_TRUE(done.wait(2000));
    EXPECT_EQ(app->palette().color(QPalette::Window), AppTheme::dark().palette.color(QPalette::Window));

    if (app->toolkitTranslation().isEmpty()) GTEST_SKIP() << "the toolkit's Slovak texts are not installed";
    // The text fields' own context menu.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Kopírovať"));
    app.reset();
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"))
        << "the root takes its translation with it";
}

}  // namespace
}  // namespace orvanta::test
