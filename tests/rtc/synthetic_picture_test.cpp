// The synthetic picture: the ball drawn over a cached background, and the second lens's
// background on a live capture.

#include "loopback_link.h"

#include "rtc/gst/frame_hub.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/media_stream_track.h"
#include "rtc/synthetic_ball.h"
#include "rtc/time_code.h"
#include "support/coro_test.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

struct I420 {
    static constexpr int kWidth = 1280, kHeight = 720;
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kWidth * kHeight, 40);
    std::vector<std::uint8_t> u = std::vector<std::uint8_t>(kWidth * kHeight / 4, 100);
    std::vector<std::uint8_t> v = std::vector<std::uint8_t>(kWidth * kHeight / 4, 150);
    void paintBall(std::int64_t frame) {
        SyntheticBall::paintI420(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth, kHeight, frame);
    }
};

TEST(SyntheticPictureTest, BallIsAWhiteDiscAtItsPlaceAndTouchesNothingElse) {
    double previousX = -1;
    for (const std::int64_t frame : {0, 37, 150, 1001, 86400}) {
        SCOPED_TRACE(frame);
        I420 picture;
        picture.paintBall(frame);
        double cx = 0, cy = 0;
        SyntheticBall::centre(frame, I420::kWidth, I420::kHeight, cx, cy);
        EXPECT_NE(cx, previousX);
        previousX = cx;
        const int x = int(cx), y = int(cy);
        EXPECT_EQ(picture.y[y * I420::kWidth + x], 235);
        EXPECT_EQ(picture.u[(y / 2) * I420::kWidth / 2 + x / 2], 128);
        EXPECT_EQ(picture.v[(y / 2) * I420::kWidth / 2 + x / 2], 128);
        // The changed pixels are the disc (its soft edge included) and lie within it.
        int changed = 0;
        for (int row = 0; row < I420::kHeight; ++row) {
            for (int col = 0; col < I420::kWidth; ++col) {
                if (picture.y[row * I420::kWidth + col] == 40) continue;
                ++changed;
                EXPECT_LE(std::hypot(col + 0.5 - cx, row + 0.5 - cy), SyntheticBall::kRadius + 1.5)
                    << "at " << col << "," << row;
            }
        }
        const double r = SyntheticBall::kRadius;
        EXPECT_GE(changed, int(std::numbers::pi * (r - 1) * (r - 1)));
        EXPECT_LE(changed, int(std::numbers::pi * (r + 1) * (r + 1)));
        // Chroma far from the disc keeps the background's.
        EXPECT_EQ(picture.u[0], 100);
        EXPECT_EQ(picture.v[picture.v.size() - 1], 150);
    }
}

// The ball sweeps the whole frame: over a few hundred frames its centre comes near every edge.
TEST(SyntheticPictureTest, BallReachesEveryEdge) {
    double minX = 1e9, maxX = -1, minY = 1e9, maxY = -1;
    for (std::int64_t frame = 0; frame < 1000; ++frame) {
        double x = 0, y = 0;
        SyntheticBall::centre(frame, I420::kWidth, I420::kHeight, x, y);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    const double r = SyntheticBall::kRadius;
    EXPECT_NEAR(minX, r, 2);
    EXPECT_NEAR(maxX, I420::kWidth - r, 2);
    EXPECT_NEAR(minY, r, 2);
    EXPECT_NEAR(maxY, I420::kHeight - r, 2);
}

// The synthetic camera capturing live, and what its latest frame shows.
struct LiveCamera {
    std::unique_ptr<MediaEngine> engine = createMediaEngine(loopbackSettings());
    std::shared_ptr<MediaStream> stream = runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, VideoConstraints{}}));
    std::shared_ptr<gst::GstMediaTrack> track =
        std::dynamic_pointer_cast<gst::GstMediaTrack>(stream->videoTracks().first());

    QImage frame() const { return gst::FrameHub::toImage(track->frameHub()->lastSample().get()); }
    // Bottom corners: the ball covers at most one of them at a time.
    QColor background() const {
        const QImage image = frame();
        const QColor left = image.pixelColor(2, image.height() - 3);
        const QColor right = image.pixelColor(image.width() - 3, image.height() - 3);
        return left.blue() < right.blue() ? left : right;
    }
};

// The live capture: the time code reads back exactly, and switching the lens changes the cached
// background the ball is drawn on (black, then dark blue).
TEST(SyntheticPictureTest, LiveCaptureCarriesTheTimeCodeAndTheLensBackground) {
    LiveCamera camera;
    ASSERT_TRUE(camera.track);
    ASSERT_TRUE(waitUntil([&] { return !camera.frame().isNull(); }));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(waitUntil([&] { return TimeCode::decode(camera.frame()).value_or(0) >= before; }));
    EXPECT_LE(*TimeCode::decode(camera.frame()), QDateTime::currentMSecsSinceEpoch());
    EXPECT_LT(camera.background().blue(), 10);

    EXPECT_TRUE(runTask(camera.track->switchCamera()));
    EXPECT_TRUE(waitUntil([&] { return camera.background().blue() > 80; }));
    const QColor blue = camera.background();
    EXPECT_NEAR(blue.red(), 0x20, 6);
    EXPECT_NEAR(blue.green(), 0x30, 6);
    EXPECT_NEAR(blue.blue(), 0x60, 6);
    camera.stream->dispose();
}

// The lens is switched back and forth as fast as the main thread can while the picture streams:
// the source keeps streaming and ends on the background of the lens chosen last.
TEST(SyntheticPictureTest, TheLensSwitchedOverAndOverWhileStreamingKeepsThePicture) {
    LiveCamera camera;
    ASSERT_TRUE(camera.track);
    ASSERT_TRUE(waitUntil([&] { return !camera.frame().isNull(); }));

    // A second and a half of switching covers some 35 frames of the source.
    QElapsedTimer switching;
    switching.start();
    bool front = false;
    while (switching.elapsed() < 1500 || !front) {
        front = runTask(camera.track->switchCamera());
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(waitUntil([&] { return camera.background().blue() > 80; })) << "the front lens's blue background";
    camera.stream->dispose();
}

}  // namespace
}  // namespace orvanta::rtc::test
