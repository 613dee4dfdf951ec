// How encoded frames are placed on a transport's time line: a capture running late (the
// synthetic picture on a starved CPU falls seconds behind the clock) still goes out, with its
// frames' spacing, and a replaced source continues after the last frame sent.

#include "rtc/gst/encoded_stream.h"
#include "rtc/gst/gst_ptr.h"
#include "rtc/gst/pipeline_util.h"
#include "rtc/gst/send_feed.h"

#include <gst/app/gstappsink.h>

#include <gtest/gtest.h>

#include <optional>

namespace orvanta::rtc::test {
namespace {

using namespace gst;

constexpr GstClockTime kMs = GST_MSECOND;

class SendFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("feed-test"))));
        useSystemClock(pipeline.get());
        appsrc = makeElement("appsrc");
        g_object_set(appsrc.get(), "is-live", TRUE, "do-timestamp", FALSE, nullptr);
        gst_util_set_object_arg(G_OBJECT(appsrc.get()), "format", "time");
        sink = makeElement("appsink");
        g_object_set(sink.get(), "sync", FALSE, "async", FALSE, nullptr);
        addAndLink(pipeline.get(), {appsrc.get(), sink.get()});
        setState(pipeline.get(), GST_STATE_PLAYING);
        ASSERT_NE(gst_element_get_state(pipeline.get(), nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_FAILURE);
        transportBase = gst_element_get_base_time(appsrc.get());
        feed = std::make_unique<SendFeed>(appsrc.get(), true);
    }
    void TearDown() override {
        feed.reset();
        stopPipeline(pipeline.get());
    }

    // A frame of a capture whose clock time is `clockTime` (its base time plus the frame's
    // running time, as the encoder's appsink delivers it).
    void deliver(GstClockTime clockTime, bool keyFrame) {
        const GstClockTime base = clockTime - 500 * kMs;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
        GST_BUFFER_PTS(buffer) = 500 * kMs;
        if (!keyFrame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        CapsRef caps = capsFromString(QStringLiteral("video/x-vp8"));
        SampleRef sample(gst_sample_new(buffer, caps.get(), &segment, nullptr));
        gst_buffer_unref(buffer);
        feed->onEncoded(sample.get(), base);
    }
    // The time stamp of the next frame that reached the transport, if one did.
    std::optional<GstClockTime> sent() {
        SampleRef sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 2 * GST_SECOND));
        if (!sample) return std::nullopt;
        return GST_BUFFER_PTS(gst_sample_get_buffer(sample.get()));
    }

    ElementRef pipeline, appsrc, sink;
    GstClockTime transportBase = 0;
    std::unique_ptr<SendFeed> feed;
};

TEST_F(SendFeedTest, ACaptureRunningLateStillGoesOutWithItsSpacing) {
    // Four seconds behind the transport's start: every frame is "older" than the transport.
    const GstClockTime late = transportBase - 4000 * kMs;
    deliver(late, false);  // not a key frame: waits
    deliver(late + 40 * kMs, true);
    deliver(late + 80 * kMs, false);
    deliver(late + 120 * kMs, false);
    EXPECT_EQ(sent(), std::optional<GstClockTime>(0));
    EXPECT_EQ(sent(), std::optional<GstClockTime>(40 * kMs));
    EXPECT_EQ(sent(), std::optional<GstClockTime>(80 * kMs));
}

TEST_F(SendFeedTest, AFrameOnTimeKeepsItsPlaceOnTheTransport) {
    deliver(transportBase + 300 * kMs, true);
    deliver(transportBase + 340 * kMs, false);
    EXPECT_EQ(sent(), std::optional<GstClockTime>(300 * kMs));
    EXPECT_EQ(sent(), std::optional<GstClockTime>(340 * kMs));
}

TEST_F(SendFeedTest, ANewSourceContinuesAfterTheLastFrameSent) {
    const auto first = std::make_shared<EncodedStream>();
    const auto second = std::make_shared<EncodedStream>();
    feed->setSource(first);
    deliver(transportBase + 1000 * kMs, true);
    EXPECT_EQ(sent(), std::optional<GstClockTime>(1000 * kMs));
    // Another capture (a replaced track) that runs further behind than the first.
    feed->setSource(second);
    deliver(transportBase + 200 * kMs, true);
    deliver(transportBase + 240 * kMs, false);
    const auto next = sent();
    ASSERT_TRUE(next);
    EXPECT_GT(*next, 1000 * kMs);
    EXPECT_EQ(sent(), std::optional<GstClockTime>(*next + 40 * kMs));
}

}  // namespace
}  // namespace orvanta::rtc::test
