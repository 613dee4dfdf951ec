// The desktop program's window records a live camera as a user would: record → quality → this
// computer → a folder → stop, against the orvanta-signal program and an orvanta-station camera
// with synthetic picture and sound; the saved file is judged by ffprobe.

#include "host_application.h"
#include "host_test_support.h"
#include "loopback_link.h"
#include "orvanta_app.h"
#include "providers/session_provider.h"
#include "screens/camera_grid.h"
#include "screens/parent_monitor_screen.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/coro_test.h"
#include "support/signal_server_process.h"
#include "support/station_process.h"
#include "widgets/monitor_video.h"
#include "widgets/navigation_stack.h"
#include "widgets/record_control_button.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using test::waitUntil;

// Sheets and dialogs are looked up among the top-level widgets by object name. A widget that
// exists but is hidden doesn't count, so null means "not on screen now". The test uses it both to
// find a window and to check that one is absent.
QWidget* openWindow(const QString& objectName) {
    for (auto* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible()) return w;
    return nullptr;
}

// The wait's own result is dropped and the window is looked up again, so a timeout comes back as
// null. Callers must assert the pointer before using it.
QWidget* waitForWindow(const QString& objectName) {
    waitUntil([&] { return openWindow(objectName) != nullptr; }, 10'000);
    return openWindow(objectName);
}

TEST(WindowRecording, RecordingToThisComputerSavesAPlayableFileAndOffersItsFolder) {
    auto server = test::startSignalServer(QStringLiteral("w1nd0wr3c0rdt0k3n"), 0,
                                          {QStringLiteral("--join-interval"), QStringLiteral("0")});
    ASSERT_TRUE(server);
    // Declared before the camera and the host, so it is destroyed after them; both are given
    // preference files inside it, and the recording lands there too.
    QTemporaryDir dir;
    test::StationProcess camera(server->url(), {QStringLiteral("--role"), QStringLiteral("camera"),
                                                QStringLiteral("--quality"), QStringLiteral("low"),
                                                QStringLiteral("--preferences"), dir.filePath("camera.json")});
    // The host is built with this PIN further down, which is how it finds the camera without
    // anyone typing. It must therefore be complete before the host exists.
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << camera.output.toStdString();

    // The desktop program reads its endpoint from the environment, as a packaged build's settings.
    const QString url = server->url();
    // The base is the server's URL up to its query, and the token goes in its own variable. A URL
    // without '?' gives index -1, for which left() returns the whole string.
    qputenv("ORVANTA_SIGNALING_BASE", url.left(url.indexOf(QLatin1Char('?'))).toUtf8());
    qputenv("ORVANTA_SIGNAL_TOKEN", "w1nd0wr3c0rdt0k3n");
    qputenv("ORVANTA_STUN_HOSTS", "");
    HostApplication host(
        HostApplication::Options{dir.filePath("prefs.json"), nullptr, rtc::test::loopbackSettings(), pin});
    ASSERT_TRUE(host.start());
    auto* app = qobject_cast<OrvantaApp*>(host.window()->centralWidget());
    ASSERT_TRUE(app);
    ParentMonitorScreen* monitor = nullptr;
    // The top screen is read afresh on each poll, because the cast gives null until the monitor
    // screen is on top. The order of the conditions matters: front() may only be called once
    // panes() is known not to be empty.
    ASSERT_TRUE(waitUntil([&] {
        monitor = qobject_cast<ParentMonitorScreen*>(app->navigator().top());
        return monitor && !monitor->grid().panes().empty() && monitor->grid().panes().front()->video().showingVideo();
    }, 60'000)) << "the window never showed the camera's picture";
    auto* viewer = app->session().parentControllers().front();

    QTest::mouseClick(monitor->findChild<RecordControlButton*>(QStringLiteral("recordButton")), Qt::LeftButton);
    auto* quality = waitForWindow(QStringLiteral("recordingQualitySheet"));
    ASSERT_TRUE(quality);
    QTest::mouseClick(quality->findChild<QAbstractButton*>(QStringLiteral("quality_low")), Qt::LeftButton);
    // One camera: no camera chooser; the desktop asks where.
    auto* sink = waitForWindow(QStringLiteral("recordingSinkSheet"));
    ASSERT_TRUE(sink);
    // Checked without waiting: the place sheet is already up, so the flow has passed the point
    // where cameras would be chosen.
    EXPECT_FALSE(openWindow(QStringLiteral("recordingCamerasSheet")));
    QTest::mouseClick(sink->findChild<QAbstractButton*>(QStringLiteral("sink_parentLocal")), Qt::LeftButton);
    auto* picker = qobject_cast<QFileDialog*>(waitForWindow(QStringLiteral("recordingsFolderDialog")));
    ASSERT_TRUE(picker);
    const QString folder = dir.filePath("videos");
    // The folder has to exist before the dialog is pointed at it.
    ASSERT_TRUE(QDir().mkpath(folder));
    picker->setDirectory(folder);
    // QFileDialog declares accept() protected, while QDialog has it public. The call is virtual,
    // so the file dialog's own accept() still runs.
    static_cast<QDialog*>(picker)->accept();

    // Recording starts some time after the dialog closes, so the controller is polled, and its
    // error is printed if it never starts.
    ASSERT_TRUE(waitUntil([&] { return viewer->isRecording(); }, 30'000))
        << "error: " << viewer->recordingError().value_or(RecordingError()).wireText().toStdString();
    auto* place = monitor->findChild<QLabel*>(QStringLiteral("recordingPlace"));
    ASSERT_TRUE(waitUntil([&] { return place->isVisible(); }));
    EXPECT_EQ(place->text(), QStringLiteral("Recording on this computer"));
    auto* record = monitor->findChild<RecordControlButton*>(QStringLiteral("recordButton"));
    EXPECT_EQ(record->toolTip(), QStringLiteral("Stop recording"));
    // This is the length of the recording. The frame check below asks for 12, or three a second
    // over four seconds, which leaves room for a slow machine.
    test::waitMs(4'000);

    QTest::mouseClick(record, Qt::LeftButton);
    auto& snack = app->snackBar();
    // Visibility alone is not enough: a message without an action button doesn't end the wait.
    ASSERT_TRUE(waitUntil([&] { return snack.isVisible() && snack.actionButton(); }, 30'000))
        << "snack: " << snack.text().toStdString();
    const QString prefix = QStringLiteral("Saved on this computer:\n");
    // Fatal on a mismatch, because the path is whatever follows the prefix, and cutting a
    // different message at that length would give ffprobe nonsense.
    ASSERT_TRUE(snack.text().startsWith(prefix)) << snack.text().toStdString();
    const QString saved = snack.text().mid(prefix.size());
    EXPECT_TRUE(saved.startsWith(folder)) << saved.toStdString();
    EXPECT_EQ(snack.actionButton()->text(), QStringLiteral("Show in folder"));
    const auto probe = test::probeFile(saved);
    ASSERT_EQ(probe.exitCode, 0) << probe.errors.toStdString();
    EXPECT_FALSE(probe.stream(QStringLiteral("video")).isEmpty());
    EXPECT_GE(probe.framesOf(QStringLiteral("video")).size(), 12) << "about four seconds of picture";
    // The message stays until the user acts on it.
    test::waitMs(SnackBar::kShowMs + 500);
    EXPECT_TRUE(snack.isVisible());
    EXPECT_FALSE(record->recording());
}

}  // namespace
}  // namespace orvanta
