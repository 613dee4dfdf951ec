/*
 * Follows sound from a WebRTC track to the callback that receives it, with fakes in place of
 * WebRTC. A tap looks up its audio track when it starts, takes the renderer that the registry
 * keeps for that track, and passes delivered buffers on as interleaved samples. The renderer
 * belongs to the registry and not to the tap, so it stays on its track after a stop and after the
 * tap is gone. Two tests add a second thread to pin down how long a stop waits for a running
 * callback.
 */
#include "desktop_webrtc_audio_renderer.h"
#include "desktop_webrtc_audio_tap.h"
#include "fake_webrtc.h"
#include "host_test_support.h"
#include "persistent_audio_tap_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace orvanta {
namespace {

using test::FakeDirectory;
using test::kAudio;
using test::kVideo;
using test::LogCapture;

class AudioTapTest : public ::testing::Test {
protected:
    AudioTapEnvironment env() { return AudioTapEnvironment{&directory, &registry}; }
    std::shared_ptr<DesktopWebRtcAudioTap> tap(const QString& video, std::optional<QString> pc = std::nullopt) {
        return DesktopWebRtcAudioTap::create(env(), video, std::move(pc));
    }
    QString resolvedId(const QString& video, std::optional<QString> pc = std::nullopt) {
        auto track = tap(video, std::move(pc))->resolveAudioTrack();
        return track ? track->trackId() : QStringLiteral("<none>");
    }

    FakeDirectory directory;
    PersistentAudioTapRegistry registry;
};

TEST_F(AudioTapTest, ResolvesTheAudioTrackOfThePeerConnection) {
    directory.addTrack("pcA", "videoA", kVideo);
    directory.addTrack("pcB", "videoB", kVideo);
    directory.addTrack("pcB", "audioB", kAudio);
    directory.addTrack("pcC", "audioC", kAudio);

    EXPECT_EQ(resolvedId(""), "<none>") << "an empty video id never resolves";
    EXPECT_EQ(resolvedId("", QStringLiteral("pcB")), "<none>");
    EXPECT_EQ(resolvedId("videoB"), "audioB") << "without a peer connection: the first audio receiver";
    EXPECT_EQ(resolvedId("videoB", QStringLiteral("")), "audioB");
    // videoB itself sits in pcB, yet audioC is expected: the named connection decides, not the one
    // that carries the video.
    EXPECT_EQ(resolvedId("videoB", QStringLiteral("pcC")), "audioC") << "with one: only that connection";
    // pcA holds a video track only. The result is nothing rather than audioB, because a named
    // connection rules out the search across the others; an unknown name such as pcX ends the same
    // way.
    EXPECT_EQ(resolvedId("videoA", QStringLiteral("pcA")), "<none>");
    EXPECT_EQ(resolvedId("videoA", QStringLiteral("pcX")), "<none>");

    // The layer's own lookup wins when it names an audio track; a non-audio answer falls back.
    directory.audioForVideo = {{"videoX", "audioC"}, {"videoY", "videoA"}};
    EXPECT_EQ(resolvedId("videoX"), "audioC");
    // The lookup answers videoA, a video track, so the search for the first audio receiver runs
    // instead and finds audioB, which was added before audioC.
    EXPECT_EQ(resolvedId("videoY"), "audioB");

    EXPECT_EQ(DesktopWebRtcAudioTap::create(AudioTapEnvironment{nullptr, &registry}, "videoB", std::nullopt)
                  ->resolveAudioTrack(),
              nullptr)
        << "without a WebRTC layer nothing resolves";
}

TEST_F(AudioTapTest, DeliversInterleavedSampleBuffersWhileStarted) {
    auto track = directory.addTrack("pc", "audio1", kAudio);
    auto t = tap("video1");
    std::vector<AudioSampleBuffer> received;
    t->setSampleCallback([&](const AudioSampleBuffer& b) { received.push_back(b); });
    t->start();
    ASSERT_TRUE(t->isStarted());

    track->deliverStereoInt16(480, 48000, 100, -100);
    ASSERT_EQ(received.size(), 1u);
    // A sample here is one frame across both channels: 480, not 960. Each frame takes 2 channels
    // of 2 bytes, hence the 4 bytes below.
    EXPECT_EQ(received[0].sampleCount, 480);
    EXPECT_EQ(received[0].format.bytesPerFrame, 4u);
    EXPECT_EQ(received[0].format.bitsPerChannel, 16u);
    EXPECT_EQ(received[0].format.channelsPerFrame, 2u);
    const auto* s = reinterpret_cast<const std::int16_t*>(received[0].data.data());
    EXPECT_EQ(s[0], 100);
    EXPECT_EQ(s[1], -100);

    // One float channel with neither rate nor channel count set. The buffer holds a bare pointer
    // to these values, so the vector has to live until the delivery is over.
    std::vector<float> left(4, 0.25f);
    PcmBuffer floatBuffer;
    floatBuffer.frameLength = 4;
    floatBuffer.sampleRate = 0;
    floatBuffer.channelCount = 0;
    floatBuffer.commonFormat = PcmCommonFormat::float32;
    floatBuffer.floatChannelData = {left.data()};
    track->deliver(floatBuffer);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[1].format.isFloat);
    EXPECT_EQ(received[1].format.sampleRate, 48000) << "a buffer without a rate counts as 48 kHz";
    EXPECT_EQ(received[1].format.channelsPerFrame, 1u);

    t->stop();
    track->deliverStereoInt16(480, 48000, 1, 1);
    EXPECT_EQ(received.size(), 2u) << "nothing arrives after stop";
    EXPECT_EQ(track->rendererCount(), 1u) << "the renderer stays on its track";
}

TEST_F(AudioTapTest, ABufferWithoutSamplesIsDroppedWithALogLine) {
    LogCapture log;
    auto track = directory.addTrack("pc", "audio1", kAudio);
    auto t = tap("video1");
    int calls = 0;
    t->setSampleCallback([&](const AudioSampleBuffer&) { ++calls; });
    t->start();
    PcmBuffer empty;
    empty.frameLength = 0;
    track->deliver(empty);
    // Claims ten frames but has no channel pointers, so a check of the length alone would let it
    // through.
    PcmBuffer noData;
    noData.frameLength = 10;
    noData.commonFormat = PcmCommonFormat::int16;
    track->deliver(noData);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.lines().filter("renderPCMBuffer: CMSampleBuffer create failed").size(), 2);
}

TEST_F(AudioTapTest, ASecondRecordingOfTheSameTrackReusesItsRenderer) {
    LogCapture log;
    auto track = directory.addTrack("pc", "audio1", kAudio);
    {
        auto first = tap("video1");
        first->start();
    }  // released: stopped
    auto second = tap("video1");
    second->start();
    EXPECT_TRUE(second->isStarted());
    EXPECT_EQ(track->rendererCount(), 1u);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(log.lines().filter("addRenderer persistent tap").size(), 1);
    EXPECT_FALSE(log.contains("re-bound"));

    // The peer connection is rebuilt: same id, new track object.
    auto rebuilt = std::make_shared<test::FakeTrack>("audio1", kAudio);
    // The id still matches, but the connection now holds another object. The renderer has to move
    // across: 0 are left on the old track and 1 is on the new.
    directory.replaceTrack("pc", rebuilt);
    auto third = tap("video1");
    third->start();
    EXPECT_TRUE(log.contains("re-bound persistent tap track=audio1"));
    EXPECT_EQ(track->rendererCount(), 0u);
    EXPECT_EQ(rebuilt->rendererCount(), 1u);
}

TEST_F(AudioTapTest, ATapThatFoundNoTrackStaysStopped) {
    auto t = tap("video1");
    t->start();
    EXPECT_FALSE(t->isStarted());
    directory.addTrack("pc", "audio1", kAudio);
    // The first start's failure sticks to this tap: it does not try again, although the track is
    // now there. hasAudioTrack makes a fresh lookup and so disagrees with isStarted.
    t->start();
    EXPECT_FALSE(t->isStarted());
    EXPECT_TRUE(t->hasAudioTrack()) << "the probe itself resolves anew";
}

TEST_F(AudioTapTest, ARendererWithoutCallbackOnlyCountsAndLogsSparsely) {
    LogCapture log;
    DesktopWebRtcAudioRenderer renderer;
    std::vector<std::int16_t> mono(480, 5);
    PcmBuffer b;
    b.frameLength = 480;
    b.sampleRate = 48000;
    b.channelCount = 1;
    b.int16ChannelData = {mono.data()};
    for (int i = 0; i < 250; ++i) renderer.renderPcmBuffer(&b);
    EXPECT_EQ(renderer.renderCount(), 250);
    EXPECT_EQ(log.lines().filter("renderPCMBuffer #").size(), 3);  // #1, #100, #200
    EXPECT_TRUE(log.contains("renderPCMBuffer #100 frames=480 rate=48000 ch=1"));
}

TEST_F(AudioTapTest, StopWaitsForACallbackInFlight) {
    auto track = directory.addTrack("pc", "audio1", kAudio);
    auto t = tap("video1");
    // The registry keeps one renderer per track, so this is the one that start will use, and the
    // callback can watch on it how far stop has got.
    auto renderer = registry.persistentTapForAudioTrack(track)->renderer;
    std::atomic<bool> callbackFinished{false};
    std::latch entered(1);
    t->setSampleCallback([&](const AudioSampleBuffer&) {
        entered.count_down();
        // Hold the call until stop has silenced the renderer, i.e. stop is under way.
        while (renderer->hasSampleCallback()) std::this_thread::yield();
        callbackFinished = true;
    });
    t->start();
    std::thread media([&] { track->deliverStereoInt16(480, 48000, 1, 1); });
    // Without this wait stop could come first, and no callback would be in flight to wait for.
    entered.wait();
    t->stop();
    // Checked before the join: after it the flag would be true no matter what stop had done.
    EXPECT_TRUE(callbackFinished.load()) << "stop returned while the callback was still running";
    media.join();
}

TEST_F(AudioTapTest, TheWaitForCallbacksIsBounded) {
    DesktopWebRtcAudioRenderer renderer;
    std::latch entered(1);
    std::latch release(1);
    renderer.setSampleCallback([&](const AudioSampleBuffer&) {
        entered.count_down();
        release.wait();
    });
    std::vector<std::int16_t> mono(10, 1);
    PcmBuffer b;
    b.frameLength = 10;
    b.channelCount = 1;
    b.int16ChannelData = {mono.data()};
    std::thread media([&] { renderer.renderPcmBuffer(&b); });
    entered.wait();
    // Only this thread opens the latch, and only after this call. A wait without a limit would
    // therefore never return.
    renderer.waitForInflightCallbacksWithTimeoutMs(20);
    EXPECT_EQ(renderer.inflightCallbacks(), 1) << "gave up after its time";
    release.count_down();
    media.join();
    EXPECT_EQ(renderer.inflightCallbacks(), 0);
}

TEST_F(AudioTapTest, ReleasingAllDetachesEveryRenderer) {
    LogCapture log;
    registry.releaseAllPersistentSinks();
    EXPECT_TRUE(log.contains("[DesktopAudioTap] released 0 persistent renderer(s)"));

    auto a = directory.addTrack("pc1", "audio1", kAudio);
    auto b = directory.addTrack("pc2", "audio2", kAudio);
    // The tap is a temporary and is gone at the end of the statement. Its renderer stays attached,
    // which is why the sum below is 2.
    tap("v1", QStringLiteral("pc1"))->start();
    tap("v2", QStringLiteral("pc2"))->start();
    ASSERT_EQ(a->rendererCount() + b->rendererCount(), 2u);
    registry.releaseAllPersistentSinks();
    EXPECT_EQ(a->rendererCount() + b->rendererCount(), 0u);
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_TRUE(log.contains("[DesktopAudioTap] released 2 persistent renderer(s)"));
}

}  // namespace
}  // namespace orvanta
