// The camera recording itself from its capture pipeline while a viewer watches: MP4 segments
// checked with ffprobe, the live picture while the recording branch comes and goes, a process
// killed mid-segment, and a stop before any frame.

#include "finished_mp4.h"
#include "loopback_link.h"

#include "host/host_test_support.h"
#include "rtc/local_recorder.h"
#include "rtc/rtc_error.h"
#include "rtc/video_sink.h"
#include "support/coro_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::Probe;
using orvanta::test::probeFile;
using orvanta::test::runTask;
using orvanta::test::waitUntil;

const CaptureConstraints kCamera{AudioConstraints{}, VideoConstraints::sized(640, 360, 24)};

// When each picture reached the viewer (steady clock, ms), to find the longest gap.
struct ArrivalLog : VideoSink {
    void onFrame(const QImage&) override {
        std::lock_guard lock(mutex);
        arrivals.push_back(clock.elapsed());
    }
    qint64 count() {
        std::lock_guard lock(mutex);
        return static_cast<qint64>(arrivals.size());
    }
    // The longest time without a picture between `fromMs` and `toMs`.
    qint64 longestGap(qint64 fromMs, qint64 toMs) {
        std::lock_guard lock(mutex);
        qint64 last = fromMs;
        qint64 gap = 0;
        for (qint64 at : arrivals) {
            if (at < fromMs || at > toMs) continue;
            gap = std::max(gap, at - last);
            last = at;
        }
        return std::max(gap, toMs - last);
    }
    QElapsedTimer clock;
    std::mutex mutex;
    std::vector<qint64> arrivals;
};

double durationOf(const QJsonObject& stream) { return stream.value(QStringLiteral("duration")).toString().toDouble(); }

class LocalRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        engine = createMediaEngine(loopbackSettings());
        local = runTask(engine->getUserMedia(kCamera));
    }
    void TearDown() override {
        if (link) runTask(link->closeBoth());
        local->dispose();
    }

    LocalRecordingOptions options(qint64 segmentMs) {
        LocalRecordingOptions o;
        o.folder = folder.path();
        o.quality = LocalRecordingQuality::low;
        o.segmentMs = segmentMs;
        o.segmentName = [](int segment) { return QStringLiteral("camera_s%1.mp4").arg(segment); };
        return o;
    }
    double recordAndKill(qint64 killAfterMs, QString& output);
    QStringList filesOnDisk() const {
        QStringList out;
        for (const auto& f : QDir(folder.path()).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name))
            out << f.absoluteFilePath();
        return out;
    }

    QTemporaryDir folder;
    std::unique_ptr<MediaEngine> engine;
    std::shared_ptr<MediaStream> local;
    std::unique_ptr<LoopbackLink> link;
};

TEST_F(LocalRecorderTest, SegmentsHoldPictureAndSoundWhileTheViewerKeepsItsPicture) {
    link = std::make_unique<LoopbackLink>(*engine);
    for (const auto& t : local->tracks()) link->camera().addTrack(t, {local->id()});
    runTask(link->negotiate(link->camera()));
    ASSERT_TRUE(waitUntil([&] { return link->viewerRemote(MediaStreamTrack::Kind::Video) != nullptr; }, 20000));
    auto remote = link->viewerRemote(MediaStreamTrack::Kind::Video);
    ArrivalLog log;
    log.clock.start();
    remote->addVideoSink(&log);
    ASSERT_TRUE(waitUntil([&] { return log.count() >= 24; }, 30000));

    // A name that is taken already gets a suffix: nothing is overwritten.
    QFile taken(folder.filePath(QStringLiteral("camera_s0.mp4")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("somebody's recording");
    taken.close();

    EXPECT_TRUE(engine->canRecord(*local->videoTracks().first()));
    auto recorder = engine->createLocalRecorder(local->videoTracks().first(), local->audioTracks().first(), options(3000));
    const qint64 startAt = log.clock.elapsed();
    runTask(recorder->start());
    QElapsedTimer recorded;
    recorded.start();
    EXPECT_TRUE(recorder->recording());
    waitUntil([&] { return recorded.elapsed() >= 6500; }, 6500);
    runTask(recorder->stop());
    const double recordedSeconds = static_cast<double>(recorded.elapsed()) / 1000.0;
    const qint64 stoppedAt = log.clock.elapsed();
    EXPECT_FALSE(recorder->recording());
    // A second more of pictures, after the branch has left the tee.
    waitUntil([&] { return log.clock.elapsed() - stoppedAt >= 1000; }, 1000);
    remote->removeVideoSink(&log);
    // At 24 frames a second a gap of 1.5 s is a stalled tee, not a slow machine.
    const qint64 gapMs = log.longestGap(startAt, log.clock.elapsed());
    EXPECT_LT(gapMs, 1500);

    EXPECT_EQ(QFile(folder.filePath(QStringLiteral("camera_s0.mp4"))).size(), 20);
    const QStringList files = recorder->files();
    ASSERT_GE(files.size(), 2) << files.join(u' ').toStdString();
    EXPECT_EQ(QFileInfo(files.first()).fileName(), QStringLiteral("camera_s0-2.mp4"));
    EXPECT_EQ(QFileInfo(files.at(1)).fileName(), QStringLiteral("camera_s1.mp4"));
    double total = 0;
    for (const QString& file : files) {
        const Probe probe = probeFile(file);
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
        const QJsonObject video = probe.stream(QStringLiteral("video"));
        const QJsonObject audio = probe.stream(QStringLiteral("audio"));
        EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
        EXPECT_EQ(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
        EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 360);
        EXPECT_FALSE(probe.framesOf(QStringLiteral("audio")).isEmpty());
        EXPECT_TRUE(orvanta::test::finishedFragmentedMp4(file));
        total += durationOf(video);
    }
    // Segments are cut at the first key frame after 3 s (one a second).
    EXPECT_NEAR(durationOf(probeFile(files.first()).stream(QStringLiteral("video"))), 3.0, 1.1);
    EXPECT_NEAR(total, recordedSeconds, 2.0);
}

// Runs a camera that records itself into the folder (record_child_main.cc) and kills it without
// warning `killAfterMs` after its recording began; gives how long it recorded, in seconds (-1: it
// never began).
double LocalRecorderTest::recordAndKill(qint64 killAfterMs, QString& output) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&child, &QProcess::readyRead, [&] { output += QString::fromUtf8(child.readAll()); });
    child.start(QStringLiteral(ORVANTA_RECORD_CHILD_PATH), {folder.path(), QStringLiteral("300000")});
    if (!waitUntil([&] { return output.contains(QStringLiteral("recording")) || child.state() == QProcess::NotRunning; },
                   60000) ||
        child.state() != QProcess::Running) {
        return -1;
    }
    QElapsedTimer recorded;
    recorded.start();
    if (killAfterMs > 0) waitUntil([&] { return recorded.elapsed() >= killAfterMs; }, static_cast<int>(killAfterMs));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    const double recordedSeconds = static_cast<double>(recorded.elapsed()) / 1000.0;
    child.waitForFinished(10000);
    return recordedSeconds;
}

TEST_F(LocalRecorderTest, AKilledCameraLeavesAPlayableSegment) {
    QString output;
    const double recordedSeconds = recordAndKill(6000, output);
    ASSERT_GT(recordedSeconds, 0) << output.toStdString();

    const QStringList files = filesOnDisk();
    ASSERT_EQ(files.size(), 1) << output.toStdString();
    const Probe probe = probeFile(files.first());
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    EXPECT_EQ(probe.stream(QStringLiteral("video")).value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    EXPECT_EQ(probe.stream(QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_FALSE(orvanta::test::finishedFragmentedMp4(files.first()));
    // What was lost is at most the fragment being written and the picture group before it.
    EXPECT_GE(durationOf(probe.stream(QStringLiteral("video"))), recordedSeconds - 3.0);
}

TEST_F(LocalRecorderTest, AStopBeforeAnyFrameIsCleanAndWhatCannotBeRecordedIsRefused) {
    auto recorder = engine->createLocalRecorder(local->videoTracks().first(), local->audioTracks().first(), options(3000));
    runTask(recorder->start());
    runTask(recorder->stop());
    EXPECT_FALSE(recorder->failure().has_value());
    // Nothing, or only what did arrive, and that playable.
    for (const QString& file : filesOnDisk()) EXPECT_TRUE(probeFile(file).playable()) << file.toStdString();
    EXPECT_EQ(recorder->files(), filesOnDisk());

    // A folder that cannot take files.
    auto nowhere = options(3000);
    nowhere.folder = folder.filePath(QStringLiteral("missing/deeper"));
    auto lost = engine->createLocalRecorder(local->videoTracks().first(), nullptr, nowhere);
    EXPECT_THROW(runTask(lost->start()), RtcError);
    // Not a camera: a microphone, or a track that ended.
    EXPECT_FALSE(engine->canRecord(*local->audioTracks().first()));
    EXPECT_THROW(engine->createLocalRecorder(local->audioTracks().first(), nullptr, options(3000)), RtcError);
    EXPECT_THROW(engine->createLocalRecorder(local->videoTracks().first(), local->videoTracks().first(), options(3000)),
                 RtcError);
    local->videoTracks().first()->stop();
    EXPECT_FALSE(engine->canRecord(*local->videoTracks().first()));
}

// Killed in the first second of its segment, before a fragment is whole: no file is left behind,
// not even an empty one. Whatever a kill leaves holds pictures.
TEST_F(LocalRecorderTest, AKilledCameraLeavesNoEmptyFile) {
    for (const qint64 killAfterMs : {200, 1000, 1400}) {
        SCOPED_TRACE(killAfterMs);
        for (const QString& file : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(folder.filePath(file));
        QString output;
        ASSERT_GE(recordAndKill(killAfterMs, output), 0) << output.toStdString();
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden)) {
            const QString file = folder.filePath(name);
            EXPECT_GT(QFileInfo(file).size(), 0) << name.toStdString();
            EXPECT_FALSE(probeFile(file).framesOf(QStringLiteral("video")).isEmpty())
                << name.toStdString() << " holds no picture";
        }
    }
}

// The camera is lost in the middle of a recording and opened again: the recording takes the new
// camera into the same file, which holds pictures from before and after the gap.
TEST_F(LocalRecorderTest, ARecordingFollowsTheCameraOpenedAgain) {
    auto recorder = engine->createLocalRecorder(local->videoTracks().first(), local->audioTracks().first(), options(300'000));
    runTask(recorder->start());
    orvanta::test::waitMs(2'500);
    local->dispose();  // the camera goes away
    orvanta::test::waitMs(2'000);
    local = runTask(engine->getUserMedia(kCamera));
    recorder->followCapture(local->videoTracks().first(), local->audioTracks().first());
    orvanta::test::waitMs(3'000);
    // A track that is not a camera of this engine cannot be followed; the recording stays as it was.
    EXPECT_THROW(recorder->followCapture(local->audioTracks().first(), nullptr), RtcError);
    runTask(recorder->stop());
    EXPECT_FALSE(recorder->failure().has_value());

    ASSERT_EQ(recorder->files().size(), 1);
    const auto frames = probeFile(recorder->files().first()).framesOf(QStringLiteral("video"));
    ASSERT_FALSE(frames.isEmpty());
    // The gap: the longest step between two pictures' times; 2 s or more of pictures after it.
    double gapEnd = 0;
    double gap = 0;
    double previous = 0;
    for (const auto& frame : frames) {
        const double at = frame.value(QStringLiteral("pts_time")).toString().toDouble();
        if (at - previous > gap) {
            gap = at - previous;
            gapEnd = at;
        }
        previous = at;
    }
    EXPECT_GE(gap, 1.5) << "the picture stands still while the camera is away";
    EXPECT_GE(previous - gapEnd, 2.0) << "pictures of the camera opened again";
}

// The folder goes away in the middle of a recording (a USB disk pulled out): the next segment
// cannot begin, and the recording says so at once, not only when somebody stops it.
TEST_F(LocalRecorderTest, ASegmentThatCannotBeginFailsTheRecordingAtOnce) {
    const QString where = folder.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(where));
    auto o = options(1'000);
    o.folder = where;
    auto recorder = engine->createLocalRecorder(local->videoTracks().first(), local->audioTracks().first(), o);
    QSignalSpy failed(recorder.get(), &LocalRecorder::failed);
    runTask(recorder->start());
    ASSERT_TRUE(waitUntil([&] { return !recorder->files().isEmpty(); }, 20'000));
    ASSERT_TRUE(QDir().rename(where, folder.filePath(QStringLiteral("pulled-out"))));
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }, 20'000)) << "the recording never said it failed";
    EXPECT_EQ(failed.count(), 1);
    ASSERT_TRUE(recorder->failure().has_value());
    EXPECT_TRUE(recorder->failure()->contains(where)) << recorder->failure()->toStdString();
    EXPECT_THROW(runTask(recorder->stop()), RtcError);
    // What was written before stays, with pictures in it.
    const QStringList kept = QDir(folder.filePath(QStringLiteral("pulled-out"))).entryList(QDir::Files);
    ASSERT_FALSE(kept.isEmpty());
    for (const QString& name : kept)
        EXPECT_FALSE(probeFile(folder.filePath(QStringLiteral("pulled-out/") + name)).framesOf(QStringLiteral("video")).isEmpty())
            << name.toStdString();
}

}  // namespace
}  // namespace orvanta::rtc::test
