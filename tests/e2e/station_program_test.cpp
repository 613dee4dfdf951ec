// orvanta-station as people run it: two processes paired through the real server, the token
// only in the environment, a snapshot on SIGUSR1 and a clean hang-up on SIGTERM.
#include "support/coro_test.h"
#include "support/loopback_signal_server.h"
#include "support/station_process.h"

#include <QImage>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

using namespace orvanta::test;

namespace {

// Each step waits for text in a station's output before the next one begins, because both stations
// are separate processes and the test can follow them only through what they print, their exit
// codes and the snapshot file. ASSERT guards what later steps build on; EXPECT lets the run go on
// and report more.
TEST(StationProgramTest, CameraAndViewerPairSnapshotAndHangUpOnSignals) {
    LoopbackSignalServer server{std::chrono::milliseconds(5000)};
    const QString url = server.config.signalingUrl();
    // Declared before the stations, so it is destroyed after them: the directory with the
    // preferences and the snapshot exists as long as either process object does. The server
    // outlives them for the same reason.
    QTemporaryDir dir;
    const QString snapshot = dir.filePath(QStringLiteral("now.png"));

    // The camera has to start first, since the viewer's command line needs the PIN it prints. Each
    // station gets its own preferences file, c.json or v.json, so neither reads what the other
    // stored.
    StationProcess camera(url, {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"),
                                QStringLiteral("low"), QStringLiteral("--preferences"), dir.filePath(QStringLiteral("c.json"))});
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << camera.output.toStdString();

    StationProcess viewer(url, {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin,
                                QStringLiteral("--snapshot"), snapshot, QStringLiteral("--preferences"),
                                dir.filePath(QStringLiteral("v.json"))});
    // Picture before status: the snapshot below needs a frame to have arrived, so a failure here
    // ends the test, while a wrong status line is only recorded.
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after"))) << viewer.output.toStdString();
    EXPECT_TRUE(viewer.waitFor(QStringLiteral("status: connected \u00b7 LAN"))) << viewer.output.toStdString();
    EXPECT_TRUE(camera.waitFor(QStringLiteral("status: connected \u00b7 LAN viewers: 1"))) << camera.output.toStdString();
    // The token is nowhere on the command lines.
    EXPECT_FALSE(camera.arguments().join(' ').contains(server.config.signalingToken));
    EXPECT_FALSE(viewer.arguments().join(' ').contains(server.config.signalingToken));

    viewer.signal(SIGUSR1);
    // The file may be opened only after this line is printed, as the signal returns without
    // waiting for the picture to be written. If loading fails, QImage is null with size 0 x 0, so
    // the size check below catches that too.
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("snapshot: "))) << viewer.output.toStdString();
    QImage picture(snapshot);
    // The camera sends low quality: half of the synthetic 1280 x 720 picture.
    EXPECT_EQ(picture.size(), QSize(640, 360)) << viewer.output.toStdString();

    // The camera hangs up: the viewer goes back to waiting; both end cleanly on SIGTERM.
    camera.signal(SIGTERM);
    // The exit code and the complete output are read only once the process has ended.
    ASSERT_TRUE(camera.finished());
    EXPECT_EQ(camera.exitCode(), 0);
    EXPECT_TRUE(camera.output.contains(QStringLiteral("status: ended")));
    EXPECT_TRUE(viewer.waitFor(QStringLiteral("status: waitingPeer\n"))) << viewer.output.toStdString();
    viewer.signal(SIGTERM);
    ASSERT_TRUE(viewer.finished());
    EXPECT_EQ(viewer.exitCode(), 0);
}

// A camera run as a service: it crashes and is started again. With --keep-pin it comes back in the
// same room, and the viewer paired with it finds it there by itself.
TEST(StationProgramTest, AKeptPinSurvivesACrashAndTheViewerComesBack) {
    LoopbackSignalServer server{std::chrono::milliseconds(5000)};
    const QString url = server.config.signalingUrl();
    QTemporaryDir dir;
    // Both runs of the camera use this same list, and so the same c.json, which is how the second
    // run can find the PIN of the first.
    const QStringList cameraArgs{QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"),
                                 QStringLiteral("low"), QStringLiteral("--keep-pin"), QStringLiteral("--preferences"),
                                 dir.filePath(QStringLiteral("c.json"))};
    // Held by pointer so that the camera can be replaced halfway while the viewer keeps running.
    auto camera = std::make_unique<StationProcess>(url, cameraArgs);
    const QString pin = camera->pin();
    ASSERT_EQ(pin.size(), 6) << camera->output.toStdString();
    StationProcess viewer(url, {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin,
                                QStringLiteral("--preferences"), dir.filePath(QStringLiteral("v.json"))});
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after"))) << viewer.output.toStdString();

    // Killed: no hang-up reaches anyone.
    camera->signal(SIGKILL);
    // The old process must be gone before the next one starts: the assignment below builds the new
    // station first and destroys the old object afterwards, and both use c.json.
    ASSERT_TRUE(camera->finished());
    // Taken before the restart. The viewer's output already holds a connected line from the first
    // pairing, and only one printed from this moment on proves that it came back. The new camera
    // object starts with its own output, so a plain waitFor is enough there.
    const qint64 restartedAt = testClockMs();
    camera = std::make_unique<StationProcess>(url, cameraArgs);
    EXPECT_EQ(camera->pin(), pin) << camera->output.toStdString();
    EXPECT_TRUE(camera->waitFor(QStringLiteral("LAN viewers: 1"), 120'000)) << camera->output.toStdString();
    EXPECT_TRUE(viewer.waitForLine(QStringLiteral("status: connected"), restartedAt, 120'000))
        << viewer.output.toStdString();

    // Without --keep-pin, the same preferences give a new PIN.
    camera.reset();
    // The same c.json as before, so a kept PIN is there to be picked up if the missing option were
    // ignored.
    StationProcess fresh(url, {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--preferences"),
                               dir.filePath(QStringLiteral("c.json"))});
    const QString newPin = fresh.pin();
    // Checked before the comparison, because an empty PIN would also differ from the old one and
    // pass.
    ASSERT_EQ(newPin.size(), 6) << fresh.output.toStdString();
    EXPECT_NE(newPin, pin);
}

// A viewer given a PIN that no camera uses yet (mistyped, or the camera not started): it says so
// once, after 15 s, naming only the PIN's end, and keeps waiting until the camera comes. It logs
// no connection before there is one.
TEST(StationProgramTest, AViewerWithoutACameraSaysSoOnceAndConnectsWhenTheCameraComes) {
    LoopbackSignalServer server{std::chrono::milliseconds(5000)};
    const QString url = server.config.signalingUrl();
    QTemporaryDir dir;
    const QStringList cameraArgs{QStringLiteral("--role"),
                                 QStringLiteral("camera"),
                                 QStringLiteral("--quality"),
                                 QStringLiteral("low"),
                                 QStringLiteral("--keep-pin"),
                                 QStringLiteral("--preferences"),
                                 dir.filePath(QStringLiteral("c.json"))};
    // A camera that has kept a PIN and is off when the viewer starts.
    QString pin;
    {
        // The inner scope ends this camera before the viewer starts; only its PIN and c.json
        // remain.
        StationProcess first(url, cameraArgs);
        pin = first.pin();
        ASSERT_EQ(pin.size(), 6) << first.output.toStdString();
        first.signal(SIGTERM);
        ASSERT_TRUE(first.finished());
    }
    StationProcess viewer(
        url, {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin,
              QStringLiteral("--preferences"), dir.filePath(QStringLiteral("v.json"))});
    // For a PIN of 123456 the expected text ends in "****56 yet".
    const QString waiting =
        QStringLiteral("waiting: no camera with PIN ****%1 yet").arg(pin.right(2));
    ASSERT_TRUE(viewer.waitFor(waiting, 45'000)) << viewer.output.toStdString();
    // The wait above allows up to 45 s, so it alone would accept a notice that came at once; this
    // sets the lower bound, counted from the viewer's start.
    EXPECT_GE(viewer.lineAt(waiting) - viewer.startedAtMs(), 15'000) << viewer.output.toStdString();
    EXPECT_FALSE(viewer.output.contains(pin))
        << "the whole PIN is never printed: " << viewer.output.toStdString();
    // Has to be checked before the camera starts, as the same text is expected further down.
    EXPECT_FALSE(viewer.output.contains(QStringLiteral("event: connected")))
        << viewer.output.toStdString();
    // The newline ties the match to the end of the line, so a status with more text after it does
    // not count.
    EXPECT_TRUE(viewer.output.contains(QStringLiteral("status: waitingPeer\n")))
        << viewer.output.toStdString();

    const qint64 cameraAt = testClockMs();
    StationProcess camera(url, cameraArgs);
    // The viewer waits under the old PIN, so the two can meet only if the camera comes back with
    // it.
    EXPECT_EQ(camera.pin(), pin) << camera.output.toStdString();
    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("status: connected"), cameraAt, 60'000))
        << viewer.output.toStdString();
    EXPECT_TRUE(viewer.waitForLine(QStringLiteral("event: connected"), cameraAt, 10'000))
        << viewer.output.toStdString();
    // Counted last, so that a repeat during the wait or while connecting would show.
    EXPECT_EQ(viewer.count(waiting), 1) << viewer.output.toStdString();
}

// No server runs here and no signal is sent: each station has to print its reason and exit by
// itself.
TEST(StationProgramTest, RefusesBadArgumentsAndAMissingToken) {
    struct Case {
        QStringList args;
        QString url;
        QString says;
        int exitCode;  // 2: the command line is wrong; 1: it cannot start
    };
    // Carries a token, so the cases using it can fail only because of their arguments.
    const QString good = QStringLiteral("http://127.0.0.1:9/signal.php?token=abcdefghij12345");
    // Each case breaks one rule and keeps the rest valid, so that the intended check answers. The
    // PIN 12345 is one digit short and is refused like a missing one, while the later viewer cases
    // pass 123456 to get beyond that check. The last case has no arguments at all, only a URL
    // without a token, and so expects 1 instead of 2.
    const std::vector<Case> cases = {
        {{QStringLiteral("--role"), QStringLiteral("viewer")}, good, QStringLiteral("needs --pin"), 2},
        {{QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), QStringLiteral("12345")}, good,
         QStringLiteral("needs --pin"), 2},
        {{QStringLiteral("--role"), QStringLiteral("nurse")}, good, QStringLiteral("camera or viewer"), 2},
        {{QStringLiteral("--quality"), QStringLiteral("ultra")}, good, QStringLiteral("low, medium or high"), 2},
        {{QStringLiteral("--alerts"), QStringLiteral("maybe")}, good, QStringLiteral("alerts are on or off"), 2},
        {{QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--arm")}, good,
         QStringLiteral("--arm is for viewers"), 2},
        {{QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), QStringLiteral("123456"),
          QStringLiteral("--keep-pin")},
         good, QStringLiteral("--keep-pin is for cameras"), 2},
        {{QStringLiteral("--record"), QStringLiteral("/tmp")}, good, QStringLiteral("a camera takes --recordings"), 2},
        {{QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), QStringLiteral("123456"),
          QStringLiteral("--record"), QStringLiteral("/tmp"), QStringLiteral("--record-on-camera")},
         good, QStringLiteral("not both"), 2},
        {{QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), QStringLiteral("123456"),
          QStringLiteral("--record"), QStringLiteral("/tmp"), QStringLiteral("--segment-seconds"), QStringLiteral("0")},
         good, QStringLiteral("at least 1"), 2},
        {{QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), QStringLiteral("123456"),
          QStringLiteral("--record-on-camera"), QStringLiteral("--record-quality"), QStringLiteral("4k")},
         good, QStringLiteral("recording quality is low, medium or high"), 2},
        {{QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), QStringLiteral("123456"),
          QStringLiteral("--recordings"), QStringLiteral("/tmp")},
         good, QStringLiteral("--recordings DIR is for cameras"), 2},
        {{}, QStringLiteral("http://127.0.0.1:9/signal.php"), QStringLiteral("no token"), 1},
    };
    for (const auto& c : cases) {
        // Names the failing case by its expected message; the two cases about --pin share one.
        SCOPED_TRACE(c.says.toStdString());
        StationProcess station(c.url, c.args);
        // An ASSERT inside the loop leaves the whole test, so a station that keeps running also
        // stops the cases after it.
        ASSERT_TRUE(station.finished());
        EXPECT_EQ(station.exitCode(), c.exitCode);
        EXPECT_TRUE(station.output.contains(c.says)) << station.output.toStdString();
    }
}

}  // namespace
