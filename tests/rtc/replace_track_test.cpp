// A sender takes another track of its kind on a live link: no renegotiation, the same remote
// track at the viewer, the sender's parameters applied to the new capture. The app's recovery
// from a lost camera (reopen, replace) rests on it.

#include "loopback_link.h"

#include "rtc/gst/gst_media_engine.h"
#include "rtc/gst/time_source.h"
#include "rtc/media_stream_track.h"
#include "rtc/rtc_error.h"
#include "rtc/rtp_sender.h"
#include "rtc/time_code.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

CaptureConstraints videoOfSize(int width, int height) {
    return {std::nullopt, VideoConstraints::sized(width, height)};
}

RtpSender* senderOf(PeerConnection& pc, MediaStreamTrack::Kind kind) {
    for (auto* s : pc.senders()) {
        if (s->track()->kind() == kind) return s;
    }
    return nullptr;
}

class ReplaceTrackTest : public ::testing::Test {
protected:
    virtual std::unique_ptr<MediaEngine> makeEngine() { return createMediaEngine(loopbackSettings()); }
    void SetUp() override {
        engine = makeEngine();
        link = std::make_unique<LoopbackLink>(*engine);
        camera = runTask(engine->getUserMedia(
            CaptureConstraints{AudioConstraints{}, videoOfSize(1280, 720).video}));
        for (const auto& t : camera->tracks()) link->camera().addTrack(t, {camera->id()});
        runTask(link->negotiate(link->camera()));
        ASSERT_TRUE(waitUntil([&] { return link->viewerRemote(MediaStreamTrack::Kind::Video) != nullptr; }, 20000));
        renderer.setSrcObject(link->viewerTracks.first().streams.first());
        ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() > 3; }, 30000));
        video = senderOf(link->camera(), MediaStreamTrack::Kind::Video);
        audio = senderOf(link->camera(), MediaStreamTrack::Kind::Audio);
    }
    void TearDown() override {
        renderer.setSrcObject(nullptr);
        runTask(link->closeBoth());
        for (const auto& s : opened) s->dispose();
        camera->dispose();
    }
    std::shared_ptr<MediaStream> open(const CaptureConstraints& constraints) {
        opened.push_back(runTask(engine->getUserMedia(constraints)));
        return opened.back();
    }

    std::unique_ptr<MediaEngine> engine;
    std::unique_ptr<LoopbackLink> link;
    std::shared_ptr<MediaStream> camera;
    std::vector<std::shared_ptr<MediaStream>> opened;
    VideoRenderer renderer;
    RtpSender* video = nullptr;
    RtpSender* audio = nullptr;
};

TEST_F(ReplaceTrackTest, OnlyALocalTrackOfTheSameKindIsTaken) {
    auto microphone =
        open(CaptureConstraints{AudioConstraints{}, std::nullopt})->audioTracks().first();
    auto remote = link->viewerRemote(MediaStreamTrack::Kind::Audio);
    const auto before = video->track();
    const struct {
        const char* what;
        std::shared_ptr<MediaStreamTrack> track;
    } refused[] = {{"an audio track", microphone}, {"a remote track", remote}, {"no track", nullptr}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_THROW(runTask(video->replaceTrack(r.track)), RtcError);
        EXPECT_EQ(video->track(), before);
    }
    EXPECT_THROW(runTask(audio->replaceTrack(before)), RtcError);
    EXPECT_NO_THROW(runTask(video->replaceTrack(before))) << "the same track again changes nothing";
}

TEST_F(ReplaceTrackTest, TheNewCaptureArrivesOnTheSameRemoteTrackWithTheSendersParameters) {
    auto remoteVideo = link->viewerRemote(MediaStreamTrack::Kind::Video);
    RtpParameters p = video->parameters();
    p.encodings[0].scaleResolutionDownBy = 2.0;
    runTask(video->setParameters(p));
    ASSERT_TRUE(waitUntil([&] { return renderer.frameSize() == QSize(640, 360); }, 30000));
    const auto descriptionBefore = link->camera().localDescription()->sdp;

    auto next = open(videoOfSize(640, 480))->videoTracks().first();
    runTask(video->replaceTrack(next));
    EXPECT_EQ(video->track(), next);
    // Half of the new capture's size: the scale went with the sender.
    ASSERT_TRUE(waitUntil([&] { return renderer.frameSize() == QSize(320, 240); }, 30000))
        << renderer.frameSize().width() << "x" << renderer.frameSize().height();
    EXPECT_EQ(video->parameters().encodings[0].scaleResolutionDownBy, 2.0);
    const auto shown = renderer.framesRendered();
    EXPECT_TRUE(waitUntil([&] { return renderer.framesRendered() > shown + 5; }, 30000));

    // No renegotiation and no new remote track: the viewer still shows the track it had.
    EXPECT_EQ(link->camera().localDescription()->sdp, descriptionBefore);
    EXPECT_EQ(link->viewerTracks.size(), 2);
    EXPECT_EQ(renderer.videoTrack(), remoteVideo);

    // The old capture is the app's to stop; the sender no longer depends on it.
    camera->videoTracks().first()->stop();
    const auto later = renderer.framesRendered();
    EXPECT_TRUE(waitUntil([&] { return renderer.framesRendered() > later + 5; }, 30000));
}

// The app's recovery from a lost camera: the track ends with the outage, the camera opens
// again once the outage is over, and the new track replaces the dead one on the sender.
class ReplaceAfterOutageTest : public ReplaceTrackTest {
protected:
    std::unique_ptr<MediaEngine> makeEngine() override {
        MediaSettings settings = loopbackSettings();
        settings.syntheticScript = QStringLiteral("outage@20-30");
        // Time jumps by seconds here; the liveness watch is not what this test is about.
        settings.livenessDisconnectMs = 600000;
        settings.livenessFailMs = 1200000;
        return std::make_unique<gst::GstMediaEngine>(settings, nullptr, clock);
    }
    std::shared_ptr<gst::ManualTimeSource> clock = std::make_shared<gst::ManualTimeSource>();
};

TEST_F(ReplaceAfterOutageTest, AReopenedCameraReplacesTheLostOne) {
    auto* gstEngine = static_cast<gst::GstMediaEngine*>(engine.get());
    auto lost = camera->videoTracks().first();
    clock->set(20000);
    gstEngine->runSyntheticScript();
    ASSERT_TRUE(waitUntil([&] { return lost->ended(); }));
    EXPECT_EQ(lost->endedReason(), QStringLiteral("synthetic camera: device lost"));
    EXPECT_THROW(
        runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, VideoConstraints{}})),
        RtcError);

    clock->set(30000);
    auto next = open(CaptureConstraints{std::nullopt, VideoConstraints{}})->videoTracks().first();
    const qint64 replacedAt = QDateTime::currentMSecsSinceEpoch();
    runTask(video->replaceTrack(next));
    // The picture's time code says when it was captured: only the new capture has pictures
    // from after the replacement.
    EXPECT_TRUE(waitUntil([&] { return TimeCode::decode(renderer.currentFrame()).value_or(0) >= replacedAt; }, 30000));
    EXPECT_FALSE(next->ended());
}

}  // namespace
}  // namespace orvanta::rtc::test
