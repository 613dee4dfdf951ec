// Recording with real processes: the orvanta-signal program, orvanta-station cameras with
// synthetic sources and orvanta-station viewers that record through the desktop recorder, all on
// loopback. Files are judged by ffprobe; every wait is on the programs' own output lines.
#include "support/coro_test.h"
#include "support/signal_server_process.h"
#include "support/station_process.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvanta::test;

namespace {

const QString kToken = QStringLiteral("r3c0rdt0ken5sig9");

QStringList serverArgs() {
    return {QStringLiteral("--poll-hold"), QStringLiteral("5"), QStringLiteral("--join-interval"), QStringLiteral("0")};
}

QStringList cameraArgs(const QTemporaryDir& dir, const QString& name) {
    return {QStringLiteral("--role"),        QStringLiteral("camera"),
            QStringLiteral("--quality"),     QStringLiteral("low"),
            QStringLiteral("--alerts"),      QStringLiteral("off"),
            QStringLiteral("--preferences"), dir.filePath(name + QStringLiteral(".json"))};
}

QStringList viewerArgs(const QTemporaryDir& dir, const QString& pin, const QString& name) {
    return {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin,
            QStringLiteral("--preferences"), dir.filePath(name + QStringLiteral(".json"))};
}

// What ffprobe says of a file: its streams' codecs and its duration (-1: unreadable).
struct Media {
    QStringList codecs;
    double seconds = -1;
    QString errors;
};

Media probe(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration:stream=codec_name"), QStringLiteral("-of"),
                                        QStringLiteral("json"), path});
    Media media;
    if (!p.waitForFinished(60'000) || p.exitCode() != 0) {
        media.errors = QString::fromUtf8(p.readAllStandardError());
        return media;
    }
    media.errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (const auto& s : root.value(QStringLiteral("streams")).toArray())
        media.codecs << s.toObject().value(QStringLiteral("codec_name")).toString();
    media.codecs.sort();
    bool ok = false;
    const double d = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(&ok);
    if (ok) media.seconds = d;
    return media;
}

// Every MP4 file under `root`, in name order.
QStringList mp4Files(const QString& root) {
    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    return files;
}

// The paths a station printed as "recording: saved <path>".
QStringList savedPaths(const StationProcess& station) {
    QStringList paths;
    for (const auto& line : station.lines) {
        if (line.text.startsWith(QLatin1String("recording: saved "))) paths << line.text.mid(17);
    }
    paths.sort();
    return paths;
}

QString dump(const StationProcess& s) { return s.output; }

// A viewer records the camera here in 10 s files for about 25 s. The camera keeps the books: it
// and a second viewer show the recording, counting the same seconds; the second viewer's request
// for a camera recording meanwhile is refused as busy. The files together hold the whole time,
// each with the picture (H.264) and the sound (AAC).
TEST(RecordingE2eTest, ViewerRecordsInSegmentsTheRoomSeesItAndASecondRecordingIsBusy) {
    auto server = startSignalServer(kToken, 0, serverArgs());
    ASSERT_TRUE(server);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("videos"));
    StationProcess camera(server->url(), cameraArgs(dir, QStringLiteral("camera")));
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << dump(camera).toStdString();
    StationProcess recorder(server->url(), viewerArgs(dir, pin, QStringLiteral("recorder"))
                                               << QStringLiteral("--record") << out << QStringLiteral("--segment-seconds")
                                               << QStringLiteral("10") << QStringLiteral("--record-quality")
                                               << QStringLiteral("low"));
    ASSERT_TRUE(recorder.waitFor(QStringLiteral("recording: started parentLocal"), 60'000)) << dump(recorder).toStdString();
    const qint64 startedAt = recorder.lineAt(QStringLiteral("recording: started parentLocal"));

    StationProcess other(server->url(), viewerArgs(dir, pin, QStringLiteral("other")) << QStringLiteral("--record-on-camera"));
    ASSERT_TRUE(other.waitFor(QStringLiteral("recording: error recording_busy"), 60'000)) << dump(other).toStdString();
    // The refusal left the room's recording as it was: the second viewer sees it too.
    ASSERT_TRUE(other.waitFor(QStringLiteral("recording: started parentLocal"), 20'000)) << dump(other).toStdString();
    ASSERT_TRUE(camera.waitFor(QStringLiteral("recording: started parentLocal"), 5'000)) << dump(camera).toStdString();

    // The same second counted everywhere: each station's "20 s" line comes within a second or two of the others'.
    ASSERT_TRUE(recorder.waitForLine(QStringLiteral("recording: 20 s"), startedAt, 40'000)) << dump(recorder).toStdString();
    ASSERT_TRUE(other.waitForLine(QStringLiteral("recording: 20 s"), startedAt, 5'000)) << dump(other).toStdString();
    ASSERT_TRUE(camera.waitForLine(QStringLiteral("recording: 20 s"), startedAt, 5'000)) << dump(camera).toStdString();
    const qint64 at20 = recorder.lineAt(QStringLiteral("recording: 20 s"));
    EXPECT_LE(std::abs(other.lineAt(QStringLiteral("recording: 20 s")) - at20), 2'000);
    EXPECT_LE(std::abs(camera.lineAt(QStringLiteral("recording: 20 s")) - at20), 2'000);
    // Only the refused viewer's own request changed nothing: one start each, no stop until the end.
    EXPECT_EQ(other.count(QStringLiteral("recording: started parentLocal")), 1) << dump(other).toStdString();
    EXPECT_EQ(other.lineAt(QStringLiteral("recording: stopped")), -1) << dump(other).toStdString();

    waitMs(5'000);
    const qint64 stoppedAt = testClockMs();
    recorder.signal(SIGTERM);
    ASSERT_TRUE(recorder.finished(30'000));
    EXPECT_EQ(recorder.exitCode(), 0) << dump(recorder).toStdString();
    EXPECT_EQ(recorder.count(QStringLiteral("recording: stopped")), 1) << dump(recorder).toStdString();
    // The camera's books follow the owner's hang-up, and the other viewer hears of it.
    EXPECT_TRUE(camera.waitForLine(QStringLiteral("recording: stopped"), stoppedAt, 20'000)) << dump(camera).toStdString();
    EXPECT_TRUE(other.waitForLine(QStringLiteral("recording: stopped"), stoppedAt, 20'000)) << dump(other).toStdString();

    const QStringList files = mp4Files(out);
    EXPECT_EQ(savedPaths(recorder), files) << dump(recorder).toStdString();
    ASSERT_GE(files.size(), 2) << dump(recorder).toStdString();
    double total = 0;
    for (const auto& file : files) {
        const Media m = probe(file);
        EXPECT_EQ(m.codecs, (QStringList{QStringLiteral("aac"), QStringLiteral("h264")})) << file.toStdString();
        EXPECT_GT(m.seconds, 0) << file.toStdString() << " " << m.errors.toStdString();
        total += m.seconds;
    }
    // Recorded from the request (the station asks as soon as the picture is there) to the stop.
    const qint64 requestedAt = recorder.lineAt(QStringLiteral("video: first frame after"));
    const double recorded = static_cast<double>(stoppedAt - requestedAt) / 1000.0;
    EXPECT_NEAR(total, recorded, 2.0) << dump(recorder).toStdString();
}

// Two cameras recorded at once by two viewer programs into one folder, both without a name, so
// their files share the folder and may share the second: every file is its own. One viewer is
// killed outright in the middle of its file, which still plays up to its last seconds.
TEST(RecordingE2eTest, TwoCamerasAtOnceNeverShareAFileAndAKilledRecorderLeavesAPlayableFile) {
    auto server = startSignalServer(kToken, 0, serverArgs());
    ASSERT_TRUE(server);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("videos"));
    StationProcess cameraA(server->url(), cameraArgs(dir, QStringLiteral("cameraA")));
    StationProcess cameraB(server->url(), cameraArgs(dir, QStringLiteral("cameraB")));
    const QString pinA = cameraA.pin();
    const QString pinB = cameraB.pin();
    ASSERT_EQ(pinA.size(), 6);
    ASSERT_EQ(pinB.size(), 6);
    StationProcess killed(server->url(), viewerArgs(dir, pinA, QStringLiteral("a")) << QStringLiteral("--record") << out);
    StationProcess kept(server->url(), viewerArgs(dir, pinB, QStringLiteral("b")) << QStringLiteral("--record") << out);
    ASSERT_TRUE(killed.waitFor(QStringLiteral("recording: started parentLocal"), 60'000)) << dump(killed).toStdString();
    ASSERT_TRUE(kept.waitFor(QStringLiteral("recording: started parentLocal"), 60'000)) << dump(kept).toStdString();
    const qint64 killedStartedAt = killed.lineAt(QStringLiteral("recording: started parentLocal"));

    waitMs(12'000);
    const qint64 killedAt = testClockMs();
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.finished(10'000));
    kept.signal(SIGTERM);
    ASSERT_TRUE(kept.finished(30'000));
    ASSERT_EQ(savedPaths(kept).size(), 1) << dump(kept).toStdString();

    const QStringList files = mp4Files(out);
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    QStringList others = files;
    others.removeAll(savedPaths(kept).front());
    ASSERT_EQ(others.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    const QString killedFile = others.front();
    for (const auto& file : files) {
        const Media m = probe(file);
        EXPECT_EQ(m.codecs, (QStringList{QStringLiteral("aac"), QStringLiteral("h264")})) << file.toStdString();
        EXPECT_GT(m.seconds, 5.0) << file.toStdString() << " " << m.errors.toStdString();
    }
    const double recorded = static_cast<double>(killedAt - killedStartedAt) / 1000.0;
    EXPECT_GE(probe(killedFile).seconds, recorded - 3.0) << killedFile.toStdString();
}

// A viewer asks the camera to record itself: the camera writes its own MP4 into its folder, and
// both show the camera's recording until the camera stops.
TEST(RecordingE2eTest, CameraRecordsItselfIntoItsFolder) {
    auto server = startSignalServer(kToken, 0, serverArgs());
    ASSERT_TRUE(server);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("camera-videos"));
    StationProcess camera(server->url(), cameraArgs(dir, QStringLiteral("camera")) << QStringLiteral("--recordings") << folder);
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << dump(camera).toStdString();
    StationProcess viewer(server->url(), viewerArgs(dir, pin, QStringLiteral("viewer")) << QStringLiteral("--record-on-camera"));
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("recording: started baby"), 60'000)) << dump(viewer).toStdString();
    ASSERT_TRUE(camera.waitFor(QStringLiteral("recording: started baby"), 10'000)) << dump(camera).toStdString();
    const qint64 startedAt = camera.lineAt(QStringLiteral("recording: started baby"));
    ASSERT_TRUE(camera.waitForLine(QStringLiteral("recording: 10 s"), startedAt, 30'000)) << dump(camera).toStdString();
    EXPECT_TRUE(viewer.waitForLine(QStringLiteral("recording: 10 s"), startedAt, 5'000)) << dump(viewer).toStdString();

    camera.signal(SIGTERM);
    ASSERT_TRUE(camera.finished(30'000));
    EXPECT_EQ(camera.exitCode(), 0) << dump(camera).toStdString();
    const QStringList files = mp4Files(folder);
    ASSERT_EQ(files.size(), 1) << dump(camera).toStdString();
    const Media m = probe(files.front());
    EXPECT_EQ(m.codecs, (QStringList{QStringLiteral("aac"), QStringLiteral("h264")})) << m.errors.toStdString();
    EXPECT_GE(m.seconds, 8.0) << m.errors.toStdString();
}

}  // namespace
