// The monitor's choosers and the events sheet, opened over the app's window and answered as a
// user answers them: a tile, the checkboxes, Cancel, Escape or a click beside the sheet.

#include "app/screens/monitor_fixture.h"
#include "core/lifetime.h"
#include "screens/events_sheet.h"
#include "screens/monitor_sheets.h"
#include "screens/sheet_window.h"
#include "services/security/event_log_service.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace orvanta::test {
namespace {

// Opens each chooser over a real app window, answers it with simulated mouse and key input, and
// checks what its caller gets back. A show function returns a task, which the test holds while it
// waits for the sheet's window by object name. It then answers the sheet and passes the task to
// runTask, which waits for the end and gives the result. That order matters, because running the
// task before answering would leave it waiting. The event log tests check the list on a bare
// EventsSheet, and the height and early destruction through showEventsSheet.
class SheetsTest : public MonitorFixture {
protected:
    // The chooser of that name once it is open.
    QWidget* waitForSheet(const QString& name) {
        // The condition stores its result on each poll, so the pointer returned is the one from
        // the last look. If the wait runs out it is null, which is why callers assert on it before
        // they touch the sheet.
        QWidget* sheet = nullptr;
        waitUntil([&] { return (sheet = openWindow(name)) != nullptr; });
        return sheet;
    }

    // Searches all descendants, however deep the tile sits in the panel, and gives null when there
    // is no button of that name.
    static QAbstractButton* tile(QWidget* sheet, const QString& name) {
        return sheet->findChild<QAbstractButton*>(name);
    }

    // A click on the dimmed window above a bottom sheet.
    static void clickBeside(QWidget* sheet) { QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(sheet->width() / 2, 5)); }
};

// A tile closes the sheet and then runs the action with its choice, also the current one; a
// dismissed sheet runs nothing.
TEST_F(SheetsTest, TheScreenModeSheetClosesThenSendsTheChoiceEvenTheCurrentOne) {
    open(lookupAppLocalizations(u"en"));
    // The middle case taps the mode that is already current. A sheet that dropped an unchanged
    // choice would leave `sent` empty there and fail.
    const struct {
        BabyDisplayMode current;
        const char* tap;
        BabyDisplayMode expected;
    } cases[] = {
        {BabyDisplayMode::normal, "mode_black", BabyDisplayMode::black},
        {BabyDisplayMode::black, "mode_black", BabyDisplayMode::black},
        {BabyDisplayMode::nightLight, "mode_normal", BabyDisplayMode::normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tap);
        std::vector<BabyDisplayMode> sent;
        // Starts as true so that the check after the loop's click passes only if the action really
        // ran and found the sheet gone. An action that never ran would leave it true.
        bool sheetOpenWhenSent = true;
        // The action writes to this round's locals by reference, so the task has to be finished by
        // runTask before the round ends.
        auto choosing = showBabyScreenModeSheet(*app, app.get(), c.current, [&](BabyDisplayMode m) {
            sheetOpenWhenSent = openWindow(QStringLiteral("screenModeSheet")) != nullptr;
            sent.push_back(m);
        });
        QWidget* sheet = waitForSheet(QStringLiteral("screenModeSheet"));
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheetTitle"))->text(), QStringLiteral("Camera screen"));
        EXPECT_FALSE(sheet->property("compactForm").toBool()) << "a portrait window shows the list";
        // Three tiles in order, only the current one marked.
        const char* names[] = {"mode_normal", "mode_black", "mode_nightLight"};
        // Runs parallel to `names`: the same index gives a tile and its mode. Keep both in the
        // same order when a mode is added.
        const BabyDisplayMode modes[] = {BabyDisplayMode::normal, BabyDisplayMode::black, BabyDisplayMode::nightLight};
        // Begins below zero so that a first tile at y 0 still passes the strict comparison. Each
        // later tile must then lie lower than the one before, which also rules out tiles side by
        // side.
        int lastY = -1;
        for (int i = 0; i < 3; ++i) {
            auto* t = tile(sheet, QLatin1String(names[i]));
            ASSERT_TRUE(t);
            EXPECT_GT(t->y(), lastY);
            lastY = t->y();
            // Compares both ways, so a wrongly bold tile fails as well as a missing mark. With
            // black as the current mode, the three tiles must give false, true, false.
            EXPECT_EQ(t->findChild<QLabel*>(QStringLiteral("tileLabel"))->font().bold(), modes[i] == c.current);
        }
        QTest::mouseClick(tile(sheet, QLatin1String(c.tap)), Qt::LeftButton);
        runTask(std::move(choosing));
        // Comparing with a one-element list also catches an action that runs twice.
        EXPECT_EQ(sent, std::vector<BabyDisplayMode>{c.expected});
        EXPECT_FALSE(sheetOpenWhenSent) << "the sheet closes before the action runs";
    }

    // Both ways of dismissing need a sheet of their own, since the first one closes it.
    for (const bool escape : {true, false}) {
        bool ran = false;
        auto choosing = showBabyScreenModeSheet(*app, app.get(), BabyDisplayMode::normal, [&](BabyDisplayMode) { ran = true; });
        QWidget* sheet = waitForSheet(QStringLiteral("screenModeSheet"));
        ASSERT_TRUE(sheet);
        if (escape) {
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else {
            clickBeside(sheet);
        }
        runTask(std::move(choosing));
        EXPECT_FALSE(ran) << (escape ? "Escape" : "a click beside the sheet") << " chooses nothing";
    }
}

TEST_F(SheetsTest, AWideWindowGetsTheCompactModeSheetAtMost560Wide) {
    open(lookupAppLocalizations(u"sk"), 1000, 560);
    auto choosing = showBabyScreenModeSheet(*app, app.get(), BabyDisplayMode::black, [](BabyDisplayMode) {});
    // The lookup goes by object name and returns a plain widget, so the cast is what gives access
    // to panel(). A null pointer stays null through it, and the assertion below still works.
    auto* sheet = static_cast<SheetWindow*>(waitForSheet(QStringLiteral("screenModeSheet")));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("compactForm").toBool());
    // The window is 1000 wide, so 560 here is the cap on the panel's width. The window's height is
    // also 560, but that number matters only for the next check, where 92 % of it is 515.2,
    // rounded to 515.
    EXPECT_EQ(sheet->panel()->width(), 560);
    EXPECT_LE(sheet->panel()->height(), qRound(560 * 0.92));
    // QRect::bottom() is top + height - 1, so a panel that touches the lower edge of a sheet 560
    // high reports 559.
    EXPECT_EQ(sheet->panel()->geometry().bottom(), sheet->height() - 1) << "pinned to the bottom";
    auto* normal = tile(sheet, QStringLiteral("mode_normal"));
    auto* night = tile(sheet, QStringLiteral("mode_nightLight"));
    EXPECT_EQ(normal->y(), night->y()) << "side by side";
    EXPECT_EQ(normal->findChild<QLabel*>(QStringLiteral("tileLabel"))->text(), QStringLiteral("Zobraziť kameru"));
    // One line break makes two lines. Only breaks written into the text are counted; wrapping done
    // by the label while drawing does not appear in text().
    EXPECT_LE(sheet->findChild<QLabel*>(QStringLiteral("explanation"))->text().count(QLatin1Char('\n')), 1)
        << "at most two lines";
    // The sheet is dismissed even though its answer is not checked, so that the task can finish
    // before the test ends.
    QTest::keyClick(sheet, Qt::Key_Escape);
    runTask(std::move(choosing));
}

// On the desktop the recording choosers are 420-wide dialogs with a title; on a phone they are
// bottom sheets that a click beside them dismisses.
TEST_F(SheetsTest, TheQualityChooserIsADialogOnTheDesktopAndASheetOnAPhone) {
    for (const bool mobile : {false, true}) {
        SCOPED_TRACE(mobile ? "phone" : "desktop");
        // Set before open(), so that the window of this round is created with the right profile.
        platform = AppPlatform(mobile);
        open(lookupAppLocalizations(u"en"));
        std::vector<RecordingQuality> picked;
        auto choosing = showRecordingQualitySheet(*app, app.get(), [&](RecordingQuality q) { picked.push_back(q); });
        auto* sheet = static_cast<SheetWindow*>(waitForSheet(QStringLiteral("recordingQualitySheet")));
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->form(), mobile ? SheetWindow::Form::bottomSheet : SheetWindow::Form::dialog);
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheetTitle"))->text(), QStringLiteral("Recording quality"));
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("explanation"))->text(),
                  mobile ? app->l10n().recordingQualityExplanationMobile()
                         : QStringLiteral("Choose quality, then where to save the clips."));
        if (mobile) {
            // Because the sheet's window covers the whole app window, the dimmed area belongs to
            // the sheet itself. That is why clickBeside sends its click to the sheet and not to
            // the app.
            EXPECT_EQ(sheet->geometry(), app->geometry()) << "the sheet's window covers the app's";
            EXPECT_EQ(sheet->panel()->width(), app->width());
        } else {
            EXPECT_EQ(sheet->width(), 420);
            EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Recording quality"));
        }
        EXPECT_FALSE(sheet->findChild<QDialogButtonBox*>()) << "no cancel button";
        EXPECT_EQ(tile(sheet, QStringLiteral("quality_medium"))->accessibleName(), QStringLiteral("Medium — balanced (~540p)"));
        QTest::mouseClick(tile(sheet, QStringLiteral("quality_high")), Qt::LeftButton);
        runTask(std::move(choosing));
        EXPECT_EQ(picked, std::vector<RecordingQuality>{RecordingQuality::high});

        // `picked` still holds the one choice from the first sheet. If a dismissed sheet ran the
        // action, the size would grow to 2.
        auto again = showRecordingQualitySheet(*app, app.get(), [&](RecordingQuality q) { picked.push_back(q); });
        sheet = static_cast<SheetWindow*>(waitForSheet(QStringLiteral("recordingQualitySheet")));
        ASSERT_TRUE(sheet);
        if (mobile) {
            clickBeside(sheet);
        } else {
            // The desktop form is a dialog without a dimmed area to click, so Escape is the way to
            // dismiss it here.
            QTest::keyClick(sheet, Qt::Key_Escape);
        }
        runTask(std::move(again));
        EXPECT_EQ(picked.size(), 1u) << "dismissing starts nothing";
        // Drops this round's window so that the next round opens a new one with the other profile.
        app.reset();
    }
}

TEST_F(SheetsTest, TheSinkDialogGivesTheChosenPlaceOrNothingOnCancel) {
    open(lookupAppLocalizations(u"sk"));
    // This chooser takes no action to run. Its choice is the task's own result, an optional that
    // is empty when the user backs out.
    auto choosing = showRecordingSinkSheet(*app, app.get());
    QWidget* sheet = waitForSheet(QStringLiteral("recordingSinkSheet"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(tile(sheet, QStringLiteral("sink_baby"))->accessibleName(), QStringLiteral("Kamera"));
    EXPECT_EQ(tile(sheet, QStringLiteral("sink_parentLocal"))->accessibleName(), QStringLiteral("Tento počítač"));
    QTest::mouseClick(tile(sheet, QStringLiteral("sink_parentLocal")), Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(choosing)), std::optional<RecordingSink>(RecordingSink::parentLocal));

    auto cancelled = showRecordingSinkSheet(*app, app.get());
    sheet = waitForSheet(QStringLiteral("recordingSinkSheet"));
    ASSERT_TRUE(sheet);
    auto* cancel = sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
    ASSERT_TRUE(cancel);
    // The toolkit's own label in the app's language.
    if (!app->toolkitTranslation().isEmpty()) {
        // Compared only when the toolkit's translation has content; without one the button has no
        // translated label to expect.
        EXPECT_EQ(cancel->text(), QStringLiteral("Zrušiť"));
    }
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(cancelled)), std::nullopt);

    // Escape must give the same empty result as the Cancel button, so a caller need not tell the
    // two apart.
    auto escaped = showRecordingSinkSheet(*app, app.get());
    sheet = waitForSheet(QStringLiteral("recordingSinkSheet"));
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(escaped)), std::nullopt);
}

// Unchecking every camera disables "Start recording" and shows the warning; a camera that
// cannot record is unchecked and stays so.
TEST_F(SheetsTest, TheCamerasChooserNeedsOneCameraAndKeepsADisabledOneOut) {
    open(lookupAppLocalizations(u"en"));
    // A camera's position in this list is its number: it forms the checkbox's name, as in
    // camera_2, and it is the value in the returned set.
    const std::vector<RecordingCameraChoice> choices{{QStringLiteral("Nursery"), true},
                                                     {QStringLiteral("Hall"), true},
                                                     {QStringLiteral("Garage"), false}};
    // The initial selection deliberately includes camera 2, which cannot record, to show that the
    // sheet leaves it out even when the caller asks for it.
    auto choosing = showRecordingCamerasSheet(*app, choices, app.get(), {0, 1, 2});
    QWidget* sheet = waitForSheet(QStringLiteral("recordingCamerasSheet"));
    ASSERT_TRUE(sheet);
    // Reads `sheet` by reference and looks the box up on each call, giving null for a number
    // without a box.
    auto box = [&](int i) { return sheet->findChild<QCheckBox*>(QStringLiteral("camera_%1").arg(i)); };
    auto* start = sheet->findChild<QPushButton*>(QStringLiteral("startRecordingButton"));
    auto* warning = sheet->findChild<QLabel*>(QStringLiteral("selectionWarning"));
    ASSERT_TRUE(box(0) && box(1) && box(2) && start && warning);
    EXPECT_EQ(start->text(), QStringLiteral("Start recording"));
    EXPECT_EQ(warning->text(), QStringLiteral("Select at least one camera"));
    EXPECT_TRUE(box(0)->isChecked());
    EXPECT_TRUE(box(1)->isChecked());
    EXPECT_FALSE(box(2)->isChecked()) << "a camera that cannot record starts unchecked";
    EXPECT_FALSE(box(2)->isEnabled());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(warning->isVisible());

    // A click on the box itself.
    auto tick = [&](int i) { QTest::mouseClick(box(i), Qt::LeftButton, {}, QPoint(8, box(i)->height() / 2)); };
    // From here the selection goes from {0, 1} to {1}, then to empty. The click on camera 2 leaves
    // it empty, and ticking camera 1 again gives {1}, which is the set returned at the end.
    tick(0);
    tick(1);
    EXPECT_FALSE(box(0)->isChecked());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(warning->isVisible());
    tick(2);
    EXPECT_FALSE(box(2)->isChecked()) << "cannot be checked";
    EXPECT_FALSE(start->isEnabled());

    tick(1);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(warning->isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(choosing)), std::optional<std::set<int>>(std::set<int>{1}));

    // Camera 0 is selected beforehand, so an empty result shows that dismissing does not return
    // the selection as it stood.
    auto dismissed = showRecordingCamerasSheet(*app, choices, app.get(), {0});
    sheet = waitForSheet(QStringLiteral("recordingCamerasSheet"));
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(dismissed)), std::nullopt);
}

TEST_F(SheetsTest, ALongCameraNameIsCutOnOneLine) {
    open(lookupAppLocalizations(u"en"));
    const QString longName = QStringLiteral("The camera on the shelf above the cot in the room at the end of the hall");
    auto choosing = showRecordingCamerasSheet(*app, {{longName, true}, {QStringLiteral("Hall"), true}}, app.get(), {0});
    QWidget* sheet = waitForSheet(QStringLiteral("recordingCamerasSheet"));
    ASSERT_TRUE(sheet);
    auto* box = sheet->findChild<QCheckBox*>(QStringLiteral("camera_0"));
    // U+2026 is the single ellipsis character, not three full stops.
    EXPECT_TRUE(box->text().endsWith(QChar(0x2026))) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains(QLatin1Char('\n')));
    // The full name stays available in the tooltip, since the visible text has lost its end.
    EXPECT_EQ(box->toolTip(), longName);
    QTest::keyClick(sheet, Qt::Key_Escape);
    runTask(std::move(choosing));
}

// The event log newest first: each row its kind's title, the label or the PIN, and the time.
class EventsSheetTest : public MonitorFixture {
protected:
    // The subtitle is optional so that a row without a subtitle label can be told apart from one
    // whose label is blank.
    struct Row {
        QString title;
        std::optional<QString> subtitle;
        QString time;
    };
    // Reads the labels from the widget set on each list item, top row first. The result is a copy
    // of the texts, so it must be read again after the log changes.
    static std::vector<Row> rows(EventsSheet& sheet) {
        std::vector<Row> out;
        auto& list = sheet.list();
        for (int i = 0; i < list.count(); ++i) {
            QWidget* w = list.itemWidget(list.item(i));
            auto* sub = w->findChild<QLabel*>(QStringLiteral("eventSubtitle"));
            out.push_back({w->findChild<QLabel*>(QStringLiteral("eventTitle"))->text(),
                           sub ? std::optional<QString>(sub->text()) : std::nullopt,
                           w->findChild<QLabel*>(QStringLiteral("eventTime"))->text()});
        }
        return out;
    }
    // Runs the add to its end, so the entry is in the log before the next line of the test.
    void add(EventKind kind, std::optional<QString> label = std::nullopt, std::optional<QString> pin = std::nullopt) {
        runTask(context.eventLog().add(kind, std::move(label), std::move(pin)));
    }
    // A widget counts as visible only when its parents are shown too, so this gives a useful
    // answer only after sheet.show().
    static bool showsEmptyText(EventsSheet& sheet) {
        auto* empty = sheet.findChild<QLabel*>(QStringLiteral("emptyText"));
        return empty->isVisible() && !sheet.list().isVisible();
    }
};

TEST_F(EventsSheetTest, EmptyThenOneRowThenLiveAtTheTopThenClear) {
    open(lookupAppLocalizations(u"en"));
    EventsSheet sheet(*app);
    sheet.show();
    EXPECT_TRUE(showsEmptyText(sheet));
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("emptyText"))->text(), QStringLiteral("No events yet"));

    // 2024-12-12 10:40 UTC; the row shows the local hours and minutes.
    add(EventKind::motion, QStringLiteral(" Nursery "), QStringLiteral("482913"));
    // An assertion that stops the test, because the lines below index the first row.
    ASSERT_EQ(sheet.list().count(), 1);
    EXPECT_FALSE(showsEmptyText(sheet));
    // Taken from the clock before it is moved on, and used later to show that the new rows carry a
    // different time.
    const QString firstTime = clock.now().toString(QStringLiteral("HH:mm"));
    auto got = rows(sheet);
    EXPECT_EQ(got[0].title, QStringLiteral("Motion detected"));
    EXPECT_EQ(got[0].subtitle, QStringLiteral("Nursery")) << "the label, trimmed, before the PIN";
    EXPECT_EQ(got[0].time, firstTime);

    // Entries that arrive while the sheet is open show at the top at once.
    clock.advance(61 * 60'000);
    add(EventKind::armed);
    // The spaces around the PIN must go, as they do for a label: " 123456 " is shown as "123456".
    add(EventKind::sound, std::nullopt, QStringLiteral(" 123456 "));
    got = rows(sheet);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].title, QStringLiteral("Loud sound detected"));
    EXPECT_EQ(got[0].subtitle, QStringLiteral("123456")) << "no label: the PIN";
    EXPECT_EQ(got[0].time, clock.now().toString(QStringLiteral("HH:mm")));
    // The clock moved on 61 minutes, which changes both the hour and the minute: 10:40 would
    // become 11:41.
    EXPECT_NE(got[0].time, firstTime);
    EXPECT_EQ(got[1].title, QStringLiteral("Armed"));
    EXPECT_EQ(got[1].subtitle, std::nullopt) << "a security-mode entry has no subtitle";
    EXPECT_EQ(got[2].title, QStringLiteral("Motion detected"));

    QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("clearButton")), Qt::LeftButton);
    EXPECT_EQ(sheet.list().count(), 0) << "cleared at once";
    EXPECT_TRUE(showsEmptyText(sheet));
    // Checks the log itself, since a sheet that emptied only its own list would pass the two
    // checks above.
    EXPECT_TRUE(context.eventLog().events().isEmpty());
}

TEST_F(EventsSheetTest, EveryKindHasItsTitleAndColour) {
    open(lookupAppLocalizations(u"sk"));
    // The table comes after open() because its last row takes the expected title from the running
    // app's language.
    const struct {
        EventKind kind;
        QString title;
        QColor colour;
    } cases[] = {
        {EventKind::connected, QStringLiteral("Pripojené"), AppColors::brandBlue},
        {EventKind::disconnected, QStringLiteral("Odpojené"), AppColors::brandBlue},
        {EventKind::armed, QStringLiteral("Armed"), AppColors::errorRed},
        {EventKind::disarmed, QStringLiteral("Disarmed"), AppColors::greyBlue},
        {EventKind::arming, QStringLiteral("Spustené arming"), AppColors::errorRed},
        {EventKind::motion, QStringLiteral("Detegovaný pohyb"), AppColors::errorRed},
        {EventKind::sound, QStringLiteral("Detegovaný hlasný zvuk"), AppColors::errorRed},
        {EventKind::offline, app->l10n().cameraOffline(), AppColors::errorRed},
    };
    // The entries are added before the sheet exists, so this also covers a sheet that fills itself
    // from an existing log.
    for (const auto& c : cases) add(c.kind);
    EventsSheet sheet(*app);
    sheet.show();
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Udalosti"));
    EXPECT_EQ(sheet.findChild<QPushButton*>(QStringLiteral("clearButton"))->text(), QStringLiteral("Vymazať"));
    const auto got = rows(sheet);
    // Equal sizes keep the reversed index below in range. With eight kinds, row 0 pairs with
    // cases[7], the offline entry, and row 7 with cases[0].
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        // Newest first: the last one added is the first row.
        const auto& c = cases[std::size(cases) - 1 - i];
        EXPECT_EQ(got[i].title, c.title);
        QWidget* row = sheet.list().itemWidget(sheet.list().item(int(i)));
        auto* icon = row->findChild<QLabel*>(QStringLiteral("eventIcon"));
        // The icon is drawn in the kind's colour: its most opaque pixels carry it.
        const QImage image = icon->pixmap().toImage();
        // Starts fully transparent and is replaced only by a more opaque pixel, so soft edge
        // pixels lose to the solid strokes. An icon with nothing drawn would leave black and fail
        // the comparison.
        QColor strongest(0, 0, 0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > strongest.alpha()) strongest = image.pixelColor(x, y);
        // QColor's comparison includes alpha, so it is made opaque here to leave only the colour
        // to compare.
        strongest.setAlpha(255);
        EXPECT_EQ(strongest, c.colour) << c.title.toStdString();
    }
}

// The sheet's window opens at 72 % of the window's height and its handle drags it between 40 %
// and 92 %.
TEST_F(EventsSheetTest, TheSheetOpensAt72PercentAndDragsBetween40And92) {
    // A window 1000 high turns each percentage into a plain pixel count: 72 % is 720, 92 % is 920
    // and 40 % is 400.
    open(lookupAppLocalizations(u"en"), 480, 1000);
    add(EventKind::connected, QStringLiteral("Nursery"));
    auto showing = showEventsSheet(*app, app.get());
    QWidget* window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = openWindow(QStringLiteral("eventsSheet"))) != nullptr; }));
    auto* sheet = static_cast<SheetWindow*>(window);
    EXPECT_EQ(sheet->panel()->height(), 720);
    ASSERT_TRUE(sheet->findChild<EventsSheet*>());
    EXPECT_EQ(sheet->findChild<EventsSheet*>()->list().count(), 1);

    auto* handle = sheet->findChild<QWidget*>(QStringLiteral("sheetHandle"));
    ASSERT_TRUE(handle);
    // Presses at the handle's centre, moves by `dy` and releases there. Negative values go up and
    // make the sheet taller. The start point is in the handle's own coordinates, so each drag
    // works wherever the last one left the handle.
    auto drag = [&](int dy) {
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        // The event names no button as its cause but lists the left one as held, which is how Qt
        // describes a move during a drag. The global position is worked out before the handle
        // moves.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy)), handle->mapToGlobal(QPointF(from + QPoint(0, dy))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(0, dy));
    };
    // 720 + 100 = 820, within the limits, so the sheet follows the pointer exactly.
    drag(-100);
    EXPECT_EQ(sheet->panel()->height(), 820);
    // 820 + 500 would be 1320, so the upper limit of 920 applies.
    drag(-500);
    EXPECT_EQ(sheet->panel()->height(), 920) << "at most 92 %";
    // 920 - 900 would leave 20, so the lower limit of 400 applies.
    drag(900);
    EXPECT_EQ(sheet->panel()->height(), 400) << "at least 40 %";

    QTest::keyClick(sheet, Qt::Key_Escape);
    runTask(std::move(showing));
    EXPECT_FALSE(openWindow(QStringLiteral("eventsSheet")));
}

// A sheet that goes unanswered (the window under it is torn down) ends the wait on it, so nothing
// is left waiting for a close that never comes.
TEST_F(EventsSheetTest, ASheetDestroyedBeforeItIsAnsweredEndsItsWait) {
    open(lookupAppLocalizations(u"en"));
    auto showing = showEventsSheet(*app, app.get());
    QWidget* window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = openWindow(QStringLiteral("eventsSheet"))) != nullptr; }));
    // Deleting the window gives the sheet no answer, unlike Escape, after which the task ends
    // normally. The waiting task must end with OwnerGone instead, and runTask passes that on to
    // the test.
    delete window;
    EXPECT_THROW(runTask(std::move(showing), 5000), OwnerGone);
}

}  // namespace
}  // namespace orvanta::test
