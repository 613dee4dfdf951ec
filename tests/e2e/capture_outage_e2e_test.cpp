// A camera whose capture device fails for a while, rehearsed by the synthetic source: the camera
// reports the loss and its recovery, and the viewer shows a stale picture in between, on a link
// that stays connected throughout.
#include "support/coro_test.h"
#include "support/loopback_signal_server.h"
#include "support/station_process.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvanta::test;

namespace {

// The frame count of the viewer's last progress line ("video: N frames WxH").
quint64 lastFrameCount(const QString& output) {
    static const QRegularExpression progress(QStringLiteral("video: (\\d+) frames"));
    quint64 frames = 0;
    for (auto it = progress.globalMatch(output); it.hasNext();) frames = it.next().captured(1).toULongLong();
    return frames;
}

TEST(CaptureOutageE2eTest, CameraLostAndBackShowsAsStaleThenLivePicture) {
    LoopbackSignalServer server{std::chrono::milliseconds(5000)};
    const QString url = server.config.signalingUrl();
    QTemporaryDir dir;

    // The camera's picture fails 8 s after it starts and can be opened again from 16 s.
    StationProcess camera(url, {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"),
                                QStringLiteral("low"), QStringLiteral("--synthetic-script"), QStringLiteral("outage@8-16"),
                                QStringLiteral("--preferences"), dir.filePath(QStringLiteral("c.json"))});
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << camera.output.toStdString();
    StationProcess viewer(url, {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin,
                                QStringLiteral("--preferences"), dir.filePath(QStringLiteral("v.json"))});
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after"))) << viewer.output.toStdString();

    ASSERT_TRUE(camera.waitFor(QStringLiteral("capture: lost "), 30'000)) << camera.output.toStdString();
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("picture: stale"), 15'000)) << viewer.output.toStdString();
    // The link itself stayed up: the stale picture shows on a connected viewer.
    const QString beforeStale = viewer.output.left(viewer.output.indexOf(QStringLiteral("picture: stale")));
    EXPECT_TRUE(beforeStale.contains(QStringLiteral("status: connected"))) << viewer.output.toStdString();
    EXPECT_FALSE(viewer.output.mid(beforeStale.size()).contains(QStringLiteral("status: reconnecting")))
        << viewer.output.toStdString();

    ASSERT_TRUE(camera.waitFor(QStringLiteral("capture: back"), 30'000)) << camera.output.toStdString();
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("picture: live"), 15'000)) << viewer.output.toStdString();
    // Frames flow again on the same session.
    const quint64 resumedAt = lastFrameCount(viewer.output);
    EXPECT_TRUE(waitUntil([&] { return lastFrameCount(viewer.output) > resumedAt; }, 30'000))
        << viewer.output.toStdString();
    EXPECT_TRUE(camera.output.contains(QStringLiteral("viewers: 1"))) << camera.output.toStdString();
}

TEST(CaptureOutageE2eTest, AScriptThatCannotBeReadIsRefused) {
    LoopbackSignalServer server{std::chrono::milliseconds(5000)};
    StationProcess bad(server.config.signalingUrl(),
                       {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--synthetic-script"),
                        QStringLiteral("outage@30-20")});
    ASSERT_TRUE(bad.finished(20'000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.output.contains(QStringLiteral("bad --synthetic-script"))) << bad.output.toStdString();
}

}  // namespace
