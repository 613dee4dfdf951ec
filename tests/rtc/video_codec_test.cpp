// The two video codecs a sender can use: what the offer says about them, pictures decoded at
// the other webrtcbin, and key frames on request (a receiver's PLI/FIR ends up as one).

#include "loopback_link.h"

#include "rtc/gst/encoded_stream.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/sdp_info.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/time_code.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

class VideoCodecTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        MediaSettings settings = loopbackSettings();
        settings.videoCodec = videoCodecFromName(QString::fromLatin1(GetParam())).value();
        engine = createMediaEngine(settings);
        local = runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, VideoConstraints{}}));
    }
    void TearDown() override { local->dispose(); }

    std::unique_ptr<MediaEngine> engine;
    std::shared_ptr<MediaStream> local;
};

// The video m-line's a=rtpmap and a=fmtp lines for the payload type of `codec`.
QStringList codecLines(const QString& sdp, const QString& codec) {
    const QStringList lines = sdp.split(QRegularExpression(QStringLiteral("\r?\n")));
    QString pt;
    for (const QString& line : lines) {
        const auto match = QRegularExpression(QStringLiteral("^a=rtpmap:(\\d+) %1/90000").arg(codec)).match(line);
        if (match.hasMatch()) pt = match.captured(1);
    }
    QStringList out;
    for (const QString& line : lines) {
        if (!pt.isEmpty() && (line.startsWith("a=rtpmap:" + pt + " ") || line.startsWith("a=fmtp:" + pt + " "))) out << line;
    }
    return out;
}

TEST_P(VideoCodecTest, TheOfferNamesTheCodecAndTheViewerDecodesFullSizePictures) {
    const QString codec = QString::fromLatin1(GetParam());
    LoopbackLink link(*engine);
    link.camera().addTrack(local->videoTracks().first(), {local->id()});
    runTask(link.negotiate(link.camera()));

    const QStringList lines = codecLines(link.camera().localDescription()->sdp, codec);
    ASSERT_FALSE(lines.isEmpty()) << "no " << codec.toStdString() << " in the offer";
    if (codec == QLatin1String("H264")) {
        // What browsers decode: packetization mode 1, constrained baseline level 3.1.
        const QString fmtp = lines.filter(QStringLiteral("a=fmtp:")).value(0);
        EXPECT_TRUE(fmtp.contains(QLatin1String("packetization-mode=1"))) << fmtp.toStdString();
        EXPECT_TRUE(fmtp.contains(QLatin1String("profile-level-id=42e01f"))) << fmtp.toStdString();
    }

    ASSERT_TRUE(waitUntil([&] { return !link.viewerTracks.isEmpty(); }, 20000));
    VideoRenderer renderer;
    renderer.setSrcObject(link.viewerTracks.first().streams.first());
    ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() >= 10; }, 60000)) << renderer.framesRendered();
    EXPECT_EQ(renderer.frameSize(), QSize(1280, 720));
    // The picture itself came through: the time code stamped at capture reads back.
    EXPECT_TRUE(TimeCode::decode(renderer.currentFrame()).has_value());
    runTask(link.closeBoth());
}

// Counts encoded frames and remembers where key frames fell.
struct KeyFrameCounter : gst::EncodedSubscriber {
    void onEncoded(GstSample* sample, GstClockTime) override {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        const int index = frames++;
        if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) lastKey = index;
    }
    std::atomic<int> frames{0};
    std::atomic<int> lastKey{-1};
};

TEST_P(VideoCodecTest, AKeyFrameRequestIsAnsweredWithinAFewFrames) {
    auto track = std::dynamic_pointer_cast<gst::GstMediaTrack>(local->videoTracks().first());
    ASSERT_TRUE(track && track->videoCapture());
    // A key frame comes by itself every 4 s (96 frames at 24 fps); a request must not wait for it.
    auto encoder = track->videoCapture()->acquireEncoder(
        {videoCodecFromName(QString::fromLatin1(GetParam())).value(), 640, 360, 24, 500000});
    KeyFrameCounter counter;
    QElapsedTimer sinceSubscribed;
    sinceSubscribed.start();
    encoder->stream()->subscribe(&counter);  // asks for a key frame itself
    // Some delta frames in, and past the 300 ms the stream leaves between two requests.
    ASSERT_TRUE(waitUntil([&] {
        return counter.lastKey >= 0 && counter.frames > counter.lastKey + 10 && sinceSubscribed.elapsed() > 350;
    }, 20000));
    const int keyBefore = counter.lastKey;
    const int requestedAt = counter.frames;
    encoder->stream()->requestKeyFrame();
    ASSERT_TRUE(waitUntil([&] { return counter.lastKey != keyBefore; }, 20000));
    EXPECT_LT(counter.lastKey - requestedAt, 24) << "key frame " << counter.lastKey << ", requested at " << requestedAt;
    encoder->stream()->unsubscribe(&counter);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecTest, ::testing::Values("VP8", "H264"));

}  // namespace
}  // namespace orvanta::rtc::test
