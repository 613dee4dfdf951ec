// The viewer's monitor screen driven as a user drives it: grid, focus and fullscreen views, the
// talk and light controls of the current camera, arming and the alert banner, the event history,
// and the recording flow's refusals, against the real signaling server and the scripted WebRTC
// layer.

#include "app/screens/viewer_fixture.h"

#include "screens/focus_layout.h"
#include "screens/fullscreen_monitor.h"
#include "services/recording/local_recording_service.h"
#include "services/security/event_log_service.h"
#include "widgets/armed_mode_chip.h"
#include "screens/baby_light_controls.h"
#include "widgets/cry_alert_banner.h"
#include "widgets/ptt_button.h"
#include "widgets/record_control_button.h"
#include "widgets/recording_badge.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QListWidget>

namespace orvanta::test {
namespace {

// The camera's own recorder, which starts and stops and writes nothing.
class AcceptingCameraRecorder final : public LocalRecordingService {
public:
    QCoro::Task<> start(std::shared_ptr<rtc::MediaStreamTrack>, std::shared_ptr<rtc::MediaStreamTrack>, int) override {
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
};

// A monitor over rooms that no camera holds yet: the links wait, their panes show the PIN.
ParentMonitorScreen* monitorOverWaitingRooms(OrvantaApp& app, std::initializer_list<const char*> pins) {
    for (const char* pin : pins) runTask(app.session().addParentCam(QString::fromLatin1(pin)));
    auto* monitor = new ParentMonitorScreen(app);
    app.navigator().push(monitor);
    return monitor;
}

// What a row of a list shows: its own text and the texts of the widget drawn in it.
QString rowText(QListWidget& list, int row) {
    QString text = list.item(row)->text();
    if (auto* w = list.itemWidget(list.item(row)))
        for (auto* label : w->findChildren<QLabel*>()) text += QLatin1Char('|') + label->text();
    return text;
}

TEST_F(ViewerScreensTest, FocusingACameraAndGoingFullscreenAndBack) {
    open(lookupAppLocalizations(u"en"));
    auto* monitor = monitorOverWaitingRooms(*app, {"111111", "222222"});
    auto& grid = monitor->grid();
    ASSERT_TRUE(waitUntil([&] { return grid.panes().size() == 2 && grid.panes()[1]->isVisible(); }));
    auto* gridButton = monitor->findChild<QToolButton*>(QStringLiteral("gridButton"));
    EXPECT_FALSE(gridButton->isVisible()) << "the grid has no way back to itself";
    EXPECT_TRUE(grid.panes()[0]->findChild<QToolButton*>(QStringLiteral("fullscreenButton")));
    EXPECT_FALSE(grid.panes()[1]->findChild<QToolButton*>(QStringLiteral("fullscreenButton")));

    // A tap on the second pane focuses it, the first becomes a thumbnail.
    QTest::mouseClick(grid.panes()[1], Qt::LeftButton);
    auto& focus = monitor->focusLayout();
    ASSERT_TRUE(waitUntil([&] { return focus.isVisible(); }));
    EXPECT_EQ(monitor->selectedIndex(), 1);
    EXPECT_TRUE(gridButton->isVisible());
    ASSERT_EQ(focus.thumbnails().size(), 1u);
    EXPECT_EQ(focus.findChild<QLabel*>(QStringLiteral("nameTag"))->text(), QStringLiteral("Camera 2"));
    QTest::mouseClick(focus.thumbnails()[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return monitor->selectedIndex() == 0; }));
    EXPECT_EQ(focus.findChild<QLabel*>(QStringLiteral("nameTag"))->text(), QStringLiteral("Camera 1"));

    // The wheel magnifies the focused picture; a double click shows all of it again.
    auto* main = focus.findChild<QWidget*>(QStringLiteral("focusMain"));
    QWheelEvent wheel(QPointF(main->width() / 4.0, main->height() / 4.0), main->mapToGlobal(QPointF(10, 10)), {},
                      QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(main, &wheel);
    EXPECT_GT(focus.mainVideo()->zoom(), 1.4);
    EXPECT_LT(focus.mainVideo()->zoomCentre().x(), 0.5) << "magnified around the pointer";
    QTest::mouseDClick(main, Qt::LeftButton);
    EXPECT_EQ(focus.mainVideo()->zoom(), 1.0);

    // Fullscreen from the picture, and back with its exit button: the window leaves fullscreen too.
    QTest::mouseClick(focus.findChild<QToolButton*>(QStringLiteral("fullscreenButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return monitor->fullscreenMonitor().isVisible(); }));
    EXPECT_TRUE(monitor->effectiveFullscreen());
    EXPECT_TRUE(app->window()->isFullScreen());
    EXPECT_EQ(monitor->fullscreenMonitor().videos().size(), 2u) << "every camera side by side";
    EXPECT_FALSE(monitor->findChild<QWidget*>(QStringLiteral("statusRow"))->isVisible());
    QTest::mouseClick(monitor->fullscreenMonitor().findChild<QToolButton*>(QStringLiteral("exitFullscreenButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !monitor->fullscreenMonitor().isVisible(); }));
    EXPECT_FALSE(app->window()->isFullScreen());
    EXPECT_TRUE(focus.isVisible()) << "back where the user was";

    // The grid button returns to all cameras.
    QTest::mouseClick(gridButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return grid.isVisible(); }));
    EXPECT_FALSE(monitor->selectedIndex().has_value());

    // Focused on a camera that goes: the focus moves to the first one; with none left, "No camera".
    QTest::mouseClick(grid.panes()[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return monitor->selectedIndex() == 1; }));
    runTask(app->session().removeParentCam(app->session().parentControllers()[1]));
    ASSERT_TRUE(waitUntil([&] { return monitor->selectedIndex() == 0; }));
    EXPECT_TRUE(focus.thumbnails().empty());
    runTask(app->session().removeParentCam(app->session().parentControllers()[0]));
    ASSERT_TRUE(waitUntil([&] { return monitor->findChild<QLabel*>(QStringLiteral("noCamera"))->isVisible(); }));
    EXPECT_FALSE(monitor->findChild<QWidget*>(QStringLiteral("statusRow"))->isVisible());
    EXPECT_FALSE(monitor->findChild<QWidget*>(QStringLiteral("bottomPanel"))->isVisible());
    EXPECT_FALSE(monitor->findChild<RecordControlButton*>(QStringLiteral("recordButton"))->isVisible());
}

TEST_F(ViewerScreensTest, TheBottomPanelTalksAndLightsTheCurrentCamera) {
    open(lookupAppLocalizations(u"en"));
    auto paired = pairWithCamera();
    ASSERT_TRUE(paired.monitor && paired.viewer && paired.link);
    auto* talk = paired.monitor->findChild<PttButton*>(QStringLiteral("talkButton"));
    ASSERT_TRUE(talk && talk->isVisible());
    EXPECT_EQ(talk->toolTip(), QStringLiteral("Tap to talk"));

    // The desktop toggles: one click talks, the next stops.
    QTest::mouseClick(talk, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return paired.viewer->pushToTalkActive(); }));
    EXPECT_TRUE(waitUntil([&] { return talk->talking(); }));
    QTest::mouseClick(talk, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !paired.viewer->pushToTalkActive(); }));
    EXPECT_TRUE(waitUntil([&] { return !talk->talking(); }));

    // The torch: the camera lights it and says so; the note shows while it is on.
    auto* lights = paired.monitor->findChild<BabyLightControls*>(QStringLiteral("lightControls"));
    ASSERT_TRUE(lights);
    auto* torch = [&]() -> QAbstractButton* {
        for (auto* b : lights->findChildren<QAbstractButton*>())
            if (b->toolTip() == QStringLiteral("Flashlight")) return b;
        return nullptr;
    }();
    ASSERT_TRUE(torch);
    auto noteShown = [&] {
        for (auto* l : lights->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == QStringLiteral("Turns off automatically after 1 minute")) return true;
        return false;
    };
    EXPECT_FALSE(noteShown());
    QTest::mouseClick(torch, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return camera->torchOn() && paired.viewer->torchOn(); }));
    EXPECT_TRUE(waitUntil(noteShown));
}

TEST_F(ViewerScreensTest, ArmingFromTheChipShowsTheCamerasAlertAsABannerAndInTheHistory) {
    open(lookupAppLocalizations(u"en"));
    auto paired = pairWithCamera();
    ASSERT_TRUE(paired.monitor && paired.viewer && paired.link);
    auto* chip = paired.monitor->findChild<ArmedModeChip*>(QStringLiteral("armedChip"));
    ASSERT_TRUE(chip && chip->isVisible());
    EXPECT_EQ(chip->state(), ArmState::disarmed);

    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return chip->state() == ArmState::arming; }));
    EXPECT_EQ(chip->text(), QStringLiteral("Arming..."));

    // An alert while arming is no banner yet.
    auto* pane = paired.monitor->grid().panes().front();
    auto* banner = pane->findChild<CryAlertBanner*>();
    ASSERT_TRUE(banner);
    SignalingMessage cry;
    cry.type = PeerSignalType::cryAlert;
    cry.roomId = *camera->pin();
    cry.fromRole = QStringLiteral("baby");
    cry.payload = Json{{"active", true}, {"reason", "sound"}};
    // Another viewer of the household armed already: the server's word ends the arming at once.
    // (Advancing the manual clock past the arming delay would also time out the held polls.)
    context.securityMode().applyServerArmed(true);
    ASSERT_TRUE(waitUntil([&] { return chip->state() == ArmState::armed; }));
    EXPECT_EQ(chip->text(), QStringLiteral("Armed"));
    EXPECT_FALSE(banner->wanted());

    runTask(ControllerTestAccess::signaling(*camera).send(cry));
    ASSERT_TRUE(waitUntil([&] { return banner->wanted(); }))
        << "alert " << paired.viewer->securityAlertActive() << " status " << int(paired.viewer->status())
        << " armed " << int(context.securityMode().state()) << " banners " << pane->findChildren<CryAlertBanner*>().size();
    EXPECT_EQ(banner->text(), QStringLiteral("Loud sound - check the camera"));

    // The history lists it at the top.
    QTest::mouseClick(paired.monitor->findChild<QToolButton*>(QStringLiteral("eventsButton")), Qt::LeftButton);
    auto* sheet = waitForWindow(QStringLiteral("eventsSheet"));
    ASSERT_TRUE(sheet);
    auto* list = sheet->findChild<QListWidget*>();
    ASSERT_TRUE(list && list->count() > 0);
    EXPECT_TRUE(rowText(*list, 0).contains(QStringLiteral("Loud sound detected"))) << "the newest entry is the alert";
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !openWindow(QStringLiteral("eventsSheet")); }));

    // Closing the banner ends the alert for the whole viewer.
    auto* close = banner->findChild<QAbstractButton*>();
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !paired.viewer->securityAlertActive(); }));
    EXPECT_FALSE(banner->wanted());

    // Disarming from the chip.
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return chip->state() == ArmState::disarmed; }));
}

// An armed window whose camera goes away: the offline banner comes once; closed, it stays closed
// while the camera is away, comes back as a reminder after 10 minutes, and a new outage after
// the camera was back is news again. One event and one desktop notification per showing.
TEST_F(ViewerScreensTest, AClosedOfflineBannerStaysClosedUntilTheCameraIsBackOrTheReminderIsDue) {
    open(lookupAppLocalizations(u"en"));
    auto paired = pairWithCamera();
    ASSERT_TRUE(paired.monitor && paired.viewer && paired.link);
    context.securityMode().applyServerArmed(true);
    auto* banner = paired.monitor->grid().panes().front()->findChild<CryAlertBanner*>();
    ASSERT_TRUE(banner);
    const QString pin = *camera->pin();
    auto offlineEvents = [&] {
        int n = 0;
        for (const auto& event : context.eventLog().events())
            n += event.kind == EventKind::offline ? 1 : 0;
        return n;
    };
    auto offlineNotices = [&] {
        return std::count_if(notifier.shown.begin(), notifier.shown.end(), [](const QString& s) {
            return s.startsWith(QStringLiteral("Camera offline"));
        });
    };
    auto run = [&](qint64 ms) {
        for (qint64 t = 0; t < ms; t += WebRtcController::kOfflineCheckMs) {
            clock.advance(WebRtcController::kOfflineCheckMs);
            QCoreApplication::processEvents();
        }
    };

    // The camera leaves; 30 s later it is called offline.
    runTask(camera->hangUp());
    ASSERT_TRUE(waitUntil([&] { return paired.viewer->status() != MonitorStatus::connected; }));
    run(WebRtcController::kOfflineAlertMs + WebRtcController::kOfflineCheckMs);
    ASSERT_TRUE(waitUntil([&] { return banner->wanted(); }));
    EXPECT_EQ(banner->text(), QStringLiteral("Camera offline - check that it is on and connected"));
    ASSERT_TRUE(waitUntil([&] { return offlineEvents() == 1; }));
    EXPECT_EQ(offlineNotices(), 1);

    // Closed: quiet while the camera stays away.
    QTest::mouseClick(banner->findChild<QAbstractButton*>(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !banner->wanted(); }));
    run(WebRtcController::kOfflineRemindMs - 2 * WebRtcController::kOfflineCheckMs);
    EXPECT_FALSE(banner->wanted()) << "a closed banner does not come straight back";
    EXPECT_EQ(offlineEvents(), 1);
    EXPECT_EQ(offlineNotices(), 1);

    // Still away after 10 minutes: reminded, but the outage is still one event.
    run(2 * WebRtcController::kOfflineCheckMs);
    ASSERT_TRUE(waitUntil([&] { return banner->wanted(); }));
    EXPECT_EQ(offlineNotices(), 2);
    waitMs(50);
    EXPECT_EQ(offlineEvents(), 1);

    // Back: the banner goes. Away again later: a new outage, told and logged anew.
    runTask(camera->startSession(pin));
    auto* link = answeredLink(*paired.viewer);
    ASSERT_TRUE(link);
    link->setIce(rtc::IceConnectionState::Connected);
    ASSERT_TRUE(waitUntil([&] { return paired.viewer->status() == MonitorStatus::connected; }));
    run(WebRtcController::kOfflineCheckMs);
    ASSERT_TRUE(waitUntil([&] { return !banner->wanted(); }));
    link->setIce(rtc::IceConnectionState::Failed);
    run(WebRtcController::kOfflineAlertMs + WebRtcController::kOfflineCheckMs);
    ASSERT_TRUE(waitUntil([&] { return banner->wanted(); }));
    EXPECT_TRUE(waitUntil([&] { return offlineEvents() == 2; }));
    EXPECT_EQ(offlineNotices(), 3);
}

// With two cameras the recording chooser ticks the one that is connected; one that was connected
// and is gone is offered, but left for the user to tick.
TEST_F(ViewerScreensTest, TheRecordingChooserTicksOnlyConnectedCameras) {
    open(lookupAppLocalizations(u"en"));
    auto paired = pairWithCamera();
    ASSERT_TRUE(paired.monitor && paired.viewer && paired.link);

    // A second camera in its own room, paired, then lost.
    ControllerServices services{clock, context.settings(), context.eventLog(), media};
    services.isMobile = [] { return true; };
    auto garage = std::make_unique<WebRtcController>(std::move(services), DeviceRole::baby);
    runTask(garage->startSession());
    auto* second = runTask(app->session().addParentCam(*garage->pin(), QStringLiteral("Garage")));
    FakePeerConnection* link = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auto peer = second->peer(ControllerTestAccess::signaling(*garage).peerId());
        link = peer && peer->remoteDescriptionSet() ? static_cast<FakePeerConnection*>(peer->pc())
                                                    : nullptr;
        return link != nullptr;
    }));
    link->setIce(rtc::IceConnectionState::Connected);
    ASSERT_TRUE(waitUntil([&] { return second->status() == MonitorStatus::connected; }));
    link->setIce(rtc::IceConnectionState::Failed);
    ASSERT_TRUE(waitUntil([&] { return second->status() == MonitorStatus::reconnecting; }));

    QTest::mouseClick(
        paired.monitor->findChild<RecordControlButton*>(QStringLiteral("recordButton")),
        Qt::LeftButton);
    auto* quality = waitForWindow(QStringLiteral("recordingQualitySheet"));
    ASSERT_TRUE(quality);
    QTest::mouseClick(quality->findChild<QAbstractButton*>(QStringLiteral("quality_medium")),
                      Qt::LeftButton);
    auto* chooser = waitForWindow(QStringLiteral("recordingCamerasSheet"));
    ASSERT_TRUE(chooser);
    auto box = [&](int i) {
        return chooser->findChild<QCheckBox*>(QStringLiteral("camera_%1").arg(i));
    };
    ASSERT_TRUE(box(0) && box(1));
    EXPECT_EQ(box(0)->text(), QStringLiteral("Nursery"));
    EXPECT_TRUE(box(0)->isChecked());
    EXPECT_EQ(box(1)->text(), QStringLiteral("Garage"));
    EXPECT_FALSE(box(1)->isChecked()) << "a camera that is away is not ticked for the user";
    EXPECT_TRUE(box(1)->isEnabled()) << "but may be ticked";
    QTest::keyClick(chooser, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !openWindow(QStringLiteral("recordingCamerasSheet")); }));

    runTask(app->session().removeParentCam(second));
    runTask(garage->hangUp());
    garage->dispose();
}

// While the camera records, each second moves the badge's time on and nothing else: a minute
// of them does not rebuild the monitor. What still rebuilds it are the session's own changes
// (the camera restating its recording every 15 s, the picture that stops coming here).
TEST_F(ViewerScreensTest, ARecordingsSecondsMoveTheBadgeOnWithoutRebuildingTheMonitor) {
    // A camera whose recorder records (the scripted media layer has no encoder).
    ControllerServices services{clock, context.settings(), context.eventLog(), media};
    services.isMobile = [] { return true; };
    services.makeLocalRecorder = [] { return std::make_unique<AcceptingCameraRecorder>(); };
    camera = std::make_unique<WebRtcController>(std::move(services), DeviceRole::baby);
    runTask(camera->startSession());
    open(lookupAppLocalizations(u"en"));
    auto paired = pairWithCamera();
    ASSERT_TRUE(paired.monitor && paired.viewer && paired.link);
    ASSERT_TRUE(runTask(paired.viewer->setRecording(true, RecordingQuality::low, RecordingSink::baby)));
    auto* badge = paired.monitor->findChild<RecordingBadge*>(QStringLiteral("recordingBadge"));
    ASSERT_TRUE(badge);
    ASSERT_TRUE(waitUntil([&] { return badge->isVisible(); }));
    EXPECT_EQ(badge->text(), QStringLiteral("REC 00:00"));
    auto* place = paired.monitor->findChild<QLabel*>(QStringLiteral("recordingPlace"));
    EXPECT_EQ(place->text(), QStringLiteral("Recording on the camera"));

    QSignalSpy changes(&app->session(), &Observable::changed);
    const int rebuilds = paired.monitor->rebuildCount();
    const auto panes = paired.monitor->grid().panes();
    for (int second = 1; second <= 60; ++second) {
        clock.advance(1000);
        const QString shown = QStringLiteral("REC %1:%2")
                                  .arg(second / 60, 2, 10, QLatin1Char('0'))
                                  .arg(second % 60, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(waitUntil([&] { return badge->text() == shown; })) << badge->text().toStdString();
        // The camera restates its recording every 15 s: heard before the clock moves on, it
        // changes nothing.
        if (second % 15 == 0) waitMs(100);
    }
    waitMs(100);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(paired.monitor->grid().panes(), panes);
    const int rebuilt = paired.monitor->rebuildCount() - rebuilds;
    EXPECT_EQ(rebuilt, changes.count()) << "it rebuilds on the session's changes, not on its own";
    // Once: the picture goes stale (the manual clock moves on without new frames).
    EXPECT_LE(rebuilt, 2) << "a recording's second, and the camera's restatement of it, are no change";

    // Fullscreen, its own badge moves on the same way.
    QTest::mouseClick(paired.monitor->grid().panes()[0]->findChild<QToolButton*>(QStringLiteral("fullscreenButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return paired.monitor->fullscreenMonitor().isVisible(); }));
    auto* fullscreenBadge =
        paired.monitor->fullscreenMonitor().findChild<RecordingBadge*>(QStringLiteral("fullscreenRecordingBadge"));
    ASSERT_TRUE(fullscreenBadge && fullscreenBadge->isVisible());
    EXPECT_EQ(fullscreenBadge->text(), QStringLiteral("REC 01:00"));
    clock.advance(1000);
    EXPECT_TRUE(waitUntil([&] { return fullscreenBadge->text() == QStringLiteral("REC 01:01"); }))
        << fullscreenBadge->text().toStdString();
}

TEST_F(ViewerScreensTest, RecordingWithoutAConnectedCameraSaysConnectFirstAndAsksNothingMore) {
    open(lookupAppLocalizations(u"en"));
    auto* monitor = monitorOverWaitingRooms(*app, {"111111"});
    auto* record = monitor->findChild<RecordControlButton*>(QStringLiteral("recordButton"));
    ASSERT_TRUE(waitUntil([&] { return record->isVisible(); }));
    EXPECT_EQ(record->toolTip(), QStringLiteral("Record"));
    QTest::mouseClick(record, Qt::LeftButton);
    auto* quality = waitForWindow(QStringLiteral("recordingQualitySheet"));
    ASSERT_TRUE(quality);
    auto* medium = quality->findChild<QAbstractButton*>(QStringLiteral("quality_medium"));
    ASSERT_TRUE(medium);
    QTest::mouseClick(medium, Qt::LeftButton);
    auto& snack = app->snackBar();
    ASSERT_TRUE(waitUntil([&] { return snack.isVisible(); }));
    EXPECT_EQ(snack.text(), QStringLiteral("Connect to the camera first"));
    waitMs(300);
    EXPECT_FALSE(openWindow(QStringLiteral("recordingSinkSheet"))) << "no place is asked for";
    EXPECT_FALSE(openWindow(QStringLiteral("recordingCamerasSheet")));
}

}  // namespace
}  // namespace orvanta::test
