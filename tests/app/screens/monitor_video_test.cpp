// The video view's count of painted frames: what the viewer's paint benchmark reports as the
// picture's real frame rate, so a repaint of a frame already shown, or a frame received while
// the view is hidden, must not count.

#include "app/webrtc/fake_media_engine.h"

#include "widgets/monitor_video.h"

#include <rtc/media_stream.h>
#include <rtc/video_renderer.h>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

QImage picture(QColor colour) {
    QImage image(64, 36, QImage::Format_RGBX8888);
    image.fill(colour);
    return image;
}

TEST(MonitorVideoTest, CountsEachFrameThatAPaintShowsForTheFirstTime) {
    rtc::VideoRenderer renderer;
    MonitorVideo video(renderer, false, QStringLiteral("waiting"));
    video.resize(320, 180);
    video.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&video));
    auto track = std::make_shared<FakeTrack>(QStringLiteral("video"), rtc::MediaStreamTrack::Kind::Video);
    auto stream = std::make_shared<rtc::MediaStream>(QStringLiteral("stream"));
    stream->addTrack(track);
    renderer.setSrcObject(stream);
    QSignalSpy changed(&renderer, &rtc::VideoRenderer::frameChanged);
    auto deliver = [&](QColor colour) {
        track->pushFrame(picture(colour));
        return changed.wait(5000);
    };

    video.repaint();  // no frame yet: black
    EXPECT_EQ(video.paintedFrames(), 0u);

    ASSERT_TRUE(deliver(Qt::red));
    video.repaint();
    video.repaint();  // the same frame again
    EXPECT_EQ(video.paintedFrames(), 1u);
    ASSERT_TRUE(deliver(Qt::blue));
    video.repaint();
    EXPECT_EQ(video.paintedFrames(), 2u);

    video.hide();
    ASSERT_TRUE(deliver(Qt::green));
    video.repaint();
    EXPECT_EQ(renderer.framesRendered(), 3u);
    EXPECT_EQ(video.paintedFrames(), 2u);
    video.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&video));
    video.repaint();
    EXPECT_EQ(video.paintedFrames(), 3u);
}

}  // namespace
}  // namespace orvanta::test
