#include "desktop_stream_recorder.h"
#include "fake_webrtc.h"
#include "host_test_support.h"
#include "persistent_audio_tap_registry.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace orvanta {
namespace {

using test::LogCapture;
using test::pngFrame;
using test::probeFile;

class RecorderTest : public ::testing::Test {
protected:
    std::shared_ptr<DesktopStreamRecorder> makeRecorder() {
        return DesktopStreamRecorder::create(AudioTapEnvironment{&directory, &registry});
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    test::FakeDirectory directory;
    PersistentAudioTapRegistry registry;
};

TEST(Mp4VideoSettings, FollowThePictureAndTheFrameRate) {
    struct Case {
        int w, h;
        double fps;
        std::int64_t bitRate;
        int rate, keyInterval;
    };
    for (const Case& c : {Case{640, 480, 6, 1'200'000, 6, 12}, Case{1280, 720, 6, 2'764'800, 6, 12},
                          Case{1280, 720, 7.5, 2'764'800, 8, 16}, Case{320, 240, 1, 1'200'000, 1, 2}}) {
        const auto s = Mp4VideoSettings::forFrame(c.w, c.h, c.fps);
        EXPECT_EQ(s.averageBitRate, c.bitRate) << c.w << "x" << c.h;
        EXPECT_EQ(s.expectedFrameRate, c.rate) << c.fps;
        EXPECT_EQ(s.maxKeyFrameInterval, c.keyInterval) << c.fps;
    }
}

TEST_F(RecorderTest, WritesBaselineH264AtTheFirstFramesEvenSizeWithSyntheticStamps) {
    auto recorder = makeRecorder();
    const QString file = path("rec/sub/video.mp4");  // missing folders are created
    recorder->start(file, 6, QStringLiteral("v1"), std::nullopt, false);
    for (int n = 0; n < 30; ++n) ASSERT_EQ(recorder->appendPng(pngFrame(641, 481, n)), n + 1);
    const auto result = recorder->stopSync(10);
    ASSERT_TRUE(result.ok) << result.errorDescription.toStdString();
    EXPECT_EQ(result.frames, 30);
    EXPECT_FALSE(result.hasAudio);

    const auto probe = probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    const QJsonObject video = probe.stream("video");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_TRUE(QStringList({"Constrained Baseline", "Baseline"}).contains(video.value("profile").toString()))
        << video.value("profile").toString().toStdString();
    EXPECT_EQ(video.value("width").toInt(), 640);
    EXPECT_EQ(video.value("height").toInt(), 480);
    EXPECT_EQ(video.value("avg_frame_rate").toString(), "6/1");
    EXPECT_TRUE(probe.stream("audio").isEmpty()) << "no sound was asked for";

    const auto frames = probe.framesOf("video");
    ASSERT_EQ(frames.size(), 30);
    QList<int> keyFrames;
    for (int n = 0; n < frames.size(); ++n) {
        EXPECT_NEAR(frames[n].value("pts_time").toString().toDouble(), n / 6.0, 1e-3) << "frame " << n;
        if (frames[n].value("key_frame").toInt() == 1) keyFrames << n;
    }
    EXPECT_EQ(keyFrames, QList<int>({0, 12, 24})) << "a key frame every 2 × 6 frames";
}

TEST_F(RecorderTest, RecordsTheRemoteSoundAsMonoAacAt48k) {
    auto track = directory.addTrack("pc1", "a1", "audio");
    directory.addTrack("pc1", "v1", "video");
    auto recorder = makeRecorder();
    const QString file = path("av.mp4");
    recorder->start(file, 6, QStringLiteral("v1"), QStringLiteral("pc1"), true);
    EXPECT_TRUE(recorder->hasAudio()) << "the tap resolves the track at start";
    ASSERT_EQ(recorder->appendPng(pngFrame(320, 240, 0)), 1);

    // One second of stereo 44.1 kHz sound in 10 ms buffers, from the media thread.
    std::thread media([&] {
        for (int i = 0; i < 100; ++i) track->deliverStereoInt16(441, 44100, 8000, 4000);
    });
    media.join();
    for (int n = 1; n < 12; ++n) recorder->appendPng(pngFrame(320, 240, n));
    const auto result = recorder->stopSync(10);
    ASSERT_TRUE(result.ok) << result.errorDescription.toStdString();
    EXPECT_EQ(result.frames, 12);
    EXPECT_TRUE(result.hasAudio);

    const auto probe = probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    const QJsonObject audio = probe.stream("audio");
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("channels").toInt(), 1);
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_NEAR(audio.value("duration").toString().toDouble(), 1.0, 0.03);
    const auto audioFrames = probe.framesOf("audio");
    ASSERT_FALSE(audioFrames.isEmpty());
    EXPECT_NEAR(audioFrames.first().value("pts_time").toString().toDouble(), 0.0, 1e-3)
        << "the sound's time line starts with the first frame";
    EXPECT_EQ(track->rendererCount(), 1u) << "the renderer stays on the track after the stop";
}

TEST_F(RecorderTest, FrameRateIsLimitedToOneToThirty) {
    struct Case {
        double fps;
        const char* rate;
        double period;
    };
    int index = 0;
    for (const Case& c : {Case{0.5, "1/1", 1.0}, Case{60, "30/1", 1.0 / 30}, Case{std::nan(""), "1/1", 1.0}}) {
        auto recorder = makeRecorder();
        const QString file = path(QStringLiteral("fps_%1.mp4").arg(index++));
        recorder->start(file, c.fps, std::nullopt, std::nullopt, true);
        for (int n = 0; n < 3; ++n) recorder->appendPng(pngFrame(64, 48, n));
        ASSERT_TRUE(recorder->stopSync(10).ok);
        const auto probe = probeFile(file);
        EXPECT_EQ(probe.stream("video").value("avg_frame_rate").toString(), c.rate) << c.fps;
        const auto frames = probe.framesOf("video");
        ASSERT_EQ(frames.size(), 3);
        EXPECT_NEAR(frames[2].value("pts_time").toString().toDouble(), 2 * c.period, 1e-3) << c.fps;
    }
}

TEST_F(RecorderTest, AStopWithoutFramesRemovesTheFileAndSaysSo) {
    auto recorder = makeRecorder();
    EXPECT_TRUE(recorder->stopSync(1).ok) << "nothing was ever started: success with 0 frames";

    const QString file = path("empty.mp4");
    recorder->start(file, 8, QStringLiteral("v1"), std::nullopt, true);
    for (int i = 0; i < 2; ++i) {
        const auto result = recorder->stopSync(5);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorKind, RecorderError::noFrames);
        EXPECT_EQ(result.errorDescription, "No video frames were captured");
        EXPECT_EQ(result.frames, 0);
    }
    EXPECT_FALSE(QFile::exists(file));
    try {
        recorder->appendPng(pngFrame(64, 48, 0));
        ADD_FAILURE() << "a frame after the stop was accepted";
    } catch (const RecorderFailure& e) {
        EXPECT_EQ(e.description(), "Recorder not started");
    }
}

TEST_F(RecorderTest, UnusableFramesAreSkippedWithoutFailing) {
    LogCapture log;
    auto recorder = makeRecorder();
    try {
        recorder->appendPng(pngFrame(64, 48, 0));
        ADD_FAILURE() << "a frame before any start was accepted";
    } catch (const RecorderFailure& e) {
        EXPECT_EQ(e.kind(), RecorderError::notStarted);
    }
    recorder->start(path("skips.mp4"), 8, std::nullopt, std::nullopt, false);
    EXPECT_EQ(recorder->appendPng(QByteArray("\x89PNG\r\n", 6)), 0);
    EXPECT_EQ(recorder->appendPng(QByteArray(100, 'x')), 0);
    EXPECT_EQ(recorder->appendPng(pngFrame(1, 1, 0)), 0);
    EXPECT_EQ(recorder->appendPng(pngFrame(64, 48, 0)), 1);
    EXPECT_TRUE(log.contains("[DesktopRecorder] append skipped: tiny payload 6"));
    EXPECT_TRUE(log.contains("[DesktopRecorder] append skipped: PNG decode failed (100 bytes)"));
    EXPECT_TRUE(log.contains("[DesktopRecorder] append skipped: bad size 1x1"));
    EXPECT_TRUE(recorder->stopSync(10).ok);
}

TEST_F(RecorderTest, LaterFramesOfAnotherSizeAreScaledIntoTheFirstSize) {
    auto recorder = makeRecorder();
    const QString file = path("sizes.mp4");
    recorder->start(file, 8, std::nullopt, std::nullopt, false);
    recorder->appendPng(pngFrame(320, 240, 0));
    recorder->appendPng(pngFrame(640, 480, 1));
    recorder->appendPng(pngFrame(161, 121, 2, true));
    ASSERT_EQ(recorder->stopSync(10).frames, 3);
    const auto probe = probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    const auto frames = probe.framesOf("video");
    ASSERT_EQ(frames.size(), 3);
    for (const auto& f : frames) {
        EXPECT_EQ(f.value("width").toInt(), 320);
        EXPECT_EQ(f.value("height").toInt(), 240);
    }
}

TEST_F(RecorderTest, ConcurrentStopsGiveTheFirstStopsResult) {
    auto recorder = makeRecorder();
    const QString file = path("twice.mp4");
    recorder->start(file, 8, std::nullopt, std::nullopt, false);
    for (int n = 0; n < 5; ++n) recorder->appendPng(pngFrame(64, 48, n));
    DesktopStreamRecorder::StopResult a, b;
    std::thread first([&] { a = recorder->stopSync(10); });
    std::thread second([&] { b = recorder->stopSync(10); });
    first.join();
    second.join();
    EXPECT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.frames, 5);
    EXPECT_EQ(b.frames, 5);
    EXPECT_TRUE(probeFile(file).playable());
}

TEST_F(RecorderTest, AStartEndsTheFileInProgressWithoutKeepingIt) {
    auto recorder = makeRecorder();
    const QString first = path("first.mp4");
    const QString second = path("second.mp4");
    recorder->start(first, 8, std::nullopt, std::nullopt, false);
    for (int n = 0; n < 3; ++n) recorder->appendPng(pngFrame(64, 48, n));
    recorder->start(second, 8, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(recorder->appendPng(pngFrame(64, 48, 0)), 1) << "the count starts again";
    EXPECT_EQ(recorder->stopSync(10).frames, 1);
}

TEST_F(RecorderTest, AFolderThatCannotBeCreatedFailsTheStart) {
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto recorder = makeRecorder();
    EXPECT_THROW(recorder->start(path("blocker/x.mp4"), 8, std::nullopt, std::nullopt, false), RecorderFailure);
    EXPECT_EQ(recorder->phase(), DesktopStreamRecorder::Phase::idle);
    EXPECT_TRUE(recorder->stopSync(1).ok);
}

}  // namespace
}  // namespace orvanta
