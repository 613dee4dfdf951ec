// The viewer's window driven as a user drives it: role cards, the PIN field, the monitor's panes
// and hang-up, against the real signaling server on a loopback port and the scripted WebRTC layer.

#include "app/screens/viewer_fixture.h"

#include "l10n/app_localizations.h"
#include "screens/fullscreen_monitor.h"
#include "services/security/event_log_service.h"

#include <QTest>

namespace orvanta::test {
namespace {

// What the user types into the PIN field, what it keeps, and what pressing the button says.
TEST_F(ViewerScreensTest, ThePinFieldTakesSixDigitsAndAShortPinIsRefusedBeforeAnyConnection) {
    // The expected texts are written out here instead of being read from l10n, so a changed
    // translation fails the test and is not simply compared with itself.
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
        // A new window is opened for this language; app.reset() at the end of the round takes it
        // down, so the next round starts on the role cards again and not on a leftover pairing
        // screen.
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

        // Keys go in one at a time, as from a keyboard, so the field's filter sees them singly.
        // From "12a3-45" the a and the dash drop out and 12345 stays, one digit short of a PIN.
        QTest::keyClicks(pin, QStringLiteral("12a3-45"));
        EXPECT_EQ(pin->text(), QStringLiteral("12345")) << "letters and signs are refused";
        QTest::mouseClick(button, Qt::LeftButton);
        // The submission has to finish before its outcome is read; while busy() holds,
        // errorMessage() is not yet the final answer.
        ASSERT_TRUE(waitUntil([&] { return !pairing->busy(); }));
        EXPECT_EQ(pairing->errorMessage(), c.lengthError);
        EXPECT_TRUE(app->session().parentControllers().empty()) << "a short PIN never reaches the server";
        EXPECT_EQ(top<PairingScreen>(), pairing) << "an error keeps the screen";

        // The refused submission left 12345 in the field, so the 6 completes the PIN and the 7 is
        // the one too many.
        QTest::keyClicks(pin, QStringLiteral("67"));
        EXPECT_EQ(pin->text(), QStringLiteral("123456")) << "a seventh digit is refused";
        app.reset();
    }
}

// One long walk in which later steps lean on earlier ones: the monitor and viewer pointers taken
// after pairing serve until the hang-up. An ASSERT guards whatever the following lines dereference
// or build on; an EXPECT lets the walk go on.
TEST_F(ViewerScreensTest, PairingByPinShowsTheCamerasPictureAndHangingUpReturnsToTheRoles) {
    // The camera must be in its room before the viewer joins, because its PIN is what gets typed
    // below and its offer is what the viewer answers.
    const QString cameraPin = startCamera();
    ASSERT_EQ(cameraPin.size(), 6);
    open(lookupAppLocalizations(u"en"));

    auto* pairing = openPairing();
    ASSERT_TRUE(pairing);
    // The spaces around the name are deliberate: the remembered label must come out as plain
    // "Nursery", so pairing has to trim what was typed.
    submitPin(pairing, cameraPin, QStringLiteral("  Nursery "));

    auto* monitor = waitForTop<ParentMonitorScreen>();
    // If the monitor never came, the pairing screen is probably still on top and its error
    // explains why. top() yields null for a screen of another type, hence the check before asking.
    ASSERT_TRUE(monitor) << "error: " << (top<PairingScreen>() ? top<PairingScreen>()->errorMessage().toStdString() : "");
    // Roles plus monitor make 2. A monitor pushed over the pairing screen would make 3, and
    // leaving it would lead back to a PIN that is already used.
    EXPECT_EQ(app->navigator().depth(), 2) << "the monitor replaces the pairing screen";
    const auto* remembered = context.rememberedCameras().find(cameraPin);
    ASSERT_TRUE(remembered) << "the camera is remembered for the next start";
    EXPECT_EQ(remembered->label, QStringLiteral("Nursery"));

    // The camera offers, the viewer answers; then the picture arrives on the viewer's link.
    auto* viewer = app->session().parentControllers().front();
    // Null means that the offer and answer were not completed. The link is the viewer's scripted
    // peer connection, through which the test plays the remote side from here on.
    auto* pc = answeredLink(*viewer);
    ASSERT_TRUE(pc) << "the viewer never got the camera's offer";
    // The test keeps its own reference to the track, so that a frame can be pushed into it later,
    // after the viewer has taken it over from the event.
    auto video = std::make_shared<FakeTrack>(QStringLiteral("remote-video"), rtc::MediaStreamTrack::Kind::Video);
    auto stream = std::make_shared<rtc::MediaStream>(QStringLiteral("remote"));
    stream->addTrack(video);
    Q_EMIT pc->track(rtc::TrackEvent{nullptr, video, {stream}});
    pc->setIce(rtc::IceConnectionState::Connected);

    ASSERT_EQ(monitor->grid().panes().size(), 1u);
    auto* pane = monitor->grid().panes().front();
    // The start of the text is compared and no more, so the chip may add details after "Connected"
    // without breaking this.
    EXPECT_TRUE(monitor->findChild<ConnectionStatusChip*>(QStringLiteral("statusChip"))
                    ->text()
                    .startsWith(QStringLiteral("Connected")));
    EXPECT_FALSE(pane->findChild<ConnectionStatusChip*>()) << "a single pane leaves the status to the status row";
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("nameTag"))->text(), QStringLiteral("Nursery"));
    EXPECT_FALSE(pane->findChild<QToolButton*>(QStringLiteral("paneRemoveButton"))) << "a single pane";

    // A wide frame in a tall pane: the middle of the picture covers the pane, its edges cut off.
    QImage frame(320, 90, QImage::Format_RGBX8888);
    frame.fill(Qt::blue);
    // The band covers columns 110 to 209 around the centre, 160. Filling the pane scales the 90
    // rows to its height, so a pane no wider than tall shows at most 90 columns, 115 to 205, all
    // magenta. If the picture were fitted inside instead, all 320 columns would show and the left
    // edge would be blue.
    for (int x = 110; x < 210; ++x)
        for (int y = 0; y < 90; ++y) frame.setPixelColor(x, y, Qt::magenta);
    video->pushFrame(frame);
    // The frame has to reach the renderer before the pane is grabbed, or the picture examined
    // below could be the one from before it.
    ASSERT_TRUE(waitUntil([&] { return viewer->remoteRenderer().framesRendered() > 0; }));
    const QImage shown = pane->grab().toImage();
    // Positions are taken from the grabbed image and not from the widget, so they stay right on a
    // display with scaled pixels, where the two sizes differ.
    const QPoint middle(shown.width() / 2, shown.height() / 2);
    EXPECT_EQ(shown.pixelColor(middle), QColor(Qt::magenta));
    EXPECT_EQ(shown.pixelColor(2, shown.height() / 2), QColor(Qt::magenta))
        << "the picture is cropped to fill the pane, not fitted inside it";

    // The same camera cannot be added twice.
    QTest::mouseClick(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton")), Qt::LeftButton);
    // The same screen class serves a first pairing and a further camera; addingCamera() tells the
    // two uses apart, and the title follows it.
    auto* adding = waitForTop<PairingScreen>();
    ASSERT_TRUE(adding && adding->addingCamera());
    EXPECT_EQ(adding->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Add another camera"));
    QTest::keyClicks(adding->findChild<QLineEdit*>(QStringLiteral("pinField")), cameraPin);
    QTest::mouseClick(adding->findChild<QPushButton*>(QStringLiteral("mainButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !adding->busy(); }));
    EXPECT_EQ(adding->errorMessage(), QStringLiteral("This camera is already connected. Enter a different PIN."));
    QTest::mouseClick(adding->findChild<QToolButton*>(QStringLiteral("backButton")), Qt::LeftButton);
    // Comparing pointers shows that the monitor which lay under the pairing screen came back, not
    // a new one built in its place; the hang-up below is clicked on it.
    ASSERT_EQ(waitForTop<ParentMonitorScreen>(), monitor);

    QTest::mouseClick(monitor->findChild<QToolButton*>(QStringLiteral("hangUpButton")), Qt::LeftButton);
    // Depth and top screen are waited for together, since the return to the roles need not be
    // complete when the click returns.
    ASSERT_TRUE(waitUntil([&] { return app->navigator().depth() == 1 && top<RoleSelectionScreen>(); }));
    EXPECT_TRUE(app->session().parentControllers().empty());
    // The camera is a separate station and learns of the hang-up through the server, so its list
    // of peers empties in its own time and needs a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return ControllerTestAccess::peers(*camera).empty(); }))
        << "the camera saw the viewer hang up";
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
    // The viewer takes the link's state over in its own time, so its status is waited for before
    // the alert is sent; the alert then meets a fully connected viewer.
    ASSERT_TRUE(waitUntil([&] { return viewer->status() == MonitorStatus::connected; }));
    // Armed mode is put straight into the context the window works on, so no arming step has to be
    // played in the window.
    context.securityMode().applyServerArmed(true);

    SignalingMessage cry;
    cry.type = PeerSignalType::cryAlert;
    // The PIN doubles as the name of the room, which is how the message finds the viewer that
    // paired with it.
    cry.roomId = cameraPin;
    cry.fromRole = QStringLiteral("baby");
    cry.payload = Json{{"active", true}, {"reason", "sound"}};
    // The alert leaves through the camera's own signaling and crosses the server, so the whole way
    // to the notification is tested, not just the viewer's handler.
    runTask(ControllerTestAccess::signaling(*camera).send(cry));
    ASSERT_TRUE(waitUntil([&] { return !notifier.shown.empty(); }));
    // The whole list is compared, so a notification shown twice by now would fail too. The reason
    // "sound" gives the first half of the text and the name typed at pairing the second.
    EXPECT_EQ(notifier.shown, (std::vector<QString>{QStringLiteral("Loud sound detected | Nursery")}));
}

// A PIN given at start (the desktop program's --pin) pairs at once: the window shows the monitor
// with the camera, and the room is remembered as if typed.
TEST_F(ViewerScreensTest, APinGivenAtStartOpensTheMonitorOnThatCamera) {
    const QString cameraPin = startCamera();
    ASSERT_EQ(cameraPin.size(), 6);
    open(lookupAppLocalizations(u"en"));
    // No key is pressed in this test: the pairing screen's field and button are bypassed, yet the
    // session, the remembered list and the answered offer must look the same as after typing.
    app->pairAtStart(cameraPin);
    auto* monitor = waitForTop<ParentMonitorScreen>();
    ASSERT_TRUE(monitor) << "error: " << (top<PairingScreen>() ? top<PairingScreen>()->errorMessage().toStdString() : "");
    ASSERT_EQ(app->session().parentControllers().size(), 1u);
    EXPECT_EQ(app->session().parentControllers().front()->pin(), cameraPin);
    EXPECT_TRUE(context.rememberedCameras().find(cameraPin));
    EXPECT_TRUE(answeredLink(*app->session().parentControllers().front())) << "the camera's offer was answered";
}

// The window closed and opened again (a restart, a power cut) watches the cameras it watched,
// with nothing typed, until the user forgets the camera.
TEST_F(ViewerScreensTest, AWindowStartedAgainWatchesTheCamerasItWatchedUntilOneIsForgotten) {
    const QString cameraPin = startCamera();
    ASSERT_EQ(cameraPin.size(), 6);
    // A window of its own: the server chosen in its settings, the PINs in its keyring.
    MemoryPreferenceStore prefs;
    MemorySecretStore keyring;
    const BuildConfig config = context.settings().config();
    // Each call stands for a fresh start of the program: a new AppContext over the same two
    // stores, so whatever it knows of earlier runs it must have read from them. The stores are
    // declared before the contexts and therefore outlive them. init() is run to its end before the
    // context is handed out.
    auto start = [&] {
        auto started = std::make_unique<AppContext>(clock, [&]() -> PreferenceStore& { return prefs; }, config, &keyring);
        runTask(started->init());
        return started;
    };
    auto first = start();
    // The server is chosen in the first context alone. The second and third are not told it again,
    // so they depend on what the first one left behind.
    ConnectionSettings server;
    server.mode = ConnectionMode::server;
    server.server.address = config.signalingBase;
    server.server.token = config.signalingToken;
    runTask(first->settings().setConnection(server));
    open(lookupAppLocalizations(u"en"), first.get());
    const Paired paired = pairWithCamera(QStringLiteral("Nursery"));
    ASSERT_TRUE(paired.link) << "never paired";
    app.reset();
    // The camera must have seen the first viewer leave; otherwise a peer left from the first
    // window could be confused with the one the second window brings.
    ASSERT_TRUE(waitUntil([&] { return ControllerTestAccess::peers(*camera).empty(); }));
    // Objects given to deleteLater() wait for an event loop to delete them. A null receiver
    // flushes them for all objects at once, so nothing of the old window lingers when the next one
    // opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto second = start();
    open(lookupAppLocalizations(u"en"), second.get());
    app->watchRememberedAtStart();
    auto* monitor = waitForTop<ParentMonitorScreen>();
    ASSERT_TRUE(monitor);
    ASSERT_EQ(app->session().parentControllers().size(), 1u);
    auto* viewer = app->session().parentControllers().front();
    // The PIN must have come back out of the stores, since the second context was never given it.
    EXPECT_EQ(viewer->pin(), cameraPin);
    EXPECT_TRUE(answeredLink(*viewer)) << "the camera's offer was answered without anything typed";
    ASSERT_TRUE(waitUntil([&] { return monitor->grid().panes().size() == 1u; }));
    EXPECT_EQ(monitor->grid().panes().front()->findChild<QLabel*>(QStringLiteral("nameTag"))->text(),
              QStringLiteral("Nursery"));
    EXPECT_FALSE(prefs.getString(RememberedCameras::kListKey).value_or(QString()).contains(cameraPin))
        << "the PIN is kept in the keyring, not in the preferences";

    // Hanging up ends the watching, not the remembering: the pairing screen offers the camera.
    QTest::mouseClick(monitor->findChild<QToolButton*>(QStringLiteral("hangUpButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return top<RoleSelectionScreen>() != nullptr; }));
    auto* pairing = openPairing();
    ASSERT_TRUE(pairing);
    auto* rejoin = pairing->findChild<QPushButton*>(QStringLiteral("rejoinButton"));
    // The button has to be visible as well as present, because findChild() also returns hidden
    // children.
    ASSERT_TRUE(rejoin && rejoin->isVisible());
    EXPECT_TRUE(rejoin->text().startsWith(QStringLiteral("Rejoin Nursery")));
    // Forgetting it there: the next start shows the roles.
    QTest::mouseClick(pairing->findChild<QPushButton*>(QStringLiteral("forgetButton")), Qt::LeftButton);
    // Forgetting finishes after the click, so the window is not taken down until the list is
    // empty; the third start is meant to meet the finished result.
    ASSERT_TRUE(waitUntil([&] { return second->rememberedCameras().cameras().empty(); }));
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto third = start();
    open(lookupAppLocalizations(u"en"), third.get());
    app->watchRememberedAtStart();
    // That nothing happens cannot be waited for as a condition, so a fixed time passes in which a
    // wrong rejoin would have the chance to show itself.
    waitMs(200);
    EXPECT_TRUE(top<RoleSelectionScreen>());
    // hasSession() is asked first, because a window that has paired with nothing may have no
    // session to ask for its viewers.
    EXPECT_FALSE(app->hasSession() && !app->session().parentControllers().empty());
    // The window uses the context held by the local variable third, while app belongs to the
    // fixture and outlives this function. It has to go before third does, or it would be left with
    // a destroyed context.
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ViewerScreensTest, TheGridArrangesUpToFourCamerasAndRemovesOne) {
    open(lookupAppLocalizations(u"en"));
    auto& session = app->session();
    // Rooms without a camera: the links wait, their panes show the PIN.
    for (const char* pin : {"111111", "222222", "333333"}) runTask(session.addParentCam(QString::fromLatin1(pin)));
    // The monitor is created after the cameras were added, so the grid has to pick up viewers that
    // already exist, not just react to new ones.
    auto* monitor = new ParentMonitorScreen(*app);
    app->navigator().push(monitor);
    auto& grid = monitor->grid();
    // The checks below compare geometry, so the wait covers the third pane's width as well as the
    // number of panes.
    ASSERT_TRUE(waitUntil([&] { return grid.panes().size() == 3 && grid.panes()[2]->width() > 0; }));

    // Two on top, the third across the whole bottom row.
    const auto& panes = grid.panes();
    EXPECT_EQ(panes[0]->y(), panes[1]->y());
    EXPECT_GT(panes[2]->y(), panes[0]->y());
    EXPECT_EQ(panes[2]->width(), grid.width());
    // The extra 1 allows a pane of exactly half the grid: at a width of 800 the limit is 401, so
    // 400 passes, as does anything narrower because of a gap.
    EXPECT_LT(panes[0]->width(), grid.width() / 2 + 1);
    for (auto* pane : panes) EXPECT_TRUE(pane->findChild<QToolButton*>(QStringLiteral("paneRemoveButton")));
    // While there is room for another camera, the first pane carries the add button and the second
    // does not; once the fourth camera is in, no pane has it.
    EXPECT_TRUE(panes[0]->findChild<QToolButton*>(QStringLiteral("paneAddButton")));
    EXPECT_FALSE(panes[1]->findChild<QToolButton*>(QStringLiteral("paneAddButton")));
    // A camera without a name is numbered by its place in the grid, so index 1 reads "Camera 2".
    EXPECT_EQ(panes[1]->findChild<QLabel*>(QStringLiteral("nameTag"))->text(), QStringLiteral("Camera 2"));
    const QImage waiting = panes[1]->video().grab().toImage();
    bool lettering = false;
    // Lightness runs from 0 to 255, so one pixel above the middle is enough to prove that text was
    // drawn on the dark ground. Both loops stop at the first such pixel.
    for (int y = 0; y < waiting.height() && !lettering; ++y)
        for (int x = 0; x < waiting.width() && !lettering; ++x) lettering = waiting.pixelColor(x, y).lightness() > 128;
    EXPECT_TRUE(lettering) << "the waiting text, not a black pane";

    // The fourth camera fills the grid, and with it the monitor's own add button must be disabled
    // too.
    runTask(session.addParentCam(QStringLiteral("444444")));
    ASSERT_TRUE(waitUntil([&] { return grid.panes().size() == 4; }));
    EXPECT_FALSE(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton"))->isEnabled());
    for (auto* pane : grid.panes()) EXPECT_FALSE(pane->findChild<QToolButton*>(QStringLiteral("paneAddButton")));

    // Removing the second camera: the others move up and take their new numbers, and the removed
    // one is not watched again at the next start.
    RememberedCamera second;
    // addParentCam() alone leaves nothing in the remembered list, which has to be empty once this
    // entry is gone. The entry is therefore put in by hand, for the removal to take out.
    second.pin = QStringLiteral("222222");
    runTask(context.rememberedCameras().remember(second));
    QTest::mouseClick(grid.panes()[1]->findChild<QToolButton*>(QStringLiteral("paneRemoveButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return grid.panes().size() == 3; }));
    EXPECT_FALSE(session.hasParentCamWithPin(QStringLiteral("222222")));
    EXPECT_TRUE(waitUntil([&] { return context.rememberedCameras().cameras().empty(); }));
    // 333333 moved from index 2 to index 1 and is now "Camera 2". Name and PIN are both checked,
    // since the name alone would read the same had the wrong pane gone.
    EXPECT_EQ(grid.panes()[1]->findChild<QLabel*>(QStringLiteral("nameTag"))->text(), QStringLiteral("Camera 2"));
    EXPECT_EQ(*grid.panes()[1]->camera().pin(), QStringLiteral("333333"));
    EXPECT_TRUE(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton"))->isEnabled());
}

// A PIN no camera uses (mistyped): the viewer says it waits for a camera, and after 15 s that no
// camera uses the PIN, in the pane and on the pairing screen, while it keeps waiting; the pane
// can then be removed. Nothing is logged as connected until a camera is.
TEST_F(ViewerScreensTest, AMistypedPinWaitsForACameraAndSaysNoCameraUsesItAfter15Seconds) {
    // The two rounds use different PINs, so they do not share a room. The pane's hint leaves the
    // PIN out because the line above it already names it; the note on the pairing screen has no
    // such line and names it itself.
    struct Case {
        const AppLocalizations& l10n;
        QString pin;
        QString chip;
        QString placeholder;
        QString paneHint;
        QString pairingNote;
        QString hangUpTooltip;
    };
    const Case cases[] = {
        {lookupAppLocalizations(u"en"), QStringLiteral("111111"),
         QStringLiteral("Waiting for camera"),
         QString::fromUtf8("PIN 111111 · waiting for camera…"),
         QStringLiteral("No camera uses this PIN yet. Check the PIN on the camera."),
         QStringLiteral("No camera uses PIN 111111 yet. Check the PIN on the camera."),
         QStringLiteral("Hang up")},
        {lookupAppLocalizations(u"sk"), QStringLiteral("222222"), QStringLiteral("Čaká na kameru"),
         QString::fromUtf8("PIN 222222 · čakám na kameru…"),
         QString::fromUtf8("Tento PIN zatiaľ nepoužíva žiadna kamera. Skontroluj PIN na kamere."),
         QString::fromUtf8("PIN 222222 zatiaľ nepoužíva žiadna kamera. Skontroluj PIN na kamere."),
         QString::fromUtf8("Zložiť")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.l10n.localeName().toStdString());
        open(c.l10n);
        auto* pairing = openPairing();
        ASSERT_TRUE(pairing);
        submitPin(pairing, c.pin, QString());
        auto* monitor = waitForTop<ParentMonitorScreen>();
        ASSERT_TRUE(monitor);
        auto* chip = monitor->findChild<ConnectionStatusChip*>(QStringLiteral("statusChip"));
        ASSERT_TRUE(waitUntil([&] { return monitor->grid().panes().size() == 1; }));
        auto* pane = monitor->grid().panes().front();
        EXPECT_EQ(chip->text(), c.chip);
        EXPECT_EQ(pane->video().placeholder(), c.placeholder);
        // A lone pane that has just begun waiting has no remove button; it gets one once the time
        // without a camera has run out, as checked further down.
        EXPECT_FALSE(pane->findChild<QToolButton*>(QStringLiteral("paneRemoveButton")));

        // The limit is approached in two steps: 14.9 s, when the hint must still be missing, then
        // the last 0.1 s, which lands exactly on it.
        clock.advance(WebRtcController::kNoCameraMs - 100);
        // Work queued by the clock's step gets to run here, so a hint that came too early would be
        // seen by the next check and not slip past it.
        QCoreApplication::processEvents();
        EXPECT_EQ(pane->video().placeholder(), c.placeholder) << "not before 15 s";
        clock.advance(100);
        ASSERT_TRUE(waitUntil([&] {
            return pane->video().placeholder() == c.placeholder + "\n" + c.paneHint;
        })) << pane->video().placeholder().toStdString();
        EXPECT_EQ(chip->text(), c.chip) << "it keeps waiting";
        for (const auto& event : context.eventLog().events())
            EXPECT_NE(event.kind, EventKind::connected) << "no camera, no connection";

        // The fullscreen monitor says the same, and its red button hangs up.
        QTest::mouseClick(pane->findChild<QToolButton*>(QStringLiteral("fullscreenButton")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return monitor->fullscreenMonitor().isVisible(); }));
        // The fullscreen monitor has video views of its own, so the two-line text has to reach
        // them separately from the pane.
        EXPECT_EQ(monitor->fullscreenMonitor().videos().front()->placeholder(),
                  c.placeholder + "\n" + c.paneHint);
        EXPECT_EQ(monitor->fullscreenMonitor()
                      .findChild<QToolButton*>(QStringLiteral("fullscreenHangUpButton"))
                      ->toolTip(),
                  c.hangUpTooltip);
        QTest::mouseClick(monitor->fullscreenMonitor().findChild<QToolButton*>(
                              QStringLiteral("exitFullscreenButton")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !monitor->fullscreenMonitor().isVisible(); }));

        // Where the user goes to type the PIN again, the same news.
        QTest::mouseClick(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton")),
                          Qt::LeftButton);
        auto* adding = waitForTop<PairingScreen>();
        ASSERT_TRUE(adding && adding->addingCamera());
        auto* note = adding->findChild<QLabel*>(QStringLiteral("noCameraNote"));
        ASSERT_TRUE(note);
        // findChild() returns hidden labels as well, so the note's presence alone would not prove
        // that the user sees it.
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), c.pairingNote);
        QTest::mouseClick(adding->findChild<QToolButton*>(QStringLiteral("backButton")),
                          Qt::LeftButton);
        ASSERT_EQ(waitForTop<ParentMonitorScreen>(), monitor);

        // The only pane, with no camera behind it, can go.
        pane = monitor->grid().panes().front();
        auto* remove = pane->findChild<QToolButton*>(QStringLiteral("paneRemoveButton"));
        ASSERT_TRUE(remove && remove->isVisible())
            << "a single pane without a camera can be removed";
        QTest::mouseClick(remove, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return app->session().parentControllers().empty(); }));
        // Removing the last pane is not the same as hanging up: the monitor stays open and shows
        // its empty state instead of returning to the roles.
        EXPECT_TRUE(waitUntil(
            [&] { return monitor->findChild<QLabel*>(QStringLiteral("noCamera"))->isVisible(); }));
        app.reset();
    }

    // The camera comes after all: the news goes, and the connection is logged once it is there.
    open(lookupAppLocalizations(u"en"));
    auto* pairing = openPairing();
    ASSERT_TRUE(pairing);
    submitPin(pairing, QStringLiteral("333333"), QStringLiteral("Nursery"));
    auto* monitor = waitForTop<ParentMonitorScreen>();
    ASSERT_TRUE(monitor);
    auto* viewer = app->session().parentControllers().front();
    // The whole waiting time passes in one step, so the viewer is already reporting that no camera
    // uses the PIN when the camera joins.
    clock.advance(WebRtcController::kNoCameraMs);
    ASSERT_TRUE(waitUntil([&] { return viewer->noCameraYet(); }));
    ControllerServices services{clock, context.settings(), context.eventLog(), media};
    services.isMobile = [] { return true; };
    // The camera is built by hand because it has to take the PIN the viewer is already waiting on,
    // whereas startCamera() comes with a PIN of its own. It goes into the fixture's member, so it
    // lives on after this block, and services must not be used after the move.
    camera = std::make_unique<WebRtcController>(std::move(services), DeviceRole::baby);
    runTask(camera->startSession(QStringLiteral("333333")));
    auto* pane = monitor->grid().panes().front();
    // The camera's arrival in the room is enough to withdraw the news; the link has not been
    // reported as connected at this point.
    ASSERT_TRUE(waitUntil([&] { return !viewer->noCameraYet(); }));
    EXPECT_TRUE(waitUntil([&] {
        return pane->video().placeholder() == QString::fromUtf8("PIN 333333 · waiting for camera…");
    }));
    // Entries are counted by kind and by label, so what other cameras or other events leave in the
    // log does not disturb the result.
    auto countConnected = [&] {
        int n = 0;
        for (const auto& event : context.eventLog().events())
            n += event.kind == EventKind::connected && event.label == QStringLiteral("Nursery") ? 1
                                                                                                : 0;
        return n;
    };
    // An entry made as soon as the camera appears would already be counted here; the log has to
    // wait until the link itself is connected.
    EXPECT_EQ(countConnected(), 0) << "the camera answered, but is not connected yet";
    auto* link = answeredLink(*viewer);
    ASSERT_TRUE(link);
    link->setIce(rtc::IceConnectionState::Connected);
    ASSERT_TRUE(waitUntil([&] { return countConnected() == 1; }));
    // A link that drops and comes back is the same session: no second entry.
    link->setIce(rtc::IceConnectionState::Failed);
    link->setIce(rtc::IceConnectionState::Connected);
    // A wrong second entry might arrive late, so it is given a moment before the count is taken
    // again.
    waitMs(50);
    EXPECT_EQ(countConnected(), 1);
}

// A connection whose start fails (here a room that is full) leaves a pane that keeps trying with
// back-off and can be removed; typing its PIN again tries again instead of calling it connected.
TEST_F(ViewerScreensTest, AFailedConnectionRetriesCanBeRemovedAndItsPinTriedAgain) {
    open(lookupAppLocalizations(u"en"));
    // A working camera takes the first place, so the failing one is found at index 1 in the
    // session as well as in the grid.
    auto paired = pairWithCamera();
    ASSERT_TRUE(paired.monitor && paired.viewer && paired.link);
    auto* monitor = paired.monitor;

    // Other stations fill the room: the server refuses one more.
    const QString fullRoom = QStringLiteral("333333");
    std::vector<std::unique_ptr<SignalingService>> others;
    // Ten stations fill the room, so the viewer's attempt is the eleventh and is refused. They are
    // kept in a vector because one of them has to leave later to make a place.
    for (int i = 0; i < 10; ++i) {
        others.push_back(std::make_unique<SignalingService>(clock, context.settings()));
        runTask(others.back()->connect());
        runTask(others.back()->joinRoom(DeviceRole::parent, fullRoom));
    }
    // With an empty reason the message shrinks to its fixed beginning, so the checks hold whatever
    // reason the server adds after it.
    const QString startFailed = lookupAppLocalizations(u"en").connectionStartFailed(QString());

    QTest::mouseClick(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton")),
                      Qt::LeftButton);
    auto* adding = waitForTop<PairingScreen>();
    ASSERT_TRUE(adding);
    submitPin(adding, fullRoom, QString());
    ASSERT_TRUE(waitUntil([&] { return !adding->busy() && !adding->errorMessage().isEmpty(); }));
    EXPECT_TRUE(adding->errorMessage().startsWith(startFailed))
        << adding->errorMessage().toStdString();
    // The failed connection is kept in the session next to the working one; that is what lets it
    // go on trying in the background.
    ASSERT_EQ(app->session().parentControllers().size(), 2u);
    auto* failed = app->session().parentControllers()[1];
    EXPECT_TRUE(failed->startFailed());

    // The same PIN again is a new try, not "already connected".
    QTest::mouseClick(adding->findChild<QPushButton*>(QStringLiteral("mainButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !adding->busy(); }));
    EXPECT_TRUE(adding->errorMessage().startsWith(startFailed))
        << adding->errorMessage().toStdString();
    ASSERT_EQ(app->session().parentControllers().size(), 2u)
        << "the old try made way for the new one";
    // The second try replaced the first controller, so the earlier pointer must not be used any
    // more and is read again from the session.
    failed = app->session().parentControllers()[1];
    EXPECT_TRUE(failed->startFailed());

    // Back on the monitor the pane says it is trying again, and it does, after 2 s and then 4 s.
    QTest::mouseClick(adding->findChild<QToolButton*>(QStringLiteral("backButton")),
                      Qt::LeftButton);
    ASSERT_EQ(waitForTop<ParentMonitorScreen>(), monitor);
    ASSERT_TRUE(waitUntil([&] { return monitor->grid().panes().size() == 2; }));
    // The chip is looked up anew at each call, so a grid that rebuilds its panes between the
    // checks does no harm. With two panes the status is shown in the pane itself, unlike with one.
    auto paneChip = [&] { return monitor->grid().panes()[1]->findChild<ConnectionStatusChip*>(); };
    ASSERT_TRUE(paneChip());
    EXPECT_EQ(paneChip()->text(), QString::fromUtf8("Reconnecting…"));
    clock.advance(2'000);
    // attempt() reaching 1 shows that the retry was made, and inFlight() being false that it has
    // ended. Without the second condition the room could get its free place while that try was
    // still running.
    ASSERT_TRUE(waitUntil([&] {
        return failed->reconnection().attempt() == 1 && !failed->reconnection().inFlight();
    }));
    EXPECT_TRUE(failed->startFailed()) << "still full";
    // One station leaves, so nine remain and there is room for the viewer. It is also dropped from
    // the vector, so the loop at the end does not disconnect it a second time.
    runTask(others.back()->disconnect());
    others.pop_back();
    // The pause has doubled from 2 s to 4 s. After 3.9 s nothing may have changed although a place
    // is free, and the last 0.1 s sets off the try that succeeds.
    clock.advance(3'900);
    QCoreApplication::processEvents();
    EXPECT_TRUE(failed->startFailed()) << "the next try comes 4 s after the last";
    clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return !failed->startFailed(); }));
    // That the failure is gone is not enough: polling shows that the viewer is really listening in
    // the room and would hear a camera arrive.
    EXPECT_TRUE(ControllerTestAccess::signaling(*failed).isPolling());
    EXPECT_TRUE(
        waitUntil([&] { return paneChip()->text() == QStringLiteral("Waiting for camera"); }));

    // Removed, its PIN can be added again.
    QTest::mouseClick(
        monitor->grid().panes()[1]->findChild<QToolButton*>(QStringLiteral("paneRemoveButton")),
        Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app->session().parentControllers().size() == 1; }));
    QTest::mouseClick(monitor->findChild<QToolButton*>(QStringLiteral("addCameraButton")),
                      Qt::LeftButton);
    adding = waitForTop<PairingScreen>();
    ASSERT_TRUE(adding);
    // The PIN is free again once its pane is removed. This time the room has a place, so the
    // pairing screen gives way to the monitor instead of showing an error.
    submitPin(adding, fullRoom, QString());
    ASSERT_EQ(waitForTop<ParentMonitorScreen>(), monitor) << adding->errorMessage().toStdString();
    EXPECT_TRUE(app->session().hasParentCamWithPin(fullRoom));
    for (auto& other : others) runTask(other->disconnect());
}

TEST_F(ViewerScreensTest, TheSavedRoomRowRejoinsOrIsForgotten) {
    RememberedCamera saved;
    saved.pin = QStringLiteral("482913");
    // The camera is saved before the window opens, so the pairing screen finds it there the first
    // time it is shown.
    runTask(context.rememberedCameras().remember(saved));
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
    ASSERT_TRUE(waitUntil([&] { return context.rememberedCameras().cameras().empty(); }));
    // The button itself is gone after forgetting, while the row that held it still exists and is
    // merely hidden; hence the two different checks.
    EXPECT_FALSE(pairing->findChild<QPushButton*>(QStringLiteral("rejoinButton")));
    EXPECT_FALSE(pairing->findChild<QWidget*>(QStringLiteral("savedRoom"))->isVisible());
}

TEST_F(ViewerScreensTest, APhoneWhoseCaptureIsRefusedStaysOnTheRolesWithTheReason) {
    // Both the phone platform and the refusing capture are set before open(), so the window is
    // built with them in place.
    platform = AppPlatform(true);
    media.failCapture = true;
    open(lookupAppLocalizations(u"en"));
    auto* roles = top<RoleSelectionScreen>();
    auto* cameraCard = roles->findChild<QPushButton*>(QStringLiteral("role_baby"));
    ASSERT_TRUE(cameraCard) << "a phone offers the camera role";
    QTest::mouseClick(cameraCard, Qt::LeftButton);
    auto& snack = app->snackBar();
    ASSERT_TRUE(waitUntil([&] { return snack.isVisible(); }));
    EXPECT_EQ(snack.text(), QStringLiteral("Camera / microphone access is required."));
    // The same pointer as before the click means that the role screen was never replaced, not that
    // it was left and built again.
    EXPECT_EQ(top<RoleSelectionScreen>(), roles);
    // The message is timed by the test's clock, so stepping that clock by the full display time
    // ends it at once, with no real waiting.
    clock.advance(SnackBar::kShowMs);
    EXPECT_FALSE(snack.isVisible()) << "the message goes by itself";
}

TEST_F(ViewerScreensTest, TheShellBlendsThemesAndSpeaksTheToolkitsTextsInTheAppsLanguage) {
    open(lookupAppLocalizations(u"sk"));
    const QColor from = app->palette().color(QPalette::Window);
    // Had the window started out dark, the checks below would pass without any change of theme, so
    // the test stops here in that case.
    ASSERT_NE(from, AppTheme::dark().palette.color(QPalette::Window));
    // The spy is attached before the theme is set, so the signal cannot be missed however soon it
    // comes.
    QSignalSpy done(app.get(), &OrvantaApp::themeChanged);
    app->setTheme(AppTheme::dark());
    EXPECT_EQ(app->palette().color(QPalette::Window), from) << "the change is animated, not immediate";
    // The wait returns as soon as the blend reports its end; 2000 ms is just the most it may take.
    // After that the palette must hold the dark colour exactly, not a mixture.
    ASSERT_TRUE(done.wait(2000));
    EXPECT_EQ(app->palette().color(QPalette::Window), AppTheme::dark().palette.color(QPalette::Window));

    // The skip comes after the theme checks, so those still count on a machine without the
    // toolkit's Slovak texts. It leaves the test at this point.
    if (app->toolkitTranslation().isEmpty()) GTEST_SKIP() << "the toolkit's Slovak texts are not installed";
    // The text fields' own context menu.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Kopírovať"));
    // translate() hands back the source text when no translator knows it, so "&Copy" coming out
    // unchanged shows that the translator was removed together with the window and does not leak
    // into later tests.
    app.reset();
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"))
        << "the root takes its translation with it";
}

}  // namespace
}  // namespace orvanta::test
