/*
 * Runs one camera and two viewers through a whole session over loopback: the viewers join one
 * after the other, the picture size each receives is compared with the quality it asked for, and
 * the camera then hangs up.
 */
#include "live_fixture.h"

using namespace orvanta;
using namespace orvanta::test;

namespace {

using LiveSessionTest = LiveSessionFixture;

TEST_F(LiveSessionTest, CameraServesTwoViewersEachAtItsOwnQuality) {
    // The fixture keeps devices in a deque, so this reference stays valid as the viewers are
    // appended.
    Device& camera = device(DeviceRole::baby, VideoQuality::high);
    Device& first = device(DeviceRole::parent, VideoQuality::high);
    Device& second = device(DeviceRole::parent, VideoQuality::low);

    pairAndWatch(camera, first);
    EXPECT_EQ(first->remoteRenderer().frameSize(), QSize(1280, 720));
    // The path may still be empty once frames arrive, so it is awaited before its value is
    // compared.
    ASSERT_TRUE(waitUntil([&] { return !first->icePath().isEmpty(); }, kMediaWaitMs));
    EXPECT_EQ(first->icePath(), QStringLiteral("LAN"));
    ASSERT_TRUE(waitUntil([&] { return !camera->icePath().isEmpty(); }, kMediaWaitMs));
    EXPECT_EQ(camera->icePath(), QStringLiteral("LAN"));
    EXPECT_EQ(camera->connectedParents(), 1);

    // A second viewer, asking for low, joins without disturbing the first.
    pairAndWatch(camera, second);
    ASSERT_TRUE(waitUntil([&] { return second->remoteRenderer().frameSize() == QSize(640, 360); }, kMediaWaitMs))
        << "second viewer sees " << second->remoteRenderer().frameSize().width() << "x"
        << second->remoteRenderer().frameSize().height();
    // Counts ten frames from this moment, so pictures rendered before the second viewer joined
    // cannot satisfy it.
    EXPECT_TRUE(framesArrive(first, 10));
    EXPECT_EQ(first->remoteRenderer().frameSize(), QSize(1280, 720));
    // Undisturbed: the first viewer's statuses never left connected.
    EXPECT_EQ(first.statuses, (std::vector{MonitorStatus::waitingPeer, MonitorStatus::negotiating,
                                           MonitorStatus::connected}));
    // The camera was already connected through the first viewer, so its status cannot show the
    // second link; the count can.
    ASSERT_TRUE(waitUntil([&] { return camera->connectedParents() == 2; }, kMediaWaitMs));

    // The camera leaves: both viewers go back to waiting in the room.
    runTask(camera->hangUp());
    EXPECT_TRUE(waitUntil([&] { return first->status() == MonitorStatus::waitingPeer; }, kMediaWaitMs));
    EXPECT_TRUE(waitUntil([&] { return second->status() == MonitorStatus::waitingPeer; }, kMediaWaitMs));
}

}  // namespace
