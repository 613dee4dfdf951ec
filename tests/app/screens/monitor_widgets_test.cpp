// The monitor's small widgets as the user meets them: the recording badge's time, the talk
// button on a phone and on the desktop, the armed chip, the alert banner over a picture and a
// camera's light controls.

#include "app/screens/monitor_fixture.h"
#include "models/arm_state.h"
#include "widgets/armed_mode_chip.h"
#include "screens/baby_light_controls.h"
#include "widgets/cry_alert_banner.h"
#include "widgets/ptt_button.h"
#include "widgets/record_control_button.h"
#include "widgets/recording_badge.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace orvanta::test {
namespace {

using MonitorWidgetsTest = MonitorFixture;

// Times are cut down to whole seconds, not rounded: 3'599'999 ms is 3599 whole seconds, so it
// reads 59:59, and one millisecond more gives 1:00:00. The hour is written without a leading zero,
// while minutes and seconds keep two digits.
TEST(RecordingBadgeTest, ElapsedTimeReadsMinutesAndSecondsThenHours) {
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {0, "00:00"},
        {999, "00:00"},  // whole seconds only
        {59 * 60'000 + 7'000, "59:07"},
        {3'599'999, "59:59"},
        {3'600'000, "1:00:00"},
        {3'600'000 + 2 * 60'000 + 3'000, "1:02:03"},
        {11 * 3'600'000 + 5 * 60'000, "11:05:00"},
    };
    // EXPECT_EQ lets the loop run on after a mismatch, so the milliseconds streamed at the end
    // tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(RecordingBadge::formatElapsed(c.ms), QLatin1String(c.text)) << c.ms;

    RecordingBadge badge(true);
    // The badge puts "REC " before the same text that formatElapsed gives for these milliseconds.
    badge.setElapsedMs(59 * 60'000 + 7'000);
    EXPECT_EQ(badge.text(), QStringLiteral("REC 59:07"));
}

// A phone talks while the finger is down; the desktop toggles with each click. The button asks;
// it shows only what the caller then says.
TEST(PttButtonTest, HoldsOnAPhoneAndTogglesOnTheDesktop) {
    for (const bool mobile : {true, false}) {
        SCOPED_TRACE(mobile ? "phone" : "desktop");
        PttButton button(mobile);
        button.show();
        QSignalSpy asked(&button, &PttButton::talkRequested);
        const QPoint middle = button.rect().center();

        // Press and release are sent apart, because the two forms differ in what has been asked
        // for between them.
        QTest::mousePress(&button, Qt::LeftButton, {}, middle);
        if (mobile) {
            // This has to be an ASSERT: takeFirst on an empty spy would be invalid. Taking the
            // signal out also empties the spy, so the count after the release is 1 in both forms.
            ASSERT_EQ(asked.count(), 1);
            EXPECT_TRUE(asked.takeFirst().at(0).toBool()) << "pressing starts talking";
        } else {
            EXPECT_EQ(asked.count(), 0) << "a press alone does nothing on the desktop";
        }
        QTest::mouseRelease(&button, Qt::LeftButton, {}, middle);
        ASSERT_EQ(asked.count(), 1);
        // On a phone the release asks for false, ending the hold. On the desktop it completes the
        // first click and asks for true, as the button is not yet talking.
        EXPECT_EQ(asked.takeFirst().at(0).toBool(), !mobile) << "lifting stops a hold; a click toggles on";
        EXPECT_FALSE(button.talking()) << "the button waits for the caller's state";

        // The caller's answer is what the desktop toggle works from: with talking set to true, the
        // next click asks for false. Setting the state must not itself ask for anything, or the
        // counts below would be one too high.
        button.setTalking(true);
        QTest::mouseClick(&button, Qt::LeftButton, {}, middle);
        if (mobile) {
            ASSERT_EQ(asked.count(), 2);
            // A phone ignores the talking state here: the click is a short hold, so its press asks
            // for true and its release for false.
            EXPECT_TRUE(asked.at(0).at(0).toBool());
            EXPECT_FALSE(asked.at(1).at(0).toBool());
        } else {
            ASSERT_EQ(asked.count(), 1);
            EXPECT_FALSE(asked.at(0).at(0).toBool()) << "a second click stops talking";
        }
    }
}

// No release event is sent in this test, so the second request, false, has to come from hiding the
// button. Without it the caller would go on believing that the user is talking.
TEST(PttButtonTest, AHoldCutShortByHidingTheButtonStopsTalking) {
    PttButton button(true);
    button.show();
    QSignalSpy asked(&button, &PttButton::talkRequested);
    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    button.hide();
    ASSERT_EQ(asked.count(), 2);
    EXPECT_FALSE(asked.at(1).at(0).toBool());
}

// While talking the button wears a white ring; the ring fades in and out with the state.
TEST(PttButtonTest, TalkingShowsAWhiteRing) {
    PttButton button(false, 48);
    button.show();
    // Half of the 48 pixel width, one pixel below the top edge. The grabbed image is read in its
    // own pixels, so the point fits at a device pixel ratio of 1.
    const QPoint ringPoint(24, 1);  // on the ring, at the top
    auto ringIsWhite = [&] {
        // Each call paints the button afresh, so polling this lambda follows the fade. The limit
        // of 200 per channel accepts a ring that is blended a little with what lies behind it.
        const QColor c = button.grab().toImage().pixelColor(ringPoint);
        return c.red() > 200 && c.green() > 200 && c.blue() > 200;
    };
    EXPECT_FALSE(ringIsWhite());
    button.setTalking(true);
    EXPECT_TRUE(waitUntil(ringIsWhite, 2000));
    button.setTalking(false);
    // This is met as soon as one channel falls to 200 or below, so it shows that the ring is
    // fading and not that it has gone completely.
    EXPECT_TRUE(waitUntil([&] { return !ringIsWhite(); }, 2000));
}

TEST(RecordControlButtonTest, TheLabelIsItsTooltipAndTheRecordingLookIsRed) {
    RecordControlButton button(false);
    button.show();
    EXPECT_EQ(button.size(), QSize(40, 40));
    button.setRecording(false, QStringLiteral("Record"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Record"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Record"));
    // Idle: a blue ring around a red dot; between them the background shows.
    const QImage idle = button.grab().toImage();
    // The button is 40 x 40, so (20, 20) is its centre. The ring is probed at (20, 8), 12 pixels
    // higher up.
    EXPECT_EQ(idle.pixelColor(20, 20).red(), 0xD9) << "the red dot";
    EXPECT_GT(idle.pixelColor(20, 8).blue(), 0xC0) << "the blue ring";

    button.setRecording(true, QStringLiteral("Stop recording"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Stop recording"));
    const QImage recording = button.grab().toImage();
    EXPECT_EQ(recording.pixelColor(20, 20), QColor(Qt::white)) << "the stop square";
    // This point is 10 pixels above the centre, so the white square has to end before it and the
    // red fill has to reach it.
    EXPECT_EQ(recording.pixelColor(20, 10), QColor(0xD9, 0x30, 0x25)) << "filled red";
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(ArmedModeChipTest, EachStateHasItsTextAndTooltip) {
    // The chip's text is the same in both locales and just the tooltip is translated. Arming
    // shares the tooltip of armed, since a tap in either state is described as disarming.
    const struct {
        const char* locale;
        ArmState state;
        const char* text;
        QString tooltip;
    } cases[] = {
        {"en", ArmState::disarmed, "Disarmed", QStringLiteral("When Armed, motion and loud sound wake the Viewer")},
        {"en", ArmState::arming, "Arming...", QStringLiteral("Disarm - live view only, no alerts")},
        {"en", ArmState::armed, "Armed", QStringLiteral("Disarm - live view only, no alerts")},
        {"sk", ArmState::disarmed, "Disarmed", QStringLiteral("V režime Armed pohyb a hlasný zvuk zobudia prehliadač")},
        {"sk", ArmState::arming, "Arming...", QStringLiteral("Disarm - len live obraz, bez poplachov")},
        {"sk", ArmState::armed, "Armed", QStringLiteral("Disarm - len live obraz, bez poplachov")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        ArmedModeChip chip(lookupAppLocalizations(QString::fromLatin1(c.locale)));
        // Through another state, so that the chip really changes.
        chip.setState(c.state == ArmState::armed ? ArmState::disarmed : ArmState::armed);
        // A new chip already reads disarmed, so without the detour the disarmed rows would pass
        // even if setState did nothing.
        chip.setState(c.state);
        EXPECT_EQ(chip.state(), c.state);
        EXPECT_EQ(chip.text(), QLatin1String(c.text));
        EXPECT_EQ(chip.toolTip(), c.tooltip);
    }
    ArmedModeChip chip(lookupAppLocalizations(u"en"));
    EXPECT_EQ(chip.text(), QStringLiteral("Disarmed")) << "a new chip reads disarmed";
    QSignalSpy tapped(&chip, &QToolButton::clicked);
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(tapped.count(), 1);
}

// A banner placed over a 400 x 300 picture.
class BannerTest : public MonitorFixture {
protected:
    void SetUp() override {
        picture.resize(400, 300);
        picture.show();
    }

    // Each call replaces the banner of the call before and destroys it, so a reference returned
    // earlier must not be used afterwards. The new banner has its place but no alert yet, and
    // stays hidden until setInput brings one.
    CryAlertBanner& make(const AppLocalizations& l10n, bool compact) {
        banner = std::make_unique<CryAlertBanner>(l10n, compact, &picture);
        banner->place(QPoint(0, 0), picture.width());
        return *banner;
    }

    // Runs the slide until the banner rests.
    void settle() {
        // The extra 150 ms leave room for a late last step of the animation; geometry and pixels
        // read before that could belong to a banner still on its way.
        waitMs(CryAlertBanner::kAnimationMs + 150);
    }

    // The order of these two members matters. The banner is a child of the picture and is also
    // owned by the unique_ptr; members are destroyed in reverse order, so the banner goes first
    // and leaves its parent. The other way round it would be deleted twice.
    QWidget picture;
    std::unique_ptr<CryAlertBanner> banner;
};

TEST_F(BannerTest, EachReasonHasItsText) {
    const struct {
        const char* locale;
        std::optional<QString> reason;
        QString text;
    } cases[] = {
        {"en", QStringLiteral("motion"), QStringLiteral("Motion detected - check the camera")},
        {"en", QStringLiteral("sound"), QStringLiteral("Loud sound - check the camera")},
        {"en", QStringLiteral("wind"), QStringLiteral("Motion / loud sound - check the camera")},
        {"en", std::nullopt, QStringLiteral("Motion / loud sound - check the camera")},
        {"sk", QStringLiteral("motion"), QStringLiteral("Detegovaný pohyb - skontroluj kameru")},
        {"sk", QStringLiteral("wind"), QStringLiteral("Pohyb / hlasný zvuk - skontroluj kameru")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.reason.value_or(QStringLiteral("none")).toStdString());
        auto& b = make(lookupAppLocalizations(QString::fromLatin1(c.locale)), false);
        // A name such as "wind" ends in the same general text as no reason at all, so an
        // unfamiliar reason still raises a readable alert.
        b.setInput(true, c.reason ? alertKindFromName(*c.reason) : std::nullopt);
        EXPECT_EQ(b.text(), c.text);
        // The label may break its text into lines, so line breaks and spaces are dropped on both
        // sides before comparing. A text that was shortened to fit would still differ.
        EXPECT_EQ(b.findChild<QLabel*>(QStringLiteral("alertText"))->text().remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                  QString(c.text).remove(QLatin1Char(' ')))
            << "the whole text fits two lines over a wide picture";
    }
    // The camera gone offline has a text of its own.
    auto& b = make(lookupAppLocalizations(u"en"), false);
    b.setInput(true, AlertKind::offline);
    EXPECT_EQ(b.text(), lookupAppLocalizations(u"en").alertBannerOffline());
    EXPECT_NE(b.text(), lookupAppLocalizations(u"en").alertBannerOther());
}

TEST_F(BannerTest, CompactAndFullFormsDifferInIconAndCorners) {
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "full");
        auto& b = make(lookupAppLocalizations(u"en"), compact);
        b.setInput(true, AlertKind::sound);
        settle();
        EXPECT_EQ(b.findChild<QLabel*>(QStringLiteral("alertIcon"))->width(), compact ? 18 : 22);
        // The compact strip keeps a gap from the picture's edges; the full one spans it.
        EXPECT_EQ(b.geometry().left(), compact ? 6 : 0);
        EXPECT_EQ(b.geometry().top(), compact ? 6 : 0);
        // The compact width is the picture's 400 less a gap of 6 on each side, which makes 388.
        EXPECT_EQ(b.width(), compact ? 388 : 400);
        // Rounded corners leave the strip's corner to the picture; square ones paint it red.
        const QImage shown = picture.grab().toImage();
        // The comparison yields true when the corner pixel is red, and that must hold for the full
        // form alone. The point 10 pixels further in is red in both, which shows that the strip
        // was really painted.
        EXPECT_EQ(shown.pixelColor(b.geometry().topLeft()) == QColor(0xD9, 0x30, 0x25), !compact);
        EXPECT_EQ(shown.pixelColor(b.geometry().topLeft() + QPoint(10, 10)), QColor(0xD9, 0x30, 0x25));
    }
}

// Closing hides the banner for the rest of this alert; the next alert brings it back. An alert
// that ends slides the banner away by itself, and a leaving banner takes no clicks.
TEST_F(BannerTest, ClosingHidesItUntilTheNextAlertAndAnEndedAlertSlidesAway) {
    open(lookupAppLocalizations(u"en"));
    auto& b = make(app->l10n(), false);
    EXPECT_TRUE(b.isHidden()) << "no alert, no banner";
    b.setInput(true, AlertKind::motion);
    // wanted() changes at once with the alert or the close button, while isHidden() follows the
    // slide. That is why some checks come right after a call and others wait for settle().
    EXPECT_TRUE(b.wanted());
    EXPECT_FALSE(b.isHidden());
    // No events have been processed since setInput, so the slide is still at its start above the
    // picture.
    EXPECT_LT(b.y(), 0) << "it starts above its place and slides down";
    settle();
    EXPECT_EQ(b.pos(), QPoint(0, 0));
    auto* close = b.findChild<QToolButton*>(QStringLiteral("alertClose"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));

    QSignalSpy dismissed(&b, &CryAlertBanner::dismissed);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(b.wanted());
    settle();
    EXPECT_TRUE(b.isHidden());

    // The alert was never reported as over, so this is the same one continuing and the close still
    // counts. Just the false passed next ends it, and the true after that begins a new alert.
    b.setInput(true, AlertKind::motion);
    settle();
    EXPECT_TRUE(b.isHidden()) << "the same alert going on keeps it closed";
    b.setInput(false, std::nullopt);
    b.setInput(true, AlertKind::sound);
    EXPECT_TRUE(b.wanted()) << "a new alert brings it back";
    settle();
    EXPECT_FALSE(b.isHidden());
    EXPECT_EQ(b.text(), QStringLiteral("Loud sound - check the camera"));

    const QPoint inside = b.geometry().center();
    QWidget* hit = picture.childAt(inside);
    // childAt returns the innermost widget at the point, which may be the banner itself or one of
    // its children, so both are accepted.
    EXPECT_TRUE(hit == &b || b.isAncestorOf(hit)) << "a shown banner takes taps";
    // The point was taken while the banner was at rest. It is tested again before events run, when
    // the banner still covers it, so a miss shows that the banner itself lets the tap pass.
    b.setInput(false, AlertKind::sound);
    EXPECT_EQ(dismissed.count(), 1) << "only the user's close says dismissed";
    EXPECT_FALSE(b.isHidden()) << "it slides away rather than vanish";
    EXPECT_EQ(picture.childAt(inside), nullptr) << "a leaving banner lets taps through to the picture";
    EXPECT_TRUE(waitUntil([&] { return b.isHidden(); }, 2000));
    EXPECT_LT(b.y(), 0);
}

TEST_F(BannerTest, TheCloseButtonSpeaksTheToolkitsLanguage) {
    open(lookupAppLocalizations(u"sk"));
    // The tooltip comes from the toolkit's own translation and not from the app's texts, so there
    // is nothing to compare where that translation is absent.
    if (app->toolkitTranslation().isEmpty()) GTEST_SKIP() << "the toolkit's Slovak texts are not installed";
    auto& b = make(app->l10n(), true);
    EXPECT_EQ(b.findChild<QToolButton*>(QStringLiteral("alertClose"))->toolTip(), QStringLiteral("Zavrieť"));
}

// The torch note shows under the horizontal controls only while the torch is on, and never in
// the vertical form; each chip lights with its state.
TEST_F(MonitorWidgetsTest, LightControlsFollowTheCameraAndTheTorchNoteOnlyInARow) {
    open(lookupAppLocalizations(u"en"));
    auto& camera = viewer();
    // Both controls are built on the same camera, so a click in the row has to show in the column
    // as well.
    BabyLightControls row(*app, camera, LightControlsStyle{});
    BabyLightControls column(*app, camera, LightControlsStyle{true, true, 42, 20, 6});
    row.show();
    column.show();
    auto* note = row.findChild<QLabel*>(QStringLiteral("torchNote"));
    ASSERT_TRUE(note);
    // The note takes up its 22 pixels even when empty. This is what keeps the row's height equal
    // before and after the torch is switched on.
    EXPECT_EQ(note->height(), 22);
    EXPECT_TRUE(note->text().isEmpty());
    EXPECT_FALSE(column.findChild<QLabel*>(QStringLiteral("torchNote"))) << "no note in the vertical form";
    auto* torch = row.findChild<QToolButton*>(QStringLiteral("torchChip"));
    ASSERT_TRUE(torch);
    EXPECT_EQ(torch->toolTip(), QStringLiteral("Flashlight"));
    EXPECT_EQ(row.findChild<QToolButton*>(QStringLiteral("lensChip"))->toolTip(), QStringLiteral("Switch camera"));
    EXPECT_EQ(row.findChild<QToolButton*>(QStringLiteral("screenModeChip"))->toolTip(), QStringLiteral("Camera screen"));
    EXPECT_EQ(column.findChild<QToolButton*>(QStringLiteral("torchChip"))->size(), QSize(42, 42));
    const int rowHeight = row.sizeHint().height();

    // The viewer's torch request changes its state at once (no camera has answered here; the
    // request goes to the room).
    runTask(camera.startSession(QStringLiteral("424242")));
    QTest::mouseClick(torch, Qt::LeftButton);
    // The click's effect arrives through the event loop, so the camera's state is polled first;
    // the note and the chips are then expected to match without a further wait.
    ASSERT_TRUE(waitUntil([&] { return camera.torchOn(); }));
    EXPECT_EQ(note->text(), QStringLiteral("Turns off automatically after 1 minute"));
    EXPECT_EQ(row.sizeHint().height(), rowHeight) << "the note does not move the row";
    EXPECT_TRUE(torch->property("lit").toBool());
    EXPECT_TRUE(column.findChild<QToolButton*>(QStringLiteral("torchChip"))->property("lit").toBool());
    EXPECT_FALSE(column.findChild<QLabel*>(QStringLiteral("torchNote")));

    QTest::mouseClick(torch, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !camera.torchOn(); }));
    EXPECT_TRUE(note->text().isEmpty());
    EXPECT_FALSE(torch->property("lit").toBool());
}

// The screen-mode chip opens the chooser with the camera's mode and sends the choice.
TEST_F(MonitorWidgetsTest, TheScreenModeChipSendsTheChosenMode) {
    open(lookupAppLocalizations(u"en"));
    auto& camera = viewer();
    // The talk button is created without a parent. The row takes it in as a child, as findChild
    // shows below, so it is deleted together with the row.
    BabyLightControls row(*app, camera, LightControlsStyle{}, new PttButton(false), nullptr, app.get());
    row.show();
    auto* chip = row.findChild<QToolButton*>(QStringLiteral("screenModeChip"));
    EXPECT_FALSE(chip->property("lit").toBool());
    EXPECT_TRUE(row.findChild<PttButton*>()) << "the leading element is part of the row";
    runTask(camera.startSession(QStringLiteral("424242")));
    QTest::mouseClick(chip, Qt::LeftButton);
    QWidget* sheet = nullptr;
    // The lambda stores what it finds, so sheet points to the chooser once the wait succeeds. The
    // ASSERT stops the test before a null sheet could be used.
    ASSERT_TRUE(waitUntil([&] { return (sheet = openWindow(QStringLiteral("screenModeSheet"))) != nullptr; }));
    auto* current = sheet->findChild<QAbstractButton*>(QStringLiteral("mode_normal"));
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->findChild<QLabel*>(QStringLiteral("tileLabel"))->font().bold()) << "the current mode";
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("mode_nightLight")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return camera.displayMode() == BabyDisplayMode::nightLight; }));
    // No wait here: the chooser must already be closed when the camera reports the new mode.
    EXPECT_FALSE(openWindow(QStringLiteral("screenModeSheet")));
    // The chip was unlit in the normal mode and lights once night light is chosen.
    EXPECT_TRUE(chip->property("lit").toBool());
}

}  // namespace
}  // namespace orvanta::test
