// Repeated connect/close cycles release every pipeline, thread and socket. The cycle count is
// small in the normal run; tests/rtc/leak_check.sh raises it (ORVANTA_RTC_CYCLES) and runs the
// same test under LeakSanitizer.

#include "loopback_link.h"

#include "rtc/gst/gst_media_engine.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

int entriesIn(const char* path) { return int(QDir(QString::fromLatin1(path)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); }

std::size_t encoderCount(const std::shared_ptr<MediaStream>& stream) {
    auto track = std::dynamic_pointer_cast<gst::GstMediaTrack>(stream->videoTracks().first());
    return track && track->videoCapture() ? track->videoCapture()->encoderCount() : 0;
}

TEST(ConnectCloseCyclesTest, EveryCycleConnectsAndNothingAccumulates) {
    const int cycles = qEnvironmentVariableIsSet("ORVANTA_RTC_CYCLES") ? qEnvironmentVariableIntValue("ORVANTA_RTC_CYCLES") : 6;
    auto engine = createMediaEngine(loopbackSettings());
    auto* gstEngine = dynamic_cast<gst::GstMediaEngine*>(engine.get());
    ASSERT_TRUE(gstEngine);
    auto camera =
        runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, VideoConstraints{}}));

    std::vector<int> threads, fds;  // after each cycle
    for (int cycle = 0; cycle < cycles; ++cycle) {
        {
            LoopbackLink link(*engine);
            for (const auto& t : camera->tracks()) link.camera().addTrack(t, {camera->id()});
            runTask(link.negotiate(link.camera()));
            ASSERT_TRUE(waitUntil([&] { return link.viewerRemote(MediaStreamTrack::Kind::Video) != nullptr; }, 20000));
            VideoRenderer renderer;
            renderer.setSrcObject(link.viewerTracks.first().streams.first());
            ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() > 0; }, 30000))
                << "cycle " << cycle << " camera " << iceConnectionStateName(link.camera().iceConnectionState()).toStdString()
                << " viewer " << iceConnectionStateName(link.viewer().iceConnectionState()).toStdString() << " tracks "
                << link.viewerTracks.size() << " encoders " << encoderCount(camera);
            renderer.setSrcObject(nullptr);
            runTask(link.closeBoth());
            EXPECT_TRUE(engine->peerConnections().isEmpty());
        }
        gstEngine->waitForTeardown();
        QCoreApplication::processEvents();
        threads.push_back(entriesIn("/proc/self/task"));
        fds.push_back(entriesIn("/proc/self/fd"));
    }
    // GStreamer keeps pooled threads that come and go (on a loaded machine the count swings by
    // five between cycles), so single samples prove nothing; the floor does: what a cycle leaks
    // raises the lowest count of the last cycles above that of the first ones.
    const auto floorOf = [](const std::vector<int>& v, bool last) {
        const auto n = std::min<std::ptrdiff_t>(3, std::ssize(v));
        return last ? *std::min_element(v.end() - n, v.end()) : *std::min_element(v.begin(), v.begin() + n);
    };
    EXPECT_LE(floorOf(threads, true), floorOf(threads, false) + 2) << "threads per cycle grow";
    EXPECT_LE(floorOf(fds, true), floorOf(fds, false) + 2) << "descriptors per cycle grow";
    camera->dispose();
}

}  // namespace
}  // namespace orvanta::rtc::test
