// The liveness watch on a live link judges media that arrives: a viewer whose camera's capture
// died is told so even though the camera's RTCP keeps coming, while a camera whose viewer sends
// no media at all stays up on that RTCP.

#include "loopback_link.h"

#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

bool isUp(IceConnectionState s) { return s == IceConnectionState::Connected || s == IceConnectionState::Completed; }

TEST(MediaLivenessLinkTest, RtcpAloneDoesNotKeepAViewerWhoseCameraDiedConnected) {
    auto engine = createMediaEngine(loopbackSettings());
    LoopbackLink link(*engine);
    auto camera =
        runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, VideoConstraints{}}));
    auto video = std::dynamic_pointer_cast<gst::GstMediaTrack>(camera->videoTracks().first());
    link.camera().addTrack(video, {camera->id()});
    runTask(link.negotiate(link.camera()));
    ASSERT_TRUE(waitUntil([&] { return isUp(link.camera().iceConnectionState()) && isUp(link.viewer().iceConnectionState()); }, 20000));
    VideoRenderer renderer;
    renderer.setSrcObject(link.viewerTracks.first().streams.first());
    ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() > 3; }, 30000));

    video->videoCapture()->postDeviceError(QStringLiteral("device lost"));
    ASSERT_TRUE(waitUntil([&] { return video->ended(); }));
    ASSERT_TRUE(waitUntil([&] { return link.viewer().iceConnectionState() == IceConnectionState::Failed; }, 20000));
    const auto disconnected = link.viewerStates.lastIndexOf(IceConnectionState::Disconnected);
    ASSERT_GE(disconnected, 0);
    EXPECT_LT(disconnected, link.viewerStates.lastIndexOf(IceConnectionState::Failed));
    // The camera expects nothing from this viewer but its reports, and those keep coming.
    EXPECT_FALSE(link.cameraStates.contains(IceConnectionState::Failed));

    renderer.setSrcObject(nullptr);
    runTask(link.closeBoth());
    camera->dispose();
}

}  // namespace
}  // namespace orvanta::rtc::test
