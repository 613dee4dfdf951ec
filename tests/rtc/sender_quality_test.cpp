// Statistics and sender parameters over a loopback link: the route, the microphone level,
// scale-down, bitrate cap, and encoder sharing between connections of one capture.

#include "loopback_link.h"

#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/rtc_error.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

// Each test's picture starts at 1280x720, so a scale of 2 must show up at the viewer as 640x360.
const CaptureConstraints kHighQuality{AudioConstraints{}, VideoConstraints::sized(1280, 720, 24)};

// Returns the first report of the type; an empty id matches whichever comes first. The result
// points into `reports`, so the caller must keep that list alive and unchanged while using it.
// Null when nothing matches.
const StatsReport* findReport(const QList<StatsReport>& reports, const QString& type, const QString& id = {}) {
    for (const auto& r : reports) {
        if (r.type == type && (id.isEmpty() || r.id == id)) return &r;
    }
    return nullptr;
}

// Flattens the reports into failure messages, one line per report. A value that has no string form
// prints as nothing after its equals sign.
std::string dump(const QList<StatsReport>& reports) {
    std::string out;
    for (const auto& r : reports) {
        out += "\n" + r.type.toStdString() + " " + r.id.toStdString() + ":";
        for (auto it = r.values.begin(); it != r.values.end(); ++it) {
            out += " " + it.key().toStdString() + "=" + it.value().toString().toStdString();
        }
    }
    return out;
}

// Reads the kind through the sender's track, so every sender on the connection must have one. Null
// when no sender carries the kind.
RtpSender* senderOf(PeerConnection& pc, MediaStreamTrack::Kind kind) {
    for (auto* s : pc.senders()) {
        if (s->track()->kind() == kind) return s;
    }
    return nullptr;
}

// Bytes of received video, from the viewer's inbound-rtp report of kind video.
qulonglong videoBytesReceived(PeerConnection& viewer) {
    const auto reports = runTask(viewer.getStats());
    qulonglong best = 0;
    for (const auto& r : reports) {
        if (r.type != QLatin1String("inbound-rtp")) continue;
        const QString kind = r.values.value(QStringLiteral("kind"), r.values.value(QStringLiteral("mediaType"))).toString();
        const qulonglong bytes = r.values.value(QStringLiteral("bytesReceived")).toULongLong();
        // The largest counter wins, the counters are not added up. A report that names neither
        // kind nor mediaType counts only when it exceeds the best so far: unnamed 9000 followed by
        // video 50000 gives 50000.
        if (kind == QLatin1String("video") || (kind.isEmpty() && bytes > best)) best = std::max(best, bytes);
    }
    return best;
}

// Received video bit rate over a window of real time.
double measureVideoBitrate(PeerConnection& viewer, int windowMs) {
    // The rate comes from the growth of a running byte counter: 125000 more bytes over 4000 ms is
    // 250000 bit/s. The difference is unsigned, so the counter must not fall between the two
    // readings.
    const qulonglong before = videoBytesReceived(viewer);
    QElapsedTimer timer;
    timer.start();
    // The condition is the clock itself and the limit lies a second beyond it, so the wait ends by
    // the window running out and its result is not needed.
    waitUntil([&] { return timer.elapsed() >= windowMs; }, windowMs + 1000);
    const qulonglong after = videoBytesReceived(viewer);
    // Divides by the time that really passed, including the second statistics call, rather than by
    // windowMs; a late wake-up on a loaded machine would otherwise read as a higher rate.
    return double(after - before) * 8.0 * 1000.0 / double(timer.elapsed());
}

class SenderQualityTest : public ::testing::Test {
protected:
    // Called from SetUp, not from a constructor, so a derived fixture's override decides how the
    // engine is built.
    virtual MediaSettings settings() { return loopbackSettings(); }
    void SetUp() override {
        engine = createMediaEngine(settings());
        local = runTask(engine->getUserMedia(kHighQuality));
    }
    void TearDown() override {
        // Connections close before the capture they send from is disposed.
        for (auto& link : links) runTask(link->closeBoth());
        local->dispose();
    }

    LoopbackLink& connect() {
        // Held by pointer so that a reference returned earlier stays valid when a later connect()
        // makes the vector grow.
        links.push_back(std::make_unique<LoopbackLink>(*engine));
        auto& link = *links.back();
        // Every link gets the same local tracks, which is what lets several connections draw on
        // one capture.
        for (const auto& t : local->tracks()) link.camera().addTrack(t, {local->id()});
        runTask(link.negotiate(link.camera()));
        // EXPECT rather than ASSERT: a fatal assertion needs a function returning void, and this
        // one returns the link.
        EXPECT_TRUE(waitUntil([&] { return link.viewerRemote(MediaStreamTrack::Kind::Video) != nullptr; }, 20000));
        return link;
    }

    // Declared first and so destroyed last: the links are built on a reference to the engine.
    std::unique_ptr<MediaEngine> engine;
    std::shared_ptr<MediaStream> local;
    std::vector<std::unique_ptr<LoopbackLink>> links;
};

TEST_F(SenderQualityTest, SelectedPairReadsHostToHostAndTheMicrophoneLevelIsReported) {
    LoopbackLink& link = connect();
    // Either state will do, since a connection may have moved on from Connected to Completed by
    // the time it is polled.
    ASSERT_TRUE(waitUntil([&] {
        const auto s = link.camera().iceConnectionState();
        return s == IceConnectionState::Connected || s == IceConnectionState::Completed;
    }, 20000));
    // Well above the 0.3 that the level check at the end asks for.
    engine->setSyntheticToneLevel(0.5);

    for (PeerConnection* pc : {&link.camera(), &link.viewer()}) {
        const auto reports = runTask(pc->getStats());
        const StatsReport* pair = nullptr;
        for (const auto& r : reports) {
            if (r.type == QLatin1String("candidate-pair") && r.values.value(QStringLiteral("selected")).toBool()) pair = &r;
        }
        ASSERT_TRUE(pair) << "no selected pair" << dump(reports);
        // Hides the fixture's `local` stream inside this loop. The candidates are found through
        // the ids the pair names, so the types checked below belong to the selected route and not
        // to some other gathered candidate.
        const auto* local = findReport(reports, QStringLiteral("local-candidate"),
                                       pair->values.value(QStringLiteral("localCandidateId")).toString());
        const auto* remote = findReport(reports, QStringLiteral("remote-candidate"),
                                        pair->values.value(QStringLiteral("remoteCandidateId")).toString());
        ASSERT_TRUE(local && remote) << dump(reports);
        EXPECT_EQ(local->values.value(QStringLiteral("candidateType")).toString(), QStringLiteral("host"));
        EXPECT_EQ(remote->values.value(QStringLiteral("candidateType")).toString(), QStringLiteral("host"));
        EXPECT_EQ(pair->values.value(QStringLiteral("state")).toString(), QStringLiteral("succeeded"));
    }

    // The level is measured before the mute: a muted microphone still reports what it hears.
    engine->setMicrophoneMuted(true);
    // Declared outside the wait so that the failure message can show the last level read.
    double level = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : runTask(link.camera().getStats())) {
            if (r.type == QLatin1String("media-source") && r.values.value(QStringLiteral("kind")) == QLatin1String("audio")) {
                level = r.values.value(QStringLiteral("audioLevel")).toDouble();
            }
        }
        return level > 0.3;
    }, 10000)) << "level " << level;
    EXPECT_LE(level, 1.0);
}

// Noise instead of the moving ball: the ball compresses to a few dozen kbit/s, which no cap
// would touch.
class NoisySenderQualityTest : public SenderQualityTest {
protected:
    MediaSettings settings() override {
        MediaSettings s = loopbackSettings();
        s.syntheticPattern = QStringLiteral("snow");
        return s;
    }
};

TEST_F(NoisySenderQualityTest, ScaleTwoDeliversHalfSizeAndABitrateCapHoldsAtTheReceiver) {
    LoopbackLink& link = connect();
    VideoRenderer renderer;
    renderer.setSrcObject(link.viewerTracks.first().streams.first());
    // The full size must be seen first; only then does the later 640x360 prove that the new
    // parameters took effect.
    ASSERT_TRUE(waitUntil([&] { return renderer.frameSize() == QSize(1280, 720); }, 30000));

    RtpSender* video = senderOf(link.camera(), MediaStreamTrack::Kind::Video);
    ASSERT_TRUE(video);
    // One copy is edited throughout the test, so each setParameters call carries the earlier
    // changes along unless they are reset.
    RtpParameters params = video->parameters();
    ASSERT_EQ(params.encodings.size(), 1);
    params.encodings[0].scaleResolutionDownBy = 2.0;
    runTask(video->setParameters(params));
    ASSERT_TRUE(waitUntil([&] { return renderer.frameSize() == QSize(640, 360); }, 30000))
        << renderer.frameSize().width() << "x" << renderer.frameSize().height();
    EXPECT_EQ(video->parameters().encodings[0].scaleResolutionDownBy, 2.0);

    // Uncapped and capped, measured the same way in the same run, so the machine's load weighs
    // on both: the cap must cut what the same picture needed without it.
    params.encodings[0].scaleResolutionDownBy = 1.0;
    runTask(video->setParameters(params));
    const double uncapped = measureVideoBitrate(link.viewer(), 4000);
    constexpr int kCap = 250000;
    // With the cap at 250000 the picture must need more than 500000 bit/s by itself.
    ASSERT_GT(uncapped, kCap * 2) << "the uncapped picture needs less than twice the cap; nothing to compare";
    params.encodings[0].maxBitrate = kCap;
    params.encodings[0].maxFramerate = 15;
    runTask(video->setParameters(params));
    // The switch to the capped encoder, and what the old one had queued, take a moment to pass
    // (longer on a loaded machine): wait until one second reads clearly below the uncapped rate.
    for (int i = 0; i < 15 && measureVideoBitrate(link.viewer(), 1000) > uncapped * 0.5; ++i) {
    }
    // Counted after the switch has had its time, so pictures from the uncapped encoder are not
    // taken for capped ones.
    const auto framesBefore = renderer.framesRendered();
    const double capped = measureVideoBitrate(link.viewer(), 6000);
    RecordProperty("uncapped_bps", static_cast<int>(uncapped));
    RecordProperty("capped_bps", static_cast<int>(capped));
    // The limit is relative to the uncapped rate, not to kCap: 2000000 uncapped allows anything
    // below 800000.
    EXPECT_LT(capped, uncapped * 0.4) << "capped " << capped << " uncapped " << uncapped;
    // Noise this size hardly compresses: under the cap the encoder drops most frames, but
    // pictures still come.
    EXPECT_GT(renderer.framesRendered(), framesBefore) << "the capped stream still carries pictures";
}

TEST_F(SenderQualityTest, InvalidParametersAreRefused) {
    LoopbackLink& link = connect();
    RtpSender* video = senderOf(link.camera(), MediaStreamTrack::Kind::Video);
    RtpParameters params = video->parameters();
    // A factor below 1 would enlarge the picture.
    params.encodings[0].scaleResolutionDownBy = 0.5;
    EXPECT_THROW(runTask(video->setParameters(params)), RtcError);
    // Back to a valid scale, so the zero bitrate is the only thing left to refuse.
    params.encodings[0].scaleResolutionDownBy = 1.0;
    params.encodings[0].maxBitrate = 0;
    EXPECT_THROW(runTask(video->setParameters(params)), RtcError);
    // Now the number of encodings is the fault under test, which is why the bitrate is made valid
    // again on the next line.
    params.encodings.append(RtpEncodingParameters{});
    params.encodings[0].maxBitrate = 100000;
    EXPECT_THROW(runTask(video->setParameters(params)), RtcError);
}

TEST_F(SenderQualityTest, ViewersWithTheSameQualityShareOneEncoder) {
    auto track = std::dynamic_pointer_cast<gst::GstMediaTrack>(local->videoTracks().first());
    ASSERT_TRUE(track && track->videoCapture());
    const auto& capture = track->videoCapture();

    LoopbackLink& first = connect();
    LoopbackLink& second = connect();
    // Both links still have their initial parameters, so they count as the same quality.
    EXPECT_EQ(capture->encoderCount(), 1u);

    // Starts from the sender's current parameters and changes two fields, leaving the rest equal
    // between the links.
    auto setQuality = [](LoopbackLink& link, double scale, int bitrate) {
        RtpSender* s = senderOf(link.camera(), MediaStreamTrack::Kind::Video);
        RtpParameters p = s->parameters();
        p.encodings[0].scaleResolutionDownBy = scale;
        p.encodings[0].maxBitrate = bitrate;
        runTask(s->setParameters(p));
    };
    setQuality(first, 2.0, 350000);
    // The first link has moved to its own quality while the second stays on the initial one. The
    // count is read without waiting, so the encoder change must be complete when setParameters
    // finishes.
    EXPECT_EQ(capture->encoderCount(), 2u);
    setQuality(second, 2.0, 350000);
    // The second link joins the first one's encoder, and the initial one, left without users, must
    // be gone.
    EXPECT_EQ(capture->encoderCount(), 1u);

    // Both viewers still get pictures from the shared encoder.
    VideoRenderer r1, r2;
    r1.setSrcObject(first.viewerTracks.first().streams.first());
    r2.setSrcObject(second.viewerTracks.first().streams.first());
    EXPECT_TRUE(waitUntil([&] {
        return r1.frameSize() == QSize(640, 360) && r2.frameSize() == QSize(640, 360) && r1.framesRendered() > 3 &&
               r2.framesRendered() > 3;
    }, 30000));
}

}  // namespace
}  // namespace orvanta::rtc::test
