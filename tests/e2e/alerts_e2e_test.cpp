// Alerts and arming with real processes: the orvanta-signal program, an orvanta-station camera
// with synthetic sources and orvanta-station viewers, all on loopback. Every wait is on the
// programs' own output lines; timings are judged on when the lines arrived.
#include "services/security/motion_detector.h"
#include "services/security/security_mode_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/coro_test.h"
#include "support/signal_server_process.h"
#include "support/station_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

using namespace orvanta::test;
using orvanta::WebRtcController;

namespace {

const QString kToken = QStringLiteral("al3rtt0ken5sig9");
// The viewer checks its camera once a second; a loaded machine adds its own delays.
constexpr qint64 kOfflineMarginMs = 6'000;

QStringList serverArgs() {
    return {QStringLiteral("--poll-hold"), QStringLiteral("5"), QStringLiteral("--join-interval"),
            QStringLiteral("0"), QStringLiteral("--verbose")};
}

QStringList cameraArgs(const QTemporaryDir& dir, const QString& script,
                       const QString& alerts = QStringLiteral("on")) {
    return {QStringLiteral("--role"),
            QStringLiteral("camera"),
            QStringLiteral("--quality"),
            QStringLiteral("low"),
            QStringLiteral("--synthetic-script"),
            script,
            QStringLiteral("--alerts"),
            alerts,
            QStringLiteral("--preferences"),
            dir.filePath(QStringLiteral("camera.json"))};
}

QStringList viewerArgs(const QTemporaryDir& dir, const QString& pin, const QString& name) {
    return {QStringLiteral("--role"),        QStringLiteral("viewer"),
            QStringLiteral("--pin"),         pin,
            QStringLiteral("--preferences"), dir.filePath(name + QStringLiteral(".json"))};
}

// When the first complete line from `fromMs` on that satisfies `pred` arrived; -1: none.
qint64 firstLineWhere(const StationProcess& station, qint64 fromMs,
                      const std::function<bool(const QString&)>& pred) {
    for (const auto& line : station.lines) {
        if (line.atMs >= fromMs && pred(line.text)) return line.atMs;
    }
    return -1;
}

// The lines of one kind ("armed: ", "event: ", "alert: ") in the order printed.
QStringList linesStartingWith(const StationProcess& station, const QString& prefix) {
    QStringList found;
    for (const auto& line : station.lines) {
        if (line.text.startsWith(prefix)) found << line.text;
    }
    return found;
}

// The camera's picture is lost for longer than an armed viewer waits, comes back, and then the
// camera dies without a word. Both outages end in "camera offline" on the armed viewer, each
// 30 s after the viewer stopped seeing its camera and not before; the first one clears when the
// picture returns. The camera has its alerts off: a loud cry while the viewer is armed raises
// nothing anywhere.
TEST(AlertsE2eTest, ArmedViewerCallsItsCameraOfflineWhenThePictureIsGoneAndWhenTheCameraDies) {
    auto server = startSignalServer(kToken, 0, serverArgs());
    ASSERT_TRUE(server);
    QTemporaryDir dir;
    // Lost from 10 s to 45 s after the camera starts: about 35 s without a picture, while the
    // viewer's arming (30 s from its start) completes in the middle of it. The sound stays, and
    // is loud from 36 s to 40 s, when the viewer is armed.
    StationProcess camera(server->url(), cameraArgs(dir, QStringLiteral("outage@10-45,loud@36-40"),
                                                    QStringLiteral("off")));
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << camera.output.toStdString();
    StationProcess viewer(server->url(), viewerArgs(dir, pin, QStringLiteral("viewer"))
                                             << QStringLiteral("--arm"));
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after")))
        << viewer.output.toStdString();

    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("picture: stale"), 0, 40'000))
        << viewer.output.toStdString();
    const qint64 staleAt = viewer.lineAt(QStringLiteral("picture: stale"));
    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("alert: camera offline"), staleAt, 60'000))
        << viewer.output.toStdString();
    const qint64 offlineAt = viewer.lineAt(QStringLiteral("alert: camera offline"));
    EXPECT_GE(offlineAt - staleAt, WebRtcController::kOfflineAlertMs - 500)
        << viewer.output.toStdString();
    EXPECT_LE(offlineAt - staleAt, WebRtcController::kOfflineAlertMs + kOfflineMarginMs)
        << viewer.output.toStdString();
    // Only an armed viewer says so, and it was armed by then.
    const qint64 armedAt = viewer.lineAt(QStringLiteral("armed: armed"));
    EXPECT_TRUE(armedAt >= 0 && armedAt <= offlineAt) << viewer.output.toStdString();

    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("alert: offline ended"), offlineAt, 40'000))
        << viewer.output.toStdString();
    const qint64 backAt = viewer.lineAt(QStringLiteral("alert: offline ended"));
    const qint64 liveAt = viewer.lineAt(QStringLiteral("picture: live"), offlineAt);
    EXPECT_TRUE(liveAt >= 0 && liveAt <= backAt) << viewer.output.toStdString();
    // The link itself stayed up through the outage: the alert came from the picture alone.
    EXPECT_EQ(
        firstLineWhere(viewer, staleAt,
                       [](const QString& l) { return l.startsWith(QLatin1String("status: ")); }),
        -1)
        << viewer.output.toStdString();

    const qint64 killedAt = testClockMs();
    camera.signal(SIGKILL);
    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("alert: camera offline"), killedAt, 60'000))
        << viewer.output.toStdString();
    const qint64 deadAt = viewer.lineAt(QStringLiteral("alert: camera offline"), killedAt);
    // The viewer stops seeing its camera when the picture goes stale or the link leaves connected,
    // whichever it notices first.
    const qint64 lostAt = firstLineWhere(viewer, killedAt, [](const QString& l) {
        return l == QLatin1String("picture: stale") ||
               (l.startsWith(QLatin1String("status: ")) &&
                !l.startsWith(QLatin1String("status: connected")));
    });
    ASSERT_GE(lostAt, 0) << viewer.output.toStdString();
    EXPECT_GE(deadAt - killedAt, WebRtcController::kOfflineAlertMs - 500)
        << viewer.output.toStdString();
    EXPECT_LE(deadAt - lostAt, WebRtcController::kOfflineAlertMs + kOfflineMarginMs)
        << viewer.output.toStdString();

    // One line per change, in the order things happened: arming (as soon as the room is joined),
    // the camera connected, armed 30 s later, and each offline alert logged as an event just
    // before it shows.
    EXPECT_EQ(linesStartingWith(viewer, QStringLiteral("armed: ")),
              (QStringList{QStringLiteral("armed: arming"), QStringLiteral("armed: armed")}));
    EXPECT_EQ(linesStartingWith(viewer, QStringLiteral("event: ")),
              (QStringList{QStringLiteral("event: arming"), QStringLiteral("event: connected"),
                           QStringLiteral("event: armed"), QStringLiteral("event: offline"),
                           QStringLiteral("event: offline")}));
    EXPECT_EQ(linesStartingWith(viewer, QStringLiteral("alert: ")),
              (QStringList{QStringLiteral("alert: camera offline"),
                           QStringLiteral("alert: offline ended"),
                           QStringLiteral("alert: camera offline")}));
    EXPECT_GE(armedAt - viewer.lineAt(QStringLiteral("armed: arming")),
              orvanta::SecurityModeService::kArmingMs - 500);
    // Alerts off: the camera neither raised nor reported the cry.
    EXPECT_EQ(linesStartingWith(camera, QStringLiteral("alert: ")), QStringList())
        << camera.output.toStdString();
    EXPECT_FALSE(server->output.contains(QStringLiteral("motion_alert")))
        << server->output.toStdString();
}

// One camera with a scripted day and three viewers in the states an alert meets: disarmed,
// still arming, and armed (learned from the server, whose room is armed from the start of
// another viewer's arming). Real detectors: the camera's sound detector hears the loud tone, its
// motion detector compares the moving picture's frames, and motion inside the detector's first
// 12 s raises nothing. A cry that pauses for breath is one alert, and every end is told as it
// happens.
TEST(AlertsE2eTest, SoundAndMotionReachOnlyArmedViewersAndTheServer) {
    auto server = startSignalServer(kToken, 0, serverArgs());
    ASSERT_TRUE(server);
    QTemporaryDir dir;
    // From the camera's start: motion inside the warm-up, a cry in two bursts 3 s apart, then
    // motion again after it.
    StationProcess camera(
        server->url(),
        cameraArgs(dir, QStringLiteral("motion@3-10,loud@16-18,loud@21-23,motion@28-31")));
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << camera.output.toStdString();

    // Disarmed: the room is not armed when it asks, and it never arms.
    StationProcess disarmed(server->url(), viewerArgs(dir, pin, QStringLiteral("disarmed")));
    ASSERT_TRUE(disarmed.waitFor(QStringLiteral("video: first frame after")))
        << disarmed.output.toStdString();
    // Arming for the next 30 s, through both alerts.
    StationProcess arming(server->url(), viewerArgs(dir, pin, QStringLiteral("arming"))
                                             << QStringLiteral("--arm"));
    ASSERT_TRUE(arming.waitFor(QStringLiteral("armed: arming"))) << arming.output.toStdString();
    // Its picture comes well after it told the server, which answers the next viewer "armed".
    ASSERT_TRUE(arming.waitFor(QStringLiteral("video: first frame after")))
        << arming.output.toStdString();
    StationProcess armed(server->url(), viewerArgs(dir, pin, QStringLiteral("armed")));
    ASSERT_TRUE(armed.waitFor(QStringLiteral("armed: armed"))) << armed.output.toStdString();
    ASSERT_TRUE(armed.waitFor(QStringLiteral("status: connected"))) << armed.output.toStdString();

    // The motion inside the warm-up was watched: a viewer was connected for part of it.
    const qint64 cameraConnectedAt = camera.lineAt(QStringLiteral("status: connected"));
    EXPECT_LE(cameraConnectedAt - camera.startedAtMs(), 8'000) << camera.output.toStdString();
    // The last viewer was in time for the cry.
    EXPECT_LT(armed.lineAt(QStringLiteral("status: connected")), camera.startedAtMs() + 16'000)
        << armed.output.toStdString();

    ASSERT_TRUE(camera.waitFor(QStringLiteral("alert: motion ended"), 90'000))
        << camera.output.toStdString();
    ASSERT_TRUE(armed.waitFor(QStringLiteral("alert: motion ended"), 10'000))
        << armed.output.toStdString();

    // The camera's own alerts: the cry's two bursts, one motion; the warm-up motion raised
    // nothing.
    const QStringList cryAndMotion{
        QStringLiteral("alert: sound started"),  QStringLiteral("alert: sound ended"),
        QStringLiteral("alert: sound started"),  QStringLiteral("alert: sound ended"),
        QStringLiteral("alert: motion started"), QStringLiteral("alert: motion ended")};
    EXPECT_EQ(linesStartingWith(camera, QStringLiteral("alert: ")), cryAndMotion)
        << camera.output.toStdString();
    const qint64 soundAt = camera.lineAt(QStringLiteral("alert: sound started"));
    const qint64 motionAt = camera.lineAt(QStringLiteral("alert: motion started"));
    EXPECT_GE(soundAt - camera.startedAtMs(), 16'000) << camera.output.toStdString();
    EXPECT_GE(motionAt - camera.startedAtMs(), 28'000) << camera.output.toStdString();
    // Each end is told when it happens: a cry's as soon as the loud tone stops (its first burst
    // is loud for 2 s and starts about 1 s in), motion's when the detector's 8 s are over.
    EXPECT_LE(camera.lineAt(QStringLiteral("alert: sound ended")) - soundAt, 3'000)
        << camera.output.toStdString();
    EXPECT_GE(camera.lineAt(QStringLiteral("alert: motion ended")) - motionAt,
              orvanta::MotionDetector::kHoldMs - 500)
        << camera.output.toStdString();
    EXPECT_LE(camera.lineAt(QStringLiteral("alert: motion ended")) - motionAt,
              orvanta::MotionDetector::kHoldMs + 2'000)
        << camera.output.toStdString();
    // The second burst came within a breath of the first one's end: the same alert.
    const qint64 soundAgainAt = camera.lineAt(QStringLiteral("alert: sound started"), soundAt + 1);
    ASSERT_GE(soundAgainAt, 0) << camera.output.toStdString();
    EXPECT_LE(soundAgainAt - camera.lineAt(QStringLiteral("alert: sound ended")),
              WebRtcController::kAlertContinueMs)
        << camera.output.toStdString();
    // Both reached the server once each, whatever the viewers' states.
    EXPECT_TRUE(server->output.contains(QStringLiteral("reason sound (1 received)")))
        << server->output.toStdString();
    EXPECT_TRUE(server->output.contains(QStringLiteral("reason motion (1 received)")))
        << server->output.toStdString();
    EXPECT_FALSE(server->output.contains(QStringLiteral("(2 received)")))
        << server->output.toStdString();
    EXPECT_FALSE(server->output.contains(pin)) << server->output.toStdString();

    struct Row {
        const char* viewer;
        StationProcess& station;
        QStringList armedLines;
        QStringList events;
        QStringList alerts;
    };
    const std::vector<Row> table = {
        {"disarmed", disarmed, {}, {QStringLiteral("event: connected")}, {}},
        // Armed only after both alerts had started; it heard their ends, which showed nothing.
        {"arming",
         arming,
         {QStringLiteral("armed: arming"), QStringLiteral("armed: armed")},
         {QStringLiteral("event: arming"), QStringLiteral("event: connected"),
          QStringLiteral("event: armed")},
         {}},
        // Armed from the server's answer: no arming of its own, nothing logged for it. The
        // cry shows again with its second burst, but is logged once.
        {"armed",
         armed,
         {QStringLiteral("armed: armed")},
         {QStringLiteral("event: connected"), QStringLiteral("event: sound"),
          QStringLiteral("event: motion")},
         cryAndMotion},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.viewer);
        EXPECT_EQ(linesStartingWith(row.station, QStringLiteral("armed: ")), row.armedLines)
            << row.station.output.toStdString();
        EXPECT_EQ(linesStartingWith(row.station, QStringLiteral("event: ")), row.events)
            << row.station.output.toStdString();
        EXPECT_EQ(linesStartingWith(row.station, QStringLiteral("alert: ")), row.alerts)
            << row.station.output.toStdString();
    }
    // The arming viewer was still arming when the motion alert started.
    EXPECT_GT(arming.lineAt(QStringLiteral("armed: armed")), motionAt)
        << arming.output.toStdString();
    // The armed viewer shows each alert as the camera raises and ends it, and logs it first.
    for (const QString& reason : {QStringLiteral("sound"), QStringLiteral("motion")}) {
        SCOPED_TRACE(reason.toStdString());
        const QString started = QStringLiteral("alert: %1 started").arg(reason);
        const QString ended = QStringLiteral("alert: %1 ended").arg(reason);
        EXPECT_LE(armed.lineAt(QStringLiteral("event: ") + reason), armed.lineAt(started));
        EXPECT_LE(std::abs(armed.lineAt(started) - camera.lineAt(started)), 3'000);
        EXPECT_LE(std::abs(armed.lineAt(ended) - camera.lineAt(ended)), 3'000);
    }
}

}  // namespace
