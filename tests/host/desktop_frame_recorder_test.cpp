// The desktop recorder as the application calls it: pictures go in as they are and reach the
// file with their colours; its refusals and failures come back as typed errors.
#include "desktop_frame_recorder.h"
#include "desktop_recorder_pool.h"
#include "fake_webrtc.h"
#include "host_test_support.h"
#include "persistent_audio_tap_registry.h"
#include "support/coro_test.h"

#include <QColor>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

namespace orvanta {
namespace {

using test::LogCapture;
using test::probeFile;
using test::runTask;

// The failure a task ends with, or none.
template <typename T>
std::optional<FrameRecorderError> failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const FrameRecorderError& e) {
        return e;
    }
    return std::nullopt;
}

// Every picture of `file` as 24-bit RGB, decoded by the ffmpeg program, one frame per picture
// in the file (none repeated or dropped to fill a frame rate).
QList<QImage> decodedPictures(const QString& file, QSize size) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                            QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                                            QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                            QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0) return {};
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 3;
    QList<QImage> pictures;
    for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes) {
        pictures << QImage(reinterpret_cast<const uchar*>(raw.constData() + at), size.width(), size.height(),
                           size.width() * 3, QImage::Format_RGB888)
                        .copy();
    }
    return pictures;
}

// Whether two colours are the same after H.264's 4:2:0 YUV and its quantising.
bool near(QColor a, QColor b) {
    constexpr int kTolerance = 20;
    return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance;
}

class FrameRecorderTest : public ::testing::Test {
protected:
    // The recorders' clock stands still: every picture takes the next slot of the file.
    void open(Mp4WriterFaults faults = {}) {
        recorder.reset();
        pool = std::make_unique<DesktopRecorderPool>(
            AudioTapEnvironment{&directory, &taps},
            RecorderOptions{[] { return std::chrono::steady_clock::time_point{}; }, std::move(faults)});
        recorder = std::make_unique<DesktopFrameRecorder>(*pool);
    }
    FrameRecordingSettings settings(const QString& name) const {
        FrameRecordingSettings s;
        s.path = dir.filePath(name);
        s.fps = 8.0;
        return s;
    }

    QTemporaryDir dir;
    test::FakeDirectory directory;
    PersistentAudioTapRegistry taps;
    std::unique_ptr<DesktopRecorderPool> pool;
    std::unique_ptr<DesktopFrameRecorder> recorder;
};

TEST_F(FrameRecorderTest, PicturesReachTheFileInTheirOwnColours) {
    open();
    const QSize size(96, 64);
    const QList<QColor> colours{QColor(200, 40, 40),  QColor(40, 190, 60),  QColor(50, 60, 210),
                                QColor(220, 210, 50), QColor(60, 200, 200), QColor(128, 128, 128)};
    // Pictures as the media layer gives them (RGB32), and two in other layouts, which the
    // recorder converts itself.
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_RGB32, QImage::Format_RGB888,
                                      QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB32};
    const FrameRecordingSettings start = settings(QStringLiteral("colours.mp4"));
    EXPECT_FALSE(runTask(recorder->start(QStringLiteral("camA"), start)).hasAudioTrack);

    LogCapture log;
    for (int n = 0; n < colours.size(); ++n) {
        QImage picture(size, formats[n]);
        picture.fill(colours[n]);
        const FrameRecordingProgress progress = runTask(recorder->appendFrame(QStringLiteral("camA"), picture));
        EXPECT_EQ(progress.frames, n + 1);
        EXPECT_FALSE(progress.hasAudio);
    }
    const FrameRecordingStopped stopped = runTask(recorder->stop(QStringLiteral("camA")));
    EXPECT_EQ(stopped.frames, colours.size());
    EXPECT_EQ(stopped.path, start.path) << "the stop names the file it left";
    EXPECT_TRUE(log.onlyOffMainThread(QStringLiteral("[DesktopRecorder] session started"))) << "the main thread encoded";
    EXPECT_TRUE(log.onlyOffMainThread(QStringLiteral("[DesktopRecorder] stop OK"))) << "the main thread finished the file";

    const auto probe = probeFile(start.path);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    EXPECT_EQ(probe.stream("video").value("width").toInt(), size.width());
    EXPECT_EQ(probe.stream("video").value("height").toInt(), size.height());
    const QList<QImage> decoded = decodedPictures(start.path, size);
    ASSERT_EQ(decoded.size(), colours.size());
    for (int n = 0; n < colours.size(); ++n) {
        const QColor got = decoded[n].pixelColor(size.width() / 2, size.height() / 2);
        EXPECT_TRUE(near(got, colours[n])) << "picture " << n << ": " << got.name().toStdString() << " for "
                                           << colours[n].name().toStdString();
    }
}

TEST_F(FrameRecorderTest, RefusalsAndFailuresComeBackTyped) {
    using Kind = FrameRecorderError::Kind;
    // The file cannot be finished: what is on the disk stays, and the failure names it.
    open(Mp4WriterFaults{Mp4Call::writeTrailer, 1, AVERROR(EIO), nullptr});
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);

    const auto early = failureOf(recorder->appendFrame(QStringLiteral("camA"), picture));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->kind(), Kind::appendFailed);
    EXPECT_EQ(early->message(), QStringLiteral("Recorder not started"));

    const FrameRecordingStopped idle = runTask(recorder->stop(QStringLiteral("camA")));
    EXPECT_EQ(idle.frames, 0);
    EXPECT_FALSE(idle.path) << "nothing was recording";

    runTask(recorder->start(QStringLiteral("camA"), settings(QStringLiteral("empty.mp4"))));
    const auto empty = failureOf(recorder->stop(QStringLiteral("camA")));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind(), Kind::stopFailed);
    EXPECT_EQ(empty->message(), QStringLiteral("No video frames were captured"));
    EXPECT_FALSE(empty->keptPath());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("empty.mp4"))));

    const FrameRecordingSettings kept = settings(QStringLiteral("kept.mp4"));
    runTask(recorder->start(QStringLiteral("camA"), kept));
    // A moving picture, so that the fragments on the disk hold more than the smallest file kept.
    for (int n = 0; n < 20; ++n)
        runTask(recorder->appendFrame(QStringLiteral("camA"), QImage::fromData(test::pngFrame(320, 240, n))));
    const auto unfinished = failureOf(recorder->stop(QStringLiteral("camA")));
    ASSERT_TRUE(unfinished);
    EXPECT_EQ(unfinished->kind(), Kind::stopFailed);
    EXPECT_EQ(unfinished->message(), QStringLiteral("Could not finish the file: Input/output error"));
    EXPECT_EQ(unfinished->keptPath(), kept.path);
    EXPECT_TRUE(QFile::exists(kept.path));

    // A recorder the program has let go answers as none.
    recorder->close();
    EXPECT_THROW(runTask(recorder->start(QStringLiteral("camA"), kept)), FrameRecorderUnavailable);
    EXPECT_THROW(runTask(recorder->appendFrame(QStringLiteral("camA"), picture)), FrameRecorderUnavailable);
    EXPECT_THROW(runTask(recorder->stop(QStringLiteral("camA"))), FrameRecorderUnavailable);
}

}  // namespace
}  // namespace orvanta
