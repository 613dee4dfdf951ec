#include "live_fixture.h"

#include <rtc/gst/gst_peer_connection.h>

using namespace orvanta;
using namespace orvanta::test;

namespace {

using LiveRecoveryTest = LiveSessionFixture;

std::vector<MonitorStatus> since(const std::vector<MonitorStatus>& all, size_t from) {
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

// The camera's transport is cut off the network. Neither side hears the other any more, both
// report the link failed and show reconnecting; the camera's restart rebuilds the transport under
// the same connection, and the pair is back to connected with pictures arriving, without anyone
// pairing again.
TEST_F(LiveRecoveryTest, ACutTransportRecoversThroughTheRestartOnTheSameConnection) {
    auto media = syntheticMedia();
    // A vanished peer is noticed sooner than on a real network, so the test does not idle.
    media.livenessDisconnectMs = 1500;
    media.livenessFailMs = 4000;
    Device& camera = device(DeviceRole::baby, VideoQuality::medium, media);
    Device& viewer = device(DeviceRole::parent, VideoQuality::medium, media);
    pairAndWatch(camera, viewer);

    const QString viewerId = ControllerTestAccess::signaling(*viewer).peerId();
    auto link = camera->peer(viewerId);
    ASSERT_TRUE(link);
    auto* pc = dynamic_cast<rtc::gst::GstPeerConnection*>(link->pc());
    ASSERT_TRUE(pc);
    ASSERT_EQ(pc->transportGeneration(), 1);
    const auto* viewerPc = viewer->peer(*viewer->babyPeerId()) ? viewer->peer(*viewer->babyPeerId())->pc() : nullptr;
    ASSERT_TRUE(viewerPc);
    const size_t cameraBefore = camera.statuses.size();
    const size_t viewerBefore = viewer.statuses.size();

    pc->simulateNetworkCut(true);
    ASSERT_TRUE(waitUntil([&] { return camera->status() == MonitorStatus::reconnecting; }, kMediaWaitMs));
    ASSERT_TRUE(waitUntil([&] { return viewer->status() == MonitorStatus::reconnecting; }, kMediaWaitMs));
    ASSERT_TRUE(waitUntil([&] {
        return camera->status() == MonitorStatus::connected && viewer->status() == MonitorStatus::connected;
    }, kMediaWaitMs)) << "camera " << monitorStatusName(camera->status()).toStdString() << ", viewer "
                      << monitorStatusName(viewer->status()).toStdString();
    EXPECT_TRUE(framesArrive(viewer, 10));

    // The same logical connection on both sides, over a rebuilt transport.
    EXPECT_EQ(camera->peer(viewerId), link);
    EXPECT_GE(pc->transportGeneration(), 2);
    EXPECT_EQ(viewer->peer(*viewer->babyPeerId())->pc(), viewerPc);
    EXPECT_EQ(camera->connectedParents(), 1);

    // What each screen showed: reconnecting first, then (through a new offer) connected again.
    for (const auto& [name, seen] : {std::pair{"camera", since(camera.statuses, cameraBefore)},
                                     std::pair{"viewer", since(viewer.statuses, viewerBefore)}}) {
        SCOPED_TRACE(name);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), MonitorStatus::reconnecting);
        EXPECT_EQ(seen.back(), MonitorStatus::connected);
        for (auto s : seen) {
            EXPECT_TRUE(s == MonitorStatus::reconnecting || s == MonitorStatus::negotiating ||
                        s == MonitorStatus::connected)
                << monitorStatusName(s).toStdString();
        }
    }
}

}  // namespace
