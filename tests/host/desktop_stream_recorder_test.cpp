/*
 * Records real MP4 files through DesktopStreamRecorder and reads them back with probeFile, so the
 * checks fall on the stamps, sizes, codecs and files that end up on the disk. In the tests that
 * record, PNG pictures go in through appendPng, sound comes from a fake track found through the
 * directory, and stopSync finishes the file and gives the result. Time comes from a clock the test
 * controls, and RecorderOptions can make a chosen library call fail or run a hook. The kill tests
 * record in a forked child, because a recording that is never finished cannot be staged inside the
 * test program.
 */
#include "desktop_stream_recorder.h"
#include "fake_webrtc.h"
#include "host_test_support.h"
#include "persistent_audio_tap_registry.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <semaphore>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace orvanta {
namespace {

using test::kAudio;
using test::kVideo;
using test::LogCapture;
using test::pngFrame;
using test::probeFile;

using namespace std::chrono_literals;

// Holds what the recorder points to. makeRecorder hands out raw pointers to the directory and the
// registry, so both must outlive the recorder; the tests keep the recorder in a local, which goes
// before the fixture's members do.
class RecorderTest : public ::testing::Test {
protected:
    // Unless a test brings its own, the recorder's clock stands still until the test moves it.
    std::shared_ptr<DesktopStreamRecorder> makeRecorder(RecorderOptions options = {}) {
        // An empty function counts as "brought none", so tests that pass RecorderOptions with
        // nullptr for the clock, to set only the writer's behaviour, still get the standing one.
        // The lambda reads this fixture's elapsed time at each call, so a move of the clock shows
        // at once in a recorder already running.
        if (!options.now) options.now = [this] { return std::chrono::steady_clock::time_point{} + elapsed.load(); };
        return DesktopStreamRecorder::create(AudioTapEnvironment{&directory, &registry}, std::move(options));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    std::int64_t recordAndKill(const QString& file, int fps, std::int64_t killAfterFrames);

    // Atomic because a test's media thread may move the clock while the recorder reads it from
    // elsewhere. The tests advance it with a separate load and store, which is right only with one
    // writer at a time.
    std::atomic<std::chrono::steady_clock::duration> elapsed{std::chrono::steady_clock::duration::zero()};

    // Deleted with its contents when the fixture goes; gtest builds a fixture for each test, so
    // every test starts with an empty folder.
    QTemporaryDir dir;
    test::FakeDirectory directory;
    PersistentAudioTapRegistry registry;
};

// The expected rates fit three bits per pixel with a floor of 1,200,000: 1280 × 720 × 3 =
// 2,764,800, while 640 × 480 × 3 = 921,600 is raised to the floor. The key interval is twice the
// rounded rate, not the rounded double: 7.5 becomes 8 and gives 16, where 2 × 7.5 would give 15.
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

// The clock stands still, so all 30 pictures arrive at time zero and each one takes the next free
// slot; that is what makes the stamps exactly n / 6. The odd 641x481 goes down to 640x480, since
// 4:2:0 video needs even sides.
TEST_F(RecorderTest, WritesBaselineH264AtTheFirstFramesEvenSizeWithSyntheticStamps) {
    auto recorder = makeRecorder();
    const QString file = path("rec/sub/video.mp4");  // missing folders are created
    recorder->start(file, 6, QStringLiteral("v1"), std::nullopt, false);
    // appendPng gives the number of pictures taken so far, this one included, so the first returns
    // 1.
    for (int n = 0; n < 30; ++n) ASSERT_EQ(recorder->appendPng(pngFrame(641, 481, n)), n + 1);
    // The argument is the longest wait in seconds, not a length of recording.
    const auto result = recorder->stopSync(10);
    ASSERT_TRUE(result.ok) << result.errorDescription.toStdString();
    EXPECT_EQ(result.frames, 30);
    EXPECT_FALSE(result.hasAudio);

    const auto probe = probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    const QJsonObject video = probe.stream("video");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    // Both names are accepted because they differ only in a constraint flag of the stream, and
    // either plays on a baseline decoder.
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
    // The last picture starts at 29 / 6 = 4.83 s and lasts one period of 1 / 6 s, which makes 5.0
    // s.
    EXPECT_NEAR(probe.duration(), 5.0, 0.2);

    // A player seeking to 3 s lands on the key frame before it, not at the start.
    const auto seeked = probeFile(file, {"-select_streams", "v", "-read_intervals", "3%+#1"}).framesOf("video");
    ASSERT_EQ(seeked.size(), 1);
    // Key frame 12 lies at 12 / 6 = 2.0 s and the next one, 24, at 4.0 s, so 2.0 s is the nearest
    // one not after 3 s.
    EXPECT_NEAR(seeked.first().value("pts_time").toString().toDouble(), 2.0, 1e-3);
}

// Feeds sound in another format than the file's, so both the mixing down to one channel and the
// change from 44.1 to 48 kHz are covered.
TEST_F(RecorderTest, RecordsTheRemoteSoundAsMonoAacAt48k) {
    auto track = directory.addTrack("pc1", "a1", kAudio);
    directory.addTrack("pc1", "v1", kVideo);
    auto recorder = makeRecorder();
    const QString file = path("av.mp4");
    recorder->start(file, 6, QStringLiteral("v1"), QStringLiteral("pc1"), true);
    EXPECT_TRUE(recorder->hasAudio()) << "the tap resolves the track at start";
    // The first picture must come before the sound: it sets the zero of the time line that the
    // sound is placed on.
    ASSERT_EQ(recorder->appendPng(pngFrame(320, 240, 0)), 1);

    // One second of stereo 44.1 kHz sound in 10 ms buffers, from the media thread, as time goes by.
    std::thread media([&] {
        for (int i = 0; i < 100; ++i) {
            // The clock moves before each buffer is delivered. If it stood still, the second of
            // sound would run far ahead of the picture and most of what lies beyond half a second
            // would be left out as a backlog, as the next test shows.
            elapsed = elapsed.load() + 10ms;
            track->deliverStereoInt16(441, 44100, 8000, 4000);
        }
    });
    media.join();
    // With the clock at 1 s, the first of these pictures belongs at 1.0 s, slot 6, and the others
    // follow in the slots after it.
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
    // 100 buffers of 441 samples at 44,100 Hz make 1.0 s. The margin covers a little more than one
    // AAC frame, 1024 / 48,000 = 21 ms, because the encoder works in whole frames.
    EXPECT_NEAR(audio.value("duration").toString().toDouble(), 1.0, 0.03);
    const auto audioFrames = probe.framesOf("audio");
    ASSERT_FALSE(audioFrames.isEmpty());
    EXPECT_NEAR(audioFrames.first().value("pts_time").toString().toDouble(), 0.0, 1e-3)
        << "the sound's time line starts with the first frame";
    EXPECT_EQ(track->rendererCount(), 1u) << "the renderer stays on the track after the stop";
}

// A busy machine hands frames over late or in bursts, and the stack may let a backlog of sound
// through at once: the picture keeps to the time it arrived at, and the sound keeps to the picture.
TEST_F(RecorderTest, LateFramesKeepTheirTimeAndABacklogOfSoundIsLeftOut) {
    auto track = directory.addTrack("pc1", "a1", kAudio);
    directory.addTrack("pc1", "v1", kVideo);
    auto recorder = makeRecorder();
    const QString file = path("late.mp4");
    recorder->start(file, 4, QStringLiteral("v1"), QStringLiteral("pc1"), true);
    // Sets the clock to an absolute time and then hands over a picture, so the arrival time the
    // recorder sees is exactly `at`.
    const auto frameAt = [&](std::chrono::milliseconds at, int n) {
        elapsed = at;
        recorder->appendPng(pngFrame(320, 240, n));
    };
    // Each buffer is 480 / 48,000 = 10 ms, so sound(100) is one second. The clock does not move
    // while the buffers go in, which is what makes them a backlog.
    const auto sound = [&](int buffers) {
        for (int i = 0; i < buffers; ++i) track->deliverStereoInt16(480, 48000, 8000, 4000);
    };
    // The sound is handed to the recorder's worker; the frame after it waits for that worker, so
    // each batch of sound sees the clock of the frames around it.
    frameAt(0ms, 0);
    // With the picture at 0 s, only the first 0.5 s of this second is kept.
    sound(100);          // a whole second at once, at the start
    frameAt(0ms, 1);     // early: the next slot
    frameAt(2000ms, 2);  // late: the slot of its time, the frame before held till then
    frameAt(2000ms, 3);  // a burst: the slots after it
    // The 0.5 s already kept and these 2.5 s would reach 3.0 s, but the clock is at 2 s, so the
    // sound ends at 2.5 s.
    sound(250);          // 2.5 s more, of which what lies beyond 2.5 s is a backlog
    frameAt(2000ms, 4);
    frameAt(2000ms, 5);
    const auto result = recorder->stopSync(10);
    ASSERT_TRUE(result.ok) << result.errorDescription.toStdString();

    const auto probe = probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    // (Within the sound encoder's delay of 21 ms, which the file's stamps carry.)
    const auto frames = probe.framesOf("video");
    // At 4 pictures a second a slot is 0.25 s. The third picture arrives at 2.0 s and takes slot
    // 2.0 × 4 = 8, leaving slots 2 to 7 empty; the three after it arrive at the same time and take
    // 9, 10 and 11.
    const QList<double> slots{0.0, 0.25, 2.0, 2.25, 2.5, 2.75};
    ASSERT_EQ(frames.size(), slots.size());
    for (int n = 0; n < frames.size(); ++n)
        EXPECT_NEAR(frames[n].value("pts_time").toString().toDouble(), slots[n], 0.025) << "frame " << n;
    // Up to 0.5 s ahead of the picture at the start, then up to 0.5 s ahead of 2 s: 2.5 s in all.
    EXPECT_NEAR(probe.stream("audio").value("duration").toString().toDouble(), 2.5, 0.05);
}

// Covers both ends of the range and a rate that is not a number. NaN compares false with
// everything, so a plain clamp would let it through; here it has to come out as 1.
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
        // Sound is wanted but no connection is named, which must not keep the picture from being
        // recorded.
        recorder->start(file, c.fps, std::nullopt, std::nullopt, true);
        for (int n = 0; n < 3; ++n) recorder->appendPng(pngFrame(64, 48, n));
        ASSERT_TRUE(recorder->stopSync(10).ok);
        const auto probe = probeFile(file);
        EXPECT_EQ(probe.stream("video").value("avg_frame_rate").toString(), c.rate) << c.fps;
        const auto frames = probe.framesOf("video");
        ASSERT_EQ(frames.size(), 3);
        // The third picture sits two periods after the first: 2.0 s at the lower limit and 2 / 30
        // = 0.067 s at the upper one.
        EXPECT_NEAR(frames[2].value("pts_time").toString().toDouble(), 2 * c.period, 1e-3) << c.fps;
    }
}

// Tells two empty stops apart: a recorder that was never started has nothing to report and
// succeeds, while one that was started and got no picture fails and leaves no file.
TEST_F(RecorderTest, AStopWithoutFramesRemovesTheFileAndSaysSo) {
    auto recorder = makeRecorder();
    EXPECT_TRUE(recorder->stopSync(1).ok) << "nothing was ever started: success with 0 frames";

    const QString file = path("empty.mp4");
    recorder->start(file, 8, QStringLiteral("v1"), std::nullopt, true);
    // The second round checks that the outcome is kept: a repeated stop must give the same
    // failure, not the success of a recorder that was never started.
    for (int i = 0; i < 2; ++i) {
        const auto result = recorder->stopSync(5);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorKind, RecorderError::noFrames);
        EXPECT_EQ(result.errorDescription, "No video frames were captured");
        EXPECT_EQ(result.frames, 0);
    }
    EXPECT_FALSE(QFile::exists(file));
    // Written as try and catch rather than EXPECT_THROW because the text of the failure is checked
    // too; ADD_FAILURE marks the case where nothing was thrown.
    try {
        recorder->appendPng(pngFrame(64, 48, 0));
        ADD_FAILURE() << "a frame after the stop was accepted";
    } catch (const RecorderFailure& e) {
        EXPECT_EQ(e.description(), "Recorder not started");
    }
}

// Separates two kinds of refusal. A picture with no recording in progress throws, while a bad
// picture during one is logged and skipped, and appendPng returns the unchanged count.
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
    // Three payloads, each stopped at a later check: 6 bytes are too few to be tried at all, 100
    // bytes reach the decoder and fail there, and the 1x1 picture decodes but has no even size to
    // encode, since rounding down would leave 0x0.
    EXPECT_EQ(recorder->appendPng(QByteArray("\x89PNG\r\n", 6)), 0);
    EXPECT_EQ(recorder->appendPng(QByteArray(100, 'x')), 0);
    EXPECT_EQ(recorder->appendPng(pngFrame(1, 1, 0)), 0);
    // The skipped payloads used up no number: the first good picture counts as 1.
    EXPECT_EQ(recorder->appendPng(pngFrame(64, 48, 0)), 1);
    EXPECT_TRUE(log.contains("[DesktopRecorder] append skipped: tiny payload 6"));
    EXPECT_TRUE(log.contains("[DesktopRecorder] append skipped: PNG decode failed (100 bytes)"));
    EXPECT_TRUE(log.contains("[DesktopRecorder] append skipped: bad size 1x1"));
    EXPECT_TRUE(recorder->stopSync(10).ok);
}

// The size of the file is fixed by its first picture. A larger picture and a smaller one with odd
// sides follow, and neither may change the size or be dropped.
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

// Whichever thread gets in first does the work; the other has to come back with the same result,
// not with an empty one of its own. The order is left open on purpose, so the checks treat both
// alike.
TEST_F(RecorderTest, ConcurrentStopsGiveTheFirstStopsResult) {
    auto recorder = makeRecorder();
    const QString file = path("twice.mp4");
    recorder->start(file, 8, std::nullopt, std::nullopt, false);
    for (int n = 0; n < 5; ++n) recorder->appendPng(pngFrame(64, 48, n));
    // Each thread writes only its own result, and both are read after the joins, so they need no
    // lock.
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

// Starting again during a recording gives up the one in progress: its 3 pictures, 0.375 s at 8 a
// second, go with its file.
TEST_F(RecorderTest, AStartEndsTheFileInProgressWithoutKeepingIt) {
    auto recorder = makeRecorder();
    const QString first = path("first.mp4");
    const QString second = path("second.mp4");
    recorder->start(first, 8, std::nullopt, std::nullopt, false);
    for (int n = 0; n < 3; ++n) recorder->appendPng(pngFrame(64, 48, n));
    recorder->start(second, 8, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(recorder->appendPng(pngFrame(64, 48, 0)), 1) << "the count starts again";
    // A count carried over from the first recording would give 4 here.
    EXPECT_EQ(recorder->stopSync(10).frames, 1);
}

// A plain file stands where the folder would have to be. Unlike a folder without write permission,
// this also stops a test run as root.
TEST_F(RecorderTest, AFolderThatCannotBeCreatedFailsTheStart) {
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto recorder = makeRecorder();
    EXPECT_THROW(recorder->start(path("blocker/x.mp4"), 8, std::nullopt, std::nullopt, false), RecorderFailure);
    // A start that failed must leave the recorder as if it had not been called: idle, and with a
    // stop that succeeds because nothing is in progress.
    EXPECT_EQ(recorder->phase(), DesktopStreamRecorder::Phase::idle);
    EXPECT_TRUE(recorder->stopSync(1).ok);
}

// The steady clock, moved on by hand: a stalled disk is time that passes while the writer waits.
struct ShiftedClock {
    // Atomic, as the hook that moves it may run on another thread than the one reading the clock.
    std::atomic<std::chrono::steady_clock::duration> shift{std::chrono::steady_clock::duration::zero()};
    std::function<std::chrono::steady_clock::time_point()> source() {
        // The function keeps a pointer to this object, so the ShiftedClock must outlive each
        // recorder that uses it; the test below declares the clock before the recorder for that
        // reason.
        return [this] { return std::chrono::steady_clock::now() + shift.load(); };
    }
};

// Reaches the time limit in two ways: a limit of zero, and a limit of 8 s that is passed because
// the clock jumps 10 s while the index is written. Neither way makes the test wait for real.
TEST_F(RecorderTest, AFinishThatRunsOutOfTimeKeepsItsFileAndLeavesNothingRunning) {
    struct Case {
        const char* name;
        double timeoutSeconds;
        bool diskStallsAtTheIndex;  // ten seconds pass while the index is written
    };
    for (const Case& c : {Case{"no time at all", 0, false}, Case{"disk stalls at the index", 8, true}}) {
        SCOPED_TRACE(c.name);
        ShiftedClock clock;
        std::atomic<bool> stalled{false};
        RecorderOptions options{clock.source(), {}};
        if (c.diskStallsAtTheIndex) {
            // The fields are the call, which occurrence of it, the error code and a hook. A code
            // of 0 lets the call itself go through, so the failure that follows comes from the
            // time limit alone. The flag lets the clock jump only once, because the same recorder
            // makes a second recording that has to finish in time.
            options.writerFaults = {Mp4Call::writeTrailer, 1, 0, [&] {
                                        if (!stalled.exchange(true)) clock.shift = clock.shift.load() + 10s;
                                    }};
        }
        auto recorder = makeRecorder(options);
        // Counted after the recorder exists, so threads it already runs are part of the base and
        // only those added by the recording have to be gone later.
        const auto threadsBefore = test::threadCount();
        const QString file = path(QStringLiteral("late_%1.mp4").arg(c.diskStallsAtTheIndex));
        LogCapture log;
        recorder->start(file, 8, std::nullopt, std::nullopt, false);
        // 12 pictures at 8 a second are 1.5 s, so a whole second is already on the disk and there
        // is something to keep.
        for (int n = 0; n < 12; ++n) ASSERT_EQ(recorder->appendPng(pngFrame(64, 48, n)), n + 1);

        const auto result = recorder->stopSync(c.timeoutSeconds);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorKind, RecorderError::encodeFailed);
        EXPECT_EQ(result.errorDescription, "Video encode failed");
        // A failed stop reports 0 pictures even though 12 were taken.
        EXPECT_EQ(result.frames, 0);
        EXPECT_TRUE(log.contains("[DesktopRecorder] stop: finishWriting timed out"));
        EXPECT_FALSE(log.contains("[DesktopRecorder] stop OK"));
        EXPECT_EQ(c.diskStallsAtTheIndex, stalled.load()) << "the stall happened while the index was written";
        // Nothing of the stopped recording runs on (the encoders' threads included), so nothing can
        // write the file after the failure was reported; what reached the disk is kept.
        EXPECT_LE(test::threadCount(), threadsBefore);
        EXPECT_TRUE(QFile::exists(file)) << "a finish that ran out of time does not delete the recording";
        EXPECT_EQ(recorder->phase(), DesktopStreamRecorder::Phase::idle);
        EXPECT_EQ(recorder->stopSync(10).errorKind, RecorderError::encodeFailed) << "a second stop gives the same";

        // The recorder takes the next recording at the same place, and finishes it; the late file
        // stays, so the new one takes the next name.
        recorder->start(file, 8, std::nullopt, std::nullopt, false);
        for (int n = 0; n < 4; ++n) recorder->appendPng(pngFrame(64, 48, n));
        const auto next = recorder->stopSync(10);
        ASSERT_TRUE(next.ok) << next.errorDescription.toStdString();
        EXPECT_EQ(next.frames, 4);
        EXPECT_EQ(next.path, path(QStringLiteral("late_%1-2.mp4").arg(c.diskStallsAtTheIndex)));
        EXPECT_EQ(probeFile(next.path).framesOf("video").size(), 4);
        EXPECT_TRUE(QFile::exists(file));
    }
}

// Each row makes one library call fail and states who hears of it: the sender of the pictures, the
// one who stops, or only the log. Rows run with their own recorder and file, so a failure cannot
// reach the next row.
TEST_F(RecorderTest, AFailingLibraryCallBecomesTheRecordersError) {
    struct Case {
        const char* name;
        Mp4Call call;
        // Which call of that kind fails, counted from 1. It picks out a step where one function
        // serves several: the first openEncoder is the picture's and the second the sound's.
        int occurrence;
        int errorCode;
        bool failsSetUp;      // the first frame fails with setupFailed
        const char* stopError;  // null: the stop succeeds
        const char* logged;
        // The first picture that finds the file unable to take more (-1: none before the stop).
        int failedFrame = -1;
        bool withSound = false;
        // Less than a second is recorded, so no fragment is whole before the stop: the file stays
        // only when the failure came after the end of the file was written.
        bool keepsFile = false;
    };
    // Occurrences count from 1 and pictures from 0, so failing the fourth sendFrame shows at
    // picture 3. Rows that fail in the trailer or the close keep failedFrame at -1, because those
    // calls come only with the stop. Of the set-up failures, the file header's is the one the stop
    // repeats in its own words; the encoder rows end as a recording without pictures.
    const Case cases[] = {
        {"encoder profile", Mp4Call::setEncoderOption, 1, AVERROR_OPTION_NOT_FOUND, true,
         "No video frames were captured",
         "[DesktopRecorder] could not add video input: Could not set the H.264 encoder's profile to baseline: "
         "Option not found"},
        {"encoder tuning", Mp4Call::setEncoderOption, 3, AVERROR_OPTION_NOT_FOUND, true,
         "No video frames were captured", "Could not set the H.264 encoder's tune to zerolatency: Option not found"},
        {"video encoder", Mp4Call::openEncoder, 1, AVERROR(EINVAL), true, "No video frames were captured",
         "[DesktopRecorder] could not add video input: Could not open the libx264 encoder: Invalid argument"},
        {"file header", Mp4Call::writeHeader, 1, AVERROR(EIO), true,
         "Could not write the file header: Input/output error",
         "[DesktopRecorder] startWriting failed: Could not write the file header: Input/output error"},
        {"picture conversion", Mp4Call::scalePicture, 3, AVERROR(EINVAL), false,
         "Could not convert the picture: Invalid argument",
         "[DesktopRecorder] append failed status=3 err=Could not convert the picture: Invalid argument", 2},
        {"encoding", Mp4Call::sendFrame, 4, AVERROR(ENOMEM), false, "Encoding failed: Cannot allocate memory",
         "[DesktopRecorder] append failed status=3 err=Encoding failed: Cannot allocate memory", 3},
        {"disk full", Mp4Call::writePacket, 2, AVERROR(ENOSPC), false,
         "Writing the file failed: No space left on device",
         "[DesktopRecorder] stop failed: Writing the file failed: No space left on device", 1},
        {"file index", Mp4Call::writeTrailer, 1, AVERROR(EIO), false, "Could not finish the file: Input/output error",
         "[DesktopRecorder] stop failed: Could not finish the file: Input/output error"},
        {"closing the file", Mp4Call::closeFile, 1, AVERROR(EIO), false, "Could not close the file: Input/output error",
         "[DesktopRecorder] stop failed: Could not close the file: Input/output error", -1, false, true},
        // Sound is optional: without its encoder the file keeps the picture.
        {"sound encoder", Mp4Call::openEncoder, 2, AVERROR(EINVAL), false, nullptr,
         "[DesktopRecorder] could not add audio input: Could not open the aac encoder: Invalid argument", -1, true},
    };
    directory.addTrack("pc1", "a1", kAudio);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty clock is replaced by makeRecorder with the standing one, so the six pictures
        // below fall in consecutive slots, 0.75 s in all.
        auto recorder = makeRecorder(RecorderOptions{nullptr, {c.call, c.occurrence, c.errorCode, nullptr}});
        const QString file = path(QStringLiteral("fault_%1.mp4").arg(index++));
        LogCapture log;
        recorder->start(file, 8, QStringLiteral("v1"), QStringLiteral("pc1"), c.withSound);
        if (c.failsSetUp) {
            // The sender gets one general text for any failed set-up; the particular cause goes to
            // the log, which is checked after the stop.
            try {
                recorder->appendPng(pngFrame(64, 48, 0));
                ADD_FAILURE() << "the first frame was taken";
            } catch (const RecorderFailure& e) {
                EXPECT_EQ(e.kind(), RecorderError::setupFailed);
                EXPECT_EQ(e.description(), "Could not set up video writer");
            }
        } else {
            for (int n = 0; n < 6; ++n) {
                // From the failing picture on, each later one has to throw as well, so the loop
                // goes on instead of ending at the first failure.
                if (c.failedFrame < 0 || n < c.failedFrame) {
                    EXPECT_NO_THROW(recorder->appendPng(pngFrame(64, 48, n))) << "frame " << n;
                    continue;
                }
                // The recording is over, and the one who sends the pictures hears it now.
                try {
                    recorder->appendPng(pngFrame(64, 48, n));
                    ADD_FAILURE() << "frame " << n << " went into a file that takes nothing";
                } catch (const FileFailure& e) {
                    EXPECT_EQ(e.description(), c.stopError) << "frame " << n;
                }
            }
        }
        const auto result = recorder->stopSync(10);
        // Looked at only now because some rows expect a line that is written by the stop.
        EXPECT_TRUE(log.contains(c.logged)) << log.lines().join('\n').toStdString();
        if (!c.stopError) {
            ASSERT_TRUE(result.ok) << result.errorDescription.toStdString();
            const auto probe = probeFile(file);
            EXPECT_TRUE(probe.playable()) << probe.errors.toStdString();
            EXPECT_EQ(probe.framesOf("video").size(), 6);
            EXPECT_TRUE(probe.stream("audio").isEmpty());
            continue;
        }
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorDescription, c.stopError);
        EXPECT_EQ(QFile::exists(file), c.keepsFile);
        EXPECT_EQ(recorder->stopSync(1).errorDescription, c.stopError) << "a second stop gives the same";
    }
}

// Records `file` in a child process that reports each accepted frame and is killed without warning
// once `killAfterFrames` are in; nothing of it finishes the file. Gives the frames it reported.
std::int64_t RecorderTest::recordAndKill(const QString& file, int fps, std::int64_t killAfterFrames) {
    // Encoded before the fork, so the child spends its time recording and repeats these 8 pictures
    // in turn.
    std::vector<QByteArray> pictures;
    for (int n = 0; n < 8; ++n) pictures.push_back(pngFrame(320, 240, n));
    int progress[2];
    if (::pipe(progress) != 0) return -1;
    // Only the calling thread lives on in a forked child, so the recorder, which has threads of
    // its own, is created after the fork. The child works on its own copy of the fixture, and the
    // track it adds does not appear in the parent's directory.
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // The child must leave through _exit and let no exception out. Returning would run the
    // remaining tests a second time and destroy the child's copy of the temporary folder object,
    // deleting the files the parent is about to probe.
    if (child == 0) {
        ::close(progress[0]);
        try {
            auto track = directory.addTrack("pc1", "a1", kAudio);
            auto recorder = makeRecorder();
            recorder->start(file, fps, QStringLiteral("v1"), QStringLiteral("pc1"), true);
            // Reports the frames so far; from the last one on, waits for the kill.
            auto report = [&](std::int64_t frames) {
                // Eight bytes are far below the size up to which a pipe writes in one piece, so
                // the parent reads whole numbers.
                if (::write(progress[1], &frames, sizeof frames) != sizeof frames) ::_exit(3);
                // Waiting here keeps the child from recording past the wanted count, so the number
                // last reported is exactly what the file was given.
                if (frames >= killAfterFrames) ::pause();
            };
            // With 0 the kill comes after the start and before any picture, a moment the loop
            // below would never report.
            if (killAfterFrames == 0) report(0);
            for (std::size_t n = 0; n < 2000; ++n) {
                const std::int64_t frames = recorder->appendPng(pictures[n % pictures.size()]);
                // An eighth of a second of sound for every picture.
                for (int i = 0; i < 25; ++i) track->deliverStereoInt16(240, 48000, 3000, 3000);
                // Sent after the sound of this picture has been delivered: 25 buffers of 240
                // samples at 48 kHz are 0.125 s, one picture's time at 8 a second.
                report(frames);
            }
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(2);
    }
    ::close(progress[1]);
    // Starts below zero so that a wanted count of 0 still waits for one report; otherwise the
    // child could be killed before its start is done.
    std::int64_t frames = -1;
    while (frames < killAfterFrames) {
        pollfd readable{progress[0], POLLIN, 0};
        // The wait is limited to a minute, so a child that hangs cannot hang the test. If the
        // child ends early, the pipe closes and the read gives 0 bytes, which ends the loop with
        // the last count received.
        if (::poll(&readable, 1, 60000) <= 0 || ::read(progress[0], &frames, sizeof frames) != sizeof frames) break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(progress[0]);
    // A child that ended by itself shows its exit code here: 1 for an exception, 2 for running out
    // of pictures, 3 for a report that could not be written.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    return frames;
}

TEST_F(RecorderTest, AProgramKilledMidRecordingLeavesAPlayableFile) {
    constexpr int kFps = 8;
    constexpr std::int64_t kKillAfterFrames = 5 * kFps;
    const QString file = path("killed.mp4");
    const std::int64_t frames = recordAndKill(file, kFps, kKillAfterFrames);
    ASSERT_GE(frames, kKillAfterFrames) << "the child stopped early";

    const auto probe = probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    EXPECT_EQ(probe.stream("video").value("codec_name").toString(), "h264");
    EXPECT_EQ(probe.stream("audio").value("codec_name").toString(), "aac");
    // 40 pictures at 8 a second are 5 s. Up to 3 s may be lost with the unfinished end, so at
    // least 2 s, or 16 pictures, have to be readable.
    const double recorded = static_cast<double>(frames) / kFps;
    EXPECT_GE(probe.duration(), recorded - 3) << "recorded " << recorded << " s";
    EXPECT_GE(probe.framesOf("video").size(), (recorded - 3) * kFps);
}

// Killed before a whole second of pictures is on the disk: no file is left, not even an empty one.
TEST_F(RecorderTest, AProgramKilledBeforeTheFirstWholeSecondLeavesNoFile) {
    // At most 4 pictures, half a second at 8 a second. The row with 0 covers a recording killed
    // right after its start.
    for (const std::int64_t killAfter : {0, 1, 4}) {
        SCOPED_TRACE(killAfter);
        // A folder for each count, so the listing below can only find what this recording left.
        const QString file = path(QStringLiteral("early_%1/video.mp4").arg(killAfter));
        ASSERT_EQ(recordAndKill(file, 8, killAfter), killAfter) << "the child stopped early";
        // Hidden files are listed too, so a leftover under a name starting with a dot would be
        // found as well.
        const QStringList left = QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
}

// A file already at the path is somebody's recording: the new one takes the next name.
TEST_F(RecorderTest, AFileAtThePathIsNeverOverwritten) {
    const QString file = path("taken.mp4");
    QFile earlier(file);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier recording");
    earlier.close();
    auto recorder = makeRecorder();
    recorder->start(file, 8, std::nullopt, std::nullopt, false);
    for (int n = 0; n < 12; ++n) recorder->appendPng(pngFrame(160, 120, n));
    const auto result = recorder->stopSync(10);
    ASSERT_TRUE(result.ok) << result.errorDescription.toStdString();
    // The number goes before the extension, and the result carries the path really used; a caller
    // that kept the path it asked for would open the older file.
    EXPECT_EQ(result.path, path("taken-2.mp4"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "an earlier recording");
    EXPECT_EQ(probeFile(result.path).framesOf("video").size(), 12);
}

// Complements the table of failing calls, where a failed index takes a recording of 0.75 s with
// it. Here whole seconds are already on the disk, and the same failure must not cost them.
TEST_F(RecorderTest, AStopThatFailsKeepsAFileWithFrames) {
    struct Case {
        const char* name;
        Mp4Call call;
        const char* stopError;
    };
    for (const Case& c : {Case{"file index", Mp4Call::writeTrailer, "Could not finish the file: Input/output error"},
                          Case{"closing the file", Mp4Call::closeFile, "Could not close the file: Input/output error"}}) {
        SCOPED_TRACE(c.name);
        auto recorder = makeRecorder(RecorderOptions{nullptr, {c.call, 1, AVERROR(EIO), nullptr}});
        // The number of the call serves only to give each row a file of its own.
        const QString file = path(QStringLiteral("kept_%1.mp4").arg(static_cast<int>(c.call)));
        recorder->start(file, 8, std::nullopt, std::nullopt, false);
        // Three seconds: the first two are on the disk as whole fragments before the stop.
        for (int n = 0; n < 24; ++n) ASSERT_EQ(recorder->appendPng(pngFrame(320, 240, n)), n + 1);
        const auto result = recorder->stopSync(10);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorDescription, c.stopError);
        ASSERT_TRUE(QFile::exists(file)) << "the stop's failure removed the recording";
        EXPECT_GE(QFileInfo(file).size(), 1024);
        const auto probe = probeFile(file);
        // Two whole seconds at 8 a second are 16 pictures. The third second may be missing, since
        // the end of the file was not completed.
        EXPECT_GE(probe.framesOf("video").size(), 16) << probe.errors.toStdString();
        EXPECT_EQ(recorder->stopSync(1).errorDescription, c.stopError) << "a second stop gives the same";
        EXPECT_TRUE(QFile::exists(file));
    }
}

// Holds one stop in the middle and then tries what others might do meanwhile: stop again, start at
// the same path and start at another.
TEST_F(RecorderTest, AStopStillFinishingIsNeitherReportedDoneNorDisturbedByAStart) {
    // The first stop is held while it writes the file's index.
    std::binary_semaphore held{0};
    // Both begin at zero: the hook releases `held` to say the index is being written, then blocks
    // on `letGo` until the test has made its checks.
    std::binary_semaphore letGo{0};
    // Lets only the first recording be held. The second one, on the same recorder, writes an index
    // too, and would otherwise wait for a release that never comes.
    std::atomic<bool> holdOnce{true};
    auto recorder = makeRecorder(RecorderOptions{nullptr, {Mp4Call::writeTrailer, 1, 0, [&] {
                                                                if (!holdOnce.exchange(false)) return;
                                                                held.release();
                                                                letGo.acquire();
                                                            }}});
    const QString first = path("first.mp4");
    const QString second = path("second.mp4");
    recorder->start(first, 8, std::nullopt, std::nullopt, false);
    for (int n = 0; n < 5; ++n) recorder->appendPng(pngFrame(64, 48, n));
    DesktopStreamRecorder::StopResult a;
    std::thread stopping([&] { a = recorder->stopSync(10); });
    if (!held.try_acquire_for(60s)) {
        // Joined before FAIL returns from the test, because destroying a thread that can still be
        // joined ends the whole program.
        stopping.join();
        FAIL() << "the stop never wrote the file's index";
    }

    // A limit of 0 gives up at once. From here to the join only EXPECT checks are used: an ASSERT
    // would return early, with the hook still blocked and the thread not joined.
    const auto waiting = recorder->stopSync(0);
    EXPECT_FALSE(waiting.ok) << "a stop that gave up waiting reported success";
    EXPECT_EQ(waiting.errorDescription, "Another stop is still finishing the recording");
    EXPECT_THROW(recorder->start(first, 8, std::nullopt, std::nullopt, false), RecorderFailure)
        << "a start would remove the file being finished";
    // A start elsewhere goes ahead; the file being finished is not its business.
    EXPECT_NO_THROW(recorder->start(second, 8, std::nullopt, std::nullopt, false));
    // Another size than the first recording's 64x48, so the width read back at the end shows whose
    // pictures the second file holds. The count begins at 1 although the first recording is not
    // finished.
    for (int n = 0; n < 3; ++n) EXPECT_EQ(recorder->appendPng(pngFrame(96, 64, n)), n + 1);

    // Only now can the first stop go on, while the second recording is in progress; its result
    // must still be the 5 pictures of its own file.
    letGo.release();
    stopping.join();
    ASSERT_TRUE(a.ok) << a.errorDescription.toStdString();
    EXPECT_EQ(a.frames, 5);
    EXPECT_EQ(recorder->phase(), DesktopStreamRecorder::Phase::recording) << "the first stop ended the new recording";
    const auto b = recorder->stopSync(10);
    ASSERT_TRUE(b.ok) << b.errorDescription.toStdString();
    EXPECT_EQ(b.frames, 3);
    const auto firstProbe = probeFile(first);
    const auto secondProbe = probeFile(second);
    ASSERT_TRUE(firstProbe.playable() && secondProbe.playable());
    EXPECT_EQ(firstProbe.framesOf("video").size(), 5);
    EXPECT_EQ(secondProbe.framesOf("video").size(), 3);
    EXPECT_EQ(secondProbe.stream("video").value("width").toInt(), 96);
}

}  // namespace
}  // namespace orvanta
