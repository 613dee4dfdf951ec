// Alerts and arming with real processes: the orvanta-signal program, an orvanta-station camera
// with synthetic sources and orvanta-station viewers, all on loopback. Every wait is on the
// programs' own output lines; timings are judged on when the lines arrived.
#include "services/security/security_mode_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/coro_test.h"
#include "support/signal_server_process.h"
#include "support/station_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace orvanta::test;
using orvanta::WebRtcController;

namespace {

const QString kToken = QStringLiteral("al3rtt0ken5sig9");
// The viewer checks its camera once a second; a loaded machine adds its own delays.
constexpr qint64 kOfflineMarginMs = 6'000;

QStringList serverArgs() {
    return {QStringLiteral("--poll-hold"), QStringLiteral("5"), QStringLiteral("--join-interval"), QStringLiteral("0"),
            QStringLiteral("--verbose")};
}

QStringList cameraArgs(const QTemporaryDir& dir, const QString& script) {
    return {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"), QStringLiteral("low"),
            QStringLiteral("--synthetic-script"), script, QStringLiteral("--preferences"),
            dir.filePath(QStringLiteral("camera.json"))};
}

QStringList viewerArgs(const QTemporaryDir& dir, const QString& pin, const QString& name) {
    return {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin, QStringLiteral("--preferences"),
            dir.filePath(name + QStringLiteral(".json"))};
}

// When the first complete line from `fromMs` on that satisfies `pred` arrived; -1: none.
qint64 firstLineWhere(const StationProcess& station, qint64 fromMs, const std::function<bool(const QString&)>& pred) {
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
// picture returns.
TEST(AlertsE2eTest, ArmedViewerCallsItsCameraOfflineWhenThePictureIsGoneAndWhenTheCameraDies) {
    auto server = startSignalServer(kToken, 0, serverArgs());
    ASSERT_TRUE(server);
    QTemporaryDir dir;
    // Lost from 10 s to 45 s after the camera starts: about 35 s without a picture, while the
    // viewer's arming (30 s from its start) completes in the middle of it.
    StationProcess camera(server->url(), cameraArgs(dir, QStringLiteral("outage@10-45")));
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << camera.output.toStdString();
    StationProcess viewer(server->url(), viewerArgs(dir, pin, QStringLiteral("viewer")) << QStringLiteral("--arm"));
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after"))) << viewer.output.toStdString();

    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("picture: stale"), 0, 40'000)) << viewer.output.toStdString();
    const qint64 staleAt = viewer.lineAt(QStringLiteral("picture: stale"));
    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("alert: camera offline"), staleAt, 60'000))
        << viewer.output.toStdString();
    const qint64 offlineAt = viewer.lineAt(QStringLiteral("alert: camera offline"));
    EXPECT_GE(offlineAt - staleAt, WebRtcController::kOfflineAlertMs - 500) << viewer.output.toStdString();
    EXPECT_LE(offlineAt - staleAt, WebRtcController::kOfflineAlertMs + kOfflineMarginMs) << viewer.output.toStdString();
    // Only an armed viewer says so, and it was armed by then.
    const qint64 armedAt = viewer.lineAt(QStringLiteral("armed: armed"));
    EXPECT_TRUE(armedAt >= 0 && armedAt <= offlineAt) << viewer.output.toStdString();

    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("alert: offline ended"), offlineAt, 40'000))
        << viewer.output.toStdString();
    const qint64 backAt = viewer.lineAt(QStringLiteral("alert: offline ended"));
    const qint64 liveAt = viewer.lineAt(QStringLiteral("picture: live"), offlineAt);
    EXPECT_TRUE(liveAt >= 0 && liveAt <= backAt) << viewer.output.toStdString();
    // The link itself stayed up through the outage: the alert came from the picture alone.
    EXPECT_EQ(firstLineWhere(viewer, staleAt,
                             [](const QString& l) { return l.startsWith(QLatin1String("status: ")); }),
              -1)
        << viewer.output.toStdString();

    const qint64 killedAt = viewer.elapsedMs();
    camera.signal(SIGKILL);
    ASSERT_TRUE(viewer.waitForLine(QStringLiteral("alert: camera offline"), killedAt, 60'000))
        << viewer.output.toStdString();
    const qint64 deadAt = viewer.lineAt(QStringLiteral("alert: camera offline"), killedAt);
    // The viewer stops seeing its camera when the picture goes stale or the link leaves connected,
    // whichever it notices first.
    const qint64 lostAt = firstLineWhere(viewer, killedAt, [](const QString& l) {
        return l == QLatin1String("picture: stale") ||
               (l.startsWith(QLatin1String("status: ")) && !l.startsWith(QLatin1String("status: connected")));
    });
    ASSERT_GE(lostAt, 0) << viewer.output.toStdString();
    EXPECT_GE(deadAt - killedAt, WebRtcController::kOfflineAlertMs - 500) << viewer.output.toStdString();
    EXPECT_LE(deadAt - lostAt, WebRtcController::kOfflineAlertMs + kOfflineMarginMs) << viewer.output.toStdString();

    // One line per change, in the order things happened: arming, then armed 30 s later, and each
    // offline alert logged as an event just before it shows.
    EXPECT_EQ(linesStartingWith(viewer, QStringLiteral("armed: ")),
              (QStringList{QStringLiteral("armed: arming"), QStringLiteral("armed: armed")}));
    EXPECT_EQ(linesStartingWith(viewer, QStringLiteral("event: ")),
              (QStringList{QStringLiteral("event: connected"), QStringLiteral("event: arming"),
                           QStringLiteral("event: armed"), QStringLiteral("event: offline"),
                           QStringLiteral("event: offline")}));
    EXPECT_EQ(linesStartingWith(viewer, QStringLiteral("alert: ")),
              (QStringList{QStringLiteral("alert: camera offline"), QStringLiteral("alert: offline ended"),
                           QStringLiteral("alert: camera offline")}));
    EXPECT_GE(armedAt - viewer.lineAt(QStringLiteral("armed: arming")), orvanta::SecurityModeService::kArmingMs - 500);
}

}  // namespace
