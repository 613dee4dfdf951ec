// One-way media over two webrtcbins in one process: the camera end captures the synthetic
// picture and tone, the viewer end renders and taps them.

#include "loopback_link.h"

#include "rtc/audio_sink.h"
#include "rtc/media_stream_track.h"
#include "rtc/rtc_error.h"
#include "rtc/rtp_sender.h"
#include "rtc/time_code.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <atomic>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

const CaptureConstraints kCameraConstraints{AudioConstraints{},
                                            VideoConstraints::sized(1280, 720, 24)};

class LoopbackMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = createMediaEngine(loopbackSettings());
        link = std::make_unique<LoopbackLink>(*engine);
        local = runTask(engine->getUserMedia(kCameraConstraints));
        for (const auto& t : local->tracks()) link->camera().addTrack(t, {local->id()});
    }
    void TearDown() override {
        runTask(link->closeBoth());
        local->dispose();
    }

    std::unique_ptr<MediaEngine> engine;
    std::unique_ptr<LoopbackLink> link;
    std::shared_ptr<MediaStream> local;
};

struct CountingPcm : AudioSink {
    void onPcm(const AudioPcmBuffer& buffer) override {
        frames += buffer.frames;
        ++buffers;
        lastRate = buffer.sampleRate;
        trackId = buffer.trackId.toStdString();
        if (buffer.format == AudioPcmBuffer::Format::Int16) {
            for (int i = 0; i < buffer.frames * buffer.channels; ++i) {
                peak = std::max<int>(peak, std::abs(buffer.int16Data()[i]));
            }
        }
    }
    std::atomic<long> frames{0};
    std::atomic<int> buffers{0};
    std::atomic<int> lastRate{0};
    std::atomic<int> peak{0};
    std::string trackId;  // written on the audio thread, read after removal
};

TEST_F(LoopbackMediaTest, VideoAndSoundArriveAndTheTimeCodeSurvives) {
    runTask(link->negotiate(link->camera()));
    ASSERT_TRUE(waitUntil([&] { return link->viewerRemote(MediaStreamTrack::Kind::Video) != nullptr; }, 20000));
    auto remoteVideo = link->viewerRemote(MediaStreamTrack::Kind::Video);
    auto remoteAudio = link->viewerRemote(MediaStreamTrack::Kind::Audio);
    ASSERT_TRUE(remoteAudio);
    EXPECT_TRUE(remoteVideo->isRemote());
    EXPECT_EQ(remoteVideo->peerConnectionId(), link->viewer().id());

    VideoRenderer renderer;
    auto stream = link->viewerTracks.first().streams.value(0);
    ASSERT_TRUE(stream);
    renderer.setSrcObject(stream);
    CountingPcm pcm;
    remoteAudio->addAudioSink(&pcm);

    ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() >= 10 && pcm.buffers >= 20; }, 60000))
        << "frames " << renderer.framesRendered() << " pcm buffers " << pcm.buffers;
    remoteAudio->removeAudioSink(&pcm);

    EXPECT_EQ(renderer.frameSize(), QSize(1280, 720));
    EXPECT_EQ(pcm.lastRate, 48000);
    EXPECT_EQ(QString::fromStdString(pcm.trackId), remoteAudio->id());
    // The default tone is 0.05 of full scale: the tap hears it, not silence.
    EXPECT_GT(pcm.peak, 400);

    // The time code written at capture reads back as a recent wall-clock time.
    const auto code = TimeCode::decode(renderer.currentFrame());
    ASSERT_TRUE(code.has_value());
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - *code;
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 60000);
}

TEST_F(LoopbackMediaTest, PngCaptureOfLocalAndRemoteTracksDecodesToTheFrameSize) {
    auto localVideo = local->videoTracks().first();
    ASSERT_TRUE(waitUntil([&] { return !localVideo->frameSize().isEmpty(); }, 10000));
    const QByteArray localPng = runTask(localVideo->captureFrame());
    ASSERT_TRUE(localPng.startsWith("\x89PNG"));
    const QImage localImage = QImage::fromData(localPng, "PNG");
    EXPECT_EQ(localImage.size(), QSize(1280, 720));
    EXPECT_TRUE(TimeCode::decode(localImage).has_value());
    // The camera's own preview renders the same capture.
    VideoRenderer preview;
    preview.setSrcObject(local);
    EXPECT_TRUE(waitUntil([&] { return preview.framesRendered() > 3 && preview.frameSize() == QSize(1280, 720); }, 20000));

    // A remote track before its first frame has nothing to capture.
    runTask(link->negotiate(link->camera()));
    auto remoteVideo = link->viewerRemote(MediaStreamTrack::Kind::Video);
    ASSERT_TRUE(remoteVideo);
    if (remoteVideo->frameSize().isEmpty()) {
        EXPECT_THROW(runTask(remoteVideo->captureFrame()), RtcError);
    }

    // Half size on the wire: the capture of the remote track has the received size.
    RtpSender* sender = nullptr;
    for (auto* s : link->camera().senders()) {
        if (s->track()->kind() == MediaStreamTrack::Kind::Video) sender = s;
    }
    RtpParameters p = sender->parameters();
    p.encodings[0].scaleResolutionDownBy = 2.0;
    runTask(sender->setParameters(p));
    ASSERT_TRUE(waitUntil([&] { return remoteVideo->frameSize() == QSize(640, 360); }, 30000));
    const QImage remoteImage = QImage::fromData(runTask(remoteVideo->captureFrame()), "PNG");
    EXPECT_EQ(remoteImage.size(), QSize(640, 360));

    // Audio tracks have no frames.
    EXPECT_THROW(runTask(local->audioTracks().first()->captureFrame()), RtcError);
}

// Received sound reaches the taps (recorder, level) whatever the playback device does. A device
// that stops taking samples held up the whole audio branch, and the jitter buffer in front of it
// kept every packet it could not hand on: a viewer grew by 2 MiB a minute while its picture
// stayed live.
TEST(ReceivedSoundTest, KeepsReachingTheTapsWhateverThePlaybackDeviceDoes) {
    struct Case {
        const char* what;
        const char* output;
    };
    const Case cases[] = {
        {"no playback", "none"},
        // A clock-synced sink whose next sample is due in an hour: a device that stopped.
        {"a playback device that stopped", "fakesink sync=true ts-offset=3600000000000"},
        // A sink that has to preroll before it plays, joining the running transport.
        {"a playback device that waits for its first sample", "fakesink sync=true async=true"},
    };
    constexpr long kSeconds = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MediaSettings settings = loopbackSettings();
        settings.audioOutput = QString::fromLatin1(c.output);
        auto engine = createMediaEngine(settings);
        auto local =
            runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, std::nullopt}));
        {
            LoopbackLink link(*engine);
            for (const auto& t : local->tracks()) link.camera().addTrack(t, {local->id()});
            runTask(link.negotiate(link.camera()));
            ASSERT_TRUE(waitUntil([&] { return link.viewerRemote(MediaStreamTrack::Kind::Audio) != nullptr; }, 20000));
            auto remoteAudio = link.viewerRemote(MediaStreamTrack::Kind::Audio);
            CountingPcm pcm;
            remoteAudio->addAudioSink(&pcm);
            EXPECT_TRUE(waitUntil([&] { return pcm.frames >= kSeconds * 48000; }, 30000))
                << "the taps got " << pcm.frames / 48000.0 << " s of sound";
            remoteAudio->removeAudioSink(&pcm);
            runTask(link.closeBoth());
        }
        local->dispose();
    }
}

}  // namespace
}  // namespace orvanta::rtc::test
