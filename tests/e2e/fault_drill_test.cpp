// Fault drills with real processes: the orvanta-signal program and orvanta-station camera and
// viewers on loopback, each killed without warning (SIGKILL) in the middle of a session. Every
// wait is on the programs' own output lines, with bounds generous enough for a busy machine.
#include "support/coro_test.h"
#include "support/signal_server_process.h"
#include "support/station_process.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvanta::test;

namespace {

const QString kToken = QStringLiteral("dr1llt0ken5sig9");
constexpr int kLineWaitMs = 60'000;

// Short holds and no join limit: the stations here come and go quickly.
QStringList serverArgs(const QString& peerTimeoutSeconds = QStringLiteral("45")) {
    return {QStringLiteral("--poll-hold"),     QStringLiteral("5"),         QStringLiteral("--peer-timeout"),
            peerTimeoutSeconds,                QStringLiteral("--join-interval"), QStringLiteral("0"),
            QStringLiteral("--verbose")};
}

QStringList cameraArgs(const QTemporaryDir& dir) {
    return {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"), QStringLiteral("low"),
            QStringLiteral("--preferences"), dir.filePath(QStringLiteral("camera.json"))};
}

QStringList viewerArgs(const QTemporaryDir& dir, const QString& pin, const QString& name) {
    return {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin,
            QStringLiteral("--preferences"), dir.filePath(name + QStringLiteral(".json"))};
}

// The frame count a viewer printed last ("video: N frames WxH", about every 240 frames); -1
// before its first picture.
qint64 lastFrameCount(const QString& output) {
    static const QRegularExpression progress(QStringLiteral("video: (\\d+) frames \\d+x\\d+"));
    qint64 last = -1;
    for (auto it = progress.globalMatch(output); it.hasNext();) last = it.next().captured(1).toLongLong();
    return last;
}

// Where the next complete line of `output` starts.
qsizetype endOfLines(const QString& output) { return output.lastIndexOf(QLatin1Char('\n')) + 1; }

// The statuses a station printed in complete lines from `from` on ("connected · LAN", ...).
QStringList statusesSince(const QString& output, qsizetype from) {
    QStringList statuses;
    const QString complete = output.mid(from, endOfLines(output) - from);
    for (const auto& line : complete.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("status: "))) statuses << line.mid(8);
    }
    return statuses;
}

// A camera and a viewer through `url`, the viewer connected and rendering.
struct PairedStations {
    PairedStations(const QString& url, const QTemporaryDir& dir)
        : camera(url, cameraArgs(dir)), pin(camera.pin()), viewer(url, viewerArgs(dir, pin, QStringLiteral("viewer"))) {}
    bool watching() {
        return pin.size() == 6 && viewer.waitFor(QStringLiteral("video: first frame after"), kLineWaitMs) &&
               viewer.waitFor(QStringLiteral("status: connected"), kLineWaitMs);
    }
    std::string describe() const {
        return ("camera:\n" + camera.output + "\nviewer:\n" + viewer.output).toStdString();
    }

    StationProcess camera;
    QString pin;
    StationProcess viewer;
};

// The server dies mid-session. The stations' media does not pass through it, so the picture goes
// on; when a server comes back on the same address with the same token, both stations re-join
// their room by themselves, and a new viewer can pair with the same PIN.
TEST(FaultDrillTest, StationsRideOutASignalingServerCrashAndRejoinWhenItReturns) {
    QTemporaryDir dir;
    auto server = startSignalServer(kToken, 0, serverArgs());
    ASSERT_TRUE(server);
    const quint16 port = server->port();
    const QString url = server->url();

    PairedStations pair(url, dir);
    ASSERT_TRUE(pair.watching()) << pair.describe();

    // Kill right after a progress line, so the next one counts frames that arrived afterwards.
    const qint64 beforeSync = lastFrameCount(pair.viewer.output);
    ASSERT_TRUE(waitUntil([&] { return lastFrameCount(pair.viewer.output) > beforeSync; }, kLineWaitMs))
        << pair.describe();
    const qint64 framesAtKill = lastFrameCount(pair.viewer.output);
    const qsizetype viewerAtKill = endOfLines(pair.viewer.output);
    ASSERT_TRUE(server->killHard());

    // Without the server: about ten more seconds of pictures, and the link stays connected.
    ASSERT_TRUE(waitUntil([&] { return lastFrameCount(pair.viewer.output) >= framesAtKill + 240; }, kLineWaitMs))
        << "frames stopped at " << lastFrameCount(pair.viewer.output) << "\n" << pair.describe();
    for (const auto& status : statusesSince(pair.viewer.output, viewerAtKill)) {
        EXPECT_TRUE(status.startsWith(QLatin1String("connected"))) << status.toStdString();
    }

    // The server returns on the same port with the same token; it knows nobody.
    auto revived = startSignalServer(kToken, port, serverArgs());
    ASSERT_TRUE(revived);
    ASSERT_TRUE(revived->waitFor(QStringLiteral("(baby) joined room"), kLineWaitMs)) << revived->output.toStdString();
    ASSERT_TRUE(revived->waitFor(QStringLiteral("(parent) joined room"), kLineWaitMs)) << revived->output.toStdString();

    // A new viewer pairs with the camera's PIN.
    StationProcess second(url, viewerArgs(dir, pair.pin, QStringLiteral("second")));
    ASSERT_TRUE(second.waitFor(QStringLiteral("video: first frame after"), kLineWaitMs))
        << second.output.toStdString() << "\n" << pair.describe();
    EXPECT_TRUE(second.waitFor(QStringLiteral("status: connected"), kLineWaitMs)) << second.output.toStdString();
    EXPECT_TRUE(pair.camera.waitFor(QStringLiteral("viewers: 2"), kLineWaitMs)) << pair.describe();

    // The first viewer went on watching through all of it.
    const qint64 framesNow = lastFrameCount(pair.viewer.output);
    EXPECT_TRUE(waitUntil([&] { return lastFrameCount(pair.viewer.output) > framesNow; }, kLineWaitMs))
        << pair.describe();
    for (const auto& status : statusesSince(pair.viewer.output, viewerAtKill)) {
        EXPECT_TRUE(status.startsWith(QLatin1String("connected"))) << status.toStdString();
    }
}

// The camera dies mid-session. Its viewer's link goes silent: within the media liveness window
// (5 s to disconnected, 15 s to failed) the viewer leaves connected for reconnecting and tries to
// recover; once the server has timed the silent camera out and announced its departure, the
// viewer waits for a camera again.
TEST(FaultDrillTest, AViewerWhoseCameraDiesReconnectsThenWaits) {
    QTemporaryDir dir;
    // The camera's departure is announced well after the liveness window has run out.
    auto server = startSignalServer(kToken, 0, serverArgs(QStringLiteral("25")));
    ASSERT_TRUE(server);

    PairedStations pair(server->url(), dir);
    ASSERT_TRUE(pair.watching()) << pair.describe();

    const qsizetype viewerAtKill = endOfLines(pair.viewer.output);
    QElapsedTimer sinceKill;
    sinceKill.start();
    pair.camera.signal(SIGKILL);
    ASSERT_TRUE(pair.camera.finished());

    ASSERT_TRUE(waitUntil([&] { return statusesSince(pair.viewer.output, viewerAtKill).contains("reconnecting"); },
                          kLineWaitMs))
        << pair.viewer.output.toStdString();
    // 15 s of silence, and room for a busy machine.
    EXPECT_LT(sinceKill.elapsed(), 30'000);

    ASSERT_TRUE(waitUntil([&] { return statusesSince(pair.viewer.output, viewerAtKill).contains("waitingPeer"); },
                          kLineWaitMs))
        << pair.viewer.output.toStdString();
    EXPECT_TRUE(server->output.contains(QStringLiteral("stopped polling"))) << server->output.toStdString();

    const QStringList statuses = statusesSince(pair.viewer.output, viewerAtKill);
    EXPECT_EQ(statuses.value(0), QStringLiteral("reconnecting")) << statuses.join(", ").toStdString();
    EXPECT_EQ(statuses.value(statuses.size() - 1), QStringLiteral("waitingPeer")) << statuses.join(", ").toStdString();
    for (const auto& status : statuses) {
        EXPECT_TRUE(status == QLatin1String("reconnecting") || status == QLatin1String("negotiating") ||
                    status == QLatin1String("waitingPeer"))
            << status.toStdString();
    }
    // The viewer lives on, waiting.
    EXPECT_FALSE(pair.viewer.finished(0));
}

}  // namespace
