// The viewer-side recorder against a stand-in for the desktop host's recorder (the host's own
// writer has its tests with real MP4 files): segments, the first-frame wait, what counts as a
// saved file, that no file with frames is thrown away, and the pictures the recorder is given.
#include "app/recording/scripted_frame_recorder.h"
#include "app/webrtc/fake_media_engine.h"

#include "core/clock.h"
#include "platform/preference_store.h"
#include "services/recording/parent_local_recording_service.h"
#include "support/coro_test.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

QByteArray pngFrame() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A remote picture.
std::shared_ptr<FakeTrack> pictureTrack(bool live = true) {
    auto track = std::make_shared<FakeTrack>(QStringLiteral("video-1"), rtc::MediaStreamTrack::Kind::Video);
    // Without this the track stays up but offers no picture, which is the case the first-frame
    // wait is there for.
    if (live) track->frame = pngFrame();
    return track;
}

// Stands in for the host's recorder: writes `bytesPerFrame` per accepted frame into the file it
// was started on (made with the first frame, as the host names its file only once frames are in
// it), and answers as the host does. Keeps the pictures it is given, with the time of each.
struct HostStandIn {
    HostStandIn(ScriptedFrameRecorder& recorder, ManualClock& clock) : calls(recorder.calls) {
        recorder.onStart = [this](const QString&, const FrameRecordingSettings& settings) {
            path = settings.path;
            if (QFile::exists(path)) ++filesBeforeStart;
            fps = settings.fps;
            frames = 0;
            return FrameRecordingStarted{true};
        };
        recorder.onFrame = [this, &clock](const QString&, const QImage& frame) {
            if (diskFull) {
                throw FrameRecorderError(FrameRecorderError::Kind::writeFailed,
                                         QStringLiteral("Writing the file failed: No space left on device"));
            }
            pictures.push_back(frame);
            pictureTimes.push_back(clock.elapsedMs());
            QFile f(path);
            f.open(QIODevice::Append);
            f.write(QByteArray(bytesPerFrame, 'x'));
            ++frames;
            // A frame that reaches the host after its file left the recording is answered
            // with the count of the next one: none.
            return FrameRecordingProgress{lateFrames && frames > 1 ? 0 : frames, false};
        };
        recorder.onStop = [this](const QString&) {
            if (stopError) {
                throw FrameRecorderError(FrameRecorderError::Kind::stopFailed,
                                         QStringLiteral("The writer did not finish in time"));
            }
            if (namesOtherwise) {
                // Another file took the name meanwhile: the host names its file "-2".
                const QString named = QString(path).replace(QStringLiteral(".mp4"), QStringLiteral("-2.mp4"));
                QFile::rename(path, named);
                path = named;
                return FrameRecordingStopped{frames, false, named};
            }
            return FrameRecordingStopped{frames, false, std::nullopt};
        };
    }
    const std::vector<QString>& calls;
    std::vector<QImage> pictures;
    std::vector<qint64> pictureTimes;  // the clock's elapsed time at each picture
    QString path;
    double fps = 0;
    std::int64_t frames = 0;
    int bytesPerFrame = 600;
    bool stopError = false;
    bool lateFrames = false;
    bool namesOtherwise = false;
    bool diskFull = false;
    int filesBeforeStart = 0;  // starts that found a file at their path already
};

class ParentLocalRecordingTest : public ::testing::Test {
protected:
    ParentLocalRecordingService make(QString id = QStringLiteral("link-a")) {
        return ParentLocalRecordingService(clock, &frameRecorder, [this]() -> PreferenceStore& { return store; },
                                           [this](const QString& p) { revealed.push_back(p); }, std::move(id));
    }
    // Runs `task` while the clock moves in 10 ms steps (the service waits on the clock).
    template <typename T>
    T drive(QCoro::Task<T> task) {
        auto done = std::make_shared<bool>(false);
        auto result = std::make_shared<std::optional<T>>();
        auto error = std::make_shared<std::exception_ptr>();
        auto runner = [](QCoro::Task<T> t, auto d, auto r, auto e) -> QCoro::Task<> {
            try {
                *r = co_await std::move(t);
            } catch (...) {
                *e = std::current_exception();
            }
            *d = true;
        };
        runner(std::move(task), done, result, error);
        for (int i = 0; i < 2'000 && !*done; ++i) {
            clock.advance(10);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(*done);
        if (*error) std::rethrow_exception(*error);
        return std::move(**result);
    }
    void driveVoid(QCoro::Task<> task) {
        auto wrap = [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        drive(wrap(std::move(task)));
    }
    static QString errorOf(std::function<void()> fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return {};
    }

    ManualClock clock{1'734'000'000'000};
    MemoryPreferenceStore store;
    ScriptedFrameRecorder frameRecorder;
    HostStandIn host{frameRecorder, clock};
    std::vector<QString> revealed;
    QTemporaryDir dir;
};

TEST_F(ParentLocalRecordingTest, SegmentsAreNamedRotatedAndSavedIntoTheCamerasFolder) {
    auto recorder = make();
    recorder.setCameraFolder(ParentLocalRecordingService::folderNameFor(QStringLiteral("../Nursery/left")));
    auto track = pictureTrack();
    const QString chosen = dir.path() + QStringLiteral("/new/recordings");
    driveVoid(recorder.start(QStringLiteral("  ") + chosen + QStringLiteral(" "), RecordingQuality::high, track));
    EXPECT_EQ(store.getString(ParentLocalRecordingService::kDirectoryKey), chosen) << "the chosen folder is remembered";
    EXPECT_EQ(host.fps, 8.0);
    const QString first = host.path;
    EXPECT_TRUE(first.startsWith(chosen + QStringLiteral("/_Nursery_left/orvanta_"))) << first.toStdString();
    EXPECT_TRUE(first.endsWith(QStringLiteral("_s0.mp4")));
    // 2024-12-12T10:40:00.000 local time, ":" written as "-".
    EXPECT_TRUE(QFileInfo(first).fileName().contains(QRegularExpression(QStringLiteral("^orvanta_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{3}_s0\\.mp4$"))));

    for (int i = 0; i < 31; ++i) clock.advance(10'000), QCoreApplication::processEvents();
    EXPECT_EQ(recorder.segmentIndex(), 1);
    EXPECT_TRUE(host.path.endsWith(QStringLiteral("_s1.mp4")));
    EXPECT_EQ(recorder.lastSavedPath(), first);
    EXPECT_TRUE(QFile::exists(first));

    const auto saved = drive(recorder.stop());
    EXPECT_EQ(saved, host.path);
    EXPECT_EQ(host.filesBeforeStart, 0) << "a file made here before the host writes stays empty when the program dies";
    for (const auto& call : host.calls) EXPECT_TRUE(call.endsWith(QStringLiteral(":link-a"))) << call.toStdString();
    recorder.revealInFileManager();
    EXPECT_EQ(revealed, (std::vector<QString>{*saved}));
}

TEST_F(ParentLocalRecordingTest, NoPictureFailsAfterEightSecondsAndLeavesNoFile) {
    auto recorder = make();
    auto track = pictureTrack(false);
    const qint64 before = clock.elapsedMs();
    const QString error = errorOf([&] { driveVoid(recorder.start(dir.path(), RecordingQuality::medium, track)); });
    EXPECT_EQ(error, QStringLiteral("Bad state: No video frames captured - is the camera stream live?"));
    // At least, not exactly: the clock moves in steps and the recorder may notice the deadline a
    // little late.
    EXPECT_GE(clock.elapsedMs() - before, ParentLocalRecordingService::kFirstFrameWaitMs);
    EXPECT_FALSE(recorder.active());
    EXPECT_FALSE(QFile::exists(host.path));
    // The track still has no picture, yet the error is about the folder, so a blank folder is
    // refused before any wait for frames. The same recorder is used again, which shows that a
    // failed start does not block the next one.
    EXPECT_EQ(errorOf([&] { driveVoid(recorder.start(QStringLiteral("   "), RecordingQuality::low, track)); }),
              QStringLiteral("Bad state: No save folder selected"));
}

TEST_F(ParentLocalRecordingTest, WhatASavedFileIs) {
    struct Case {
        const char* name;
        int bytesPerFrame;
        bool stopError;
        bool lateFrames;
        bool namesOtherwise;
        bool saved;
        bool fileRemains;
        const char* error;
    };
    // One frame at start, three forced at the end: 4 frames.
    const Case cases[] = {
        {"1024 bytes with frames is saved", 256, false, false, false, true, true, ""},
        {"1020 bytes is too small and deleted", 255, false, false, false, false, false, "Bad state: Recording produced no usable video (bytes=1020)"},
        {"a stop error keeps a file with frames", 600, true, false, false, true, true, ""},
        {"a stop error with a tiny file leaves it to the host", 10, true, false, false, false, true,
         "The writer did not finish in time"},
        {"frames answered after the stop never make the file count as empty", 600, false, true, false, true, true, ""},
        {"the name the host gave the file counts", 600, false, false, true, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.bytesPerFrame = c.bytesPerFrame;
        host.stopError = false;
        host.lateFrames = false;
        auto recorder = make();
        auto track = pictureTrack();
        driveVoid(recorder.start(dir.path(), RecordingQuality::low, track));
        host.stopError = c.stopError;
        host.lateFrames = c.lateFrames;
        host.namesOtherwise = c.namesOtherwise;
        std::optional<QString> saved;
        const QString error = errorOf([&] { saved = drive(recorder.stop()); });
        EXPECT_EQ(saved.has_value(), c.saved);
        if (saved) {
            EXPECT_EQ(*saved, host.path);
        }
        EXPECT_EQ(QFile::exists(host.path), c.fileRemains);
        if (*c.error == '\0')
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        else
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << error.toStdString();
    }
}

// A host whose file takes nothing from the first frame on (a full disk) fails the start at once
// with its reason, instead of waiting for frames that can never come.
TEST_F(ParentLocalRecordingTest, AFileThatTakesNothingFailsTheStartAtOnceWithItsReason) {
    // Set before the start so that the very first frame is refused.
    host.diskFull = true;
    auto recorder = make();
    auto track = pictureTrack();
    const qint64 before = clock.elapsedMs();
    const QString error = errorOf([&] { driveVoid(recorder.start(dir.path(), RecordingQuality::low, track)); });
    // The user sees the host's message, not its "write_failed" code.
    EXPECT_EQ(error, QStringLiteral("Bad state: Writing the file failed: No space left on device"));
    // Under a second of test time, against the eight seconds a start without any picture takes,
    // shows that the refusal ended the wait.
    EXPECT_LT(clock.elapsedMs() - before, 1'000);
    EXPECT_FALSE(recorder.active());
}

// The recorder is given each picture as the track decoded it, with its size and its pixels, and
// never as PNG: one at the start, one every pump period (250 ms at low quality), three at the stop.
TEST_F(ParentLocalRecordingTest, TheRecorderGetsTheTracksPicturesAtThePumpRate) {
    QImage picture(64, 36, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 4, y * 7, (x * y) % 256));
    auto track = pictureTrack(false);
    track->picture = picture;
    auto recorder = make(QStringLiteral("link-b"));
    driveVoid(recorder.start(dir.path(), RecordingQuality::low, track));
    // One second in 10 ms steps, each step's work (capture, hand-over, answer) done within it.
    for (int step = 0; step < 100; ++step) {
        clock.advance(10);
        for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    }
    drive(recorder.stop());

    ASSERT_EQ(host.pictures.size(), 8u);
    for (const QImage& got : host.pictures) {
        EXPECT_EQ(got.size(), picture.size());
        EXPECT_EQ(got.convertToFormat(QImage::Format_RGB32), picture) << "the pixels changed on the way";
    }
    const qint64 period = ParentLocalRecordingService::pumpPeriodMs(RecordingQuality::low);
    for (std::size_t n = 2; n <= 4; ++n)
        EXPECT_EQ(host.pictureTimes[n] - host.pictureTimes[n - 1], period) << "picture " << n;
    EXPECT_EQ(track->pngCaptures, 0);
    EXPECT_EQ(recorder.frames(), 8);
    for (const auto& call : host.calls) EXPECT_TRUE(call.endsWith(QStringLiteral(":link-b"))) << call.toStdString();
}

}  // namespace
}  // namespace orvanta::test
