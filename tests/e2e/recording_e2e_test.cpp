// Recording with real processes: the orvanta-signal program, orvanta-station cameras with
// synthetic sources and orvanta-station viewers that record through the desktop recorder, all on
// loopback. Files are judged by ffprobe; every wait is on the programs' own output lines.
#include "support/coro_test.h"
#include "support/signal_server_process.h"
#include "support/station_process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <vector>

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

// The times of a file's pictures, in seconds (ffprobe, packet by packet).
std::vector<double> pictureTimes(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    std::vector<double> times;
    if (!p.waitForFinished(60'000)) return times;
    for (const auto& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok) times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// What ffprobe says of a file it finds no pictures in: its exit and its errors, and the boxes of
// the file's top level.
QString probeReport(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("warning"), QStringLiteral("-show_streams"), path});
    const bool ran = p.waitForFinished(60'000);
    QString report = ran ? QStringLiteral("ffprobe exit %1: ").arg(p.exitCode()) : QStringLiteral("ffprobe did not finish: ");
    report += QString::fromUtf8(p.readAllStandardError()).trimmed().left(2000);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        report += QStringLiteral("; boxes:");
        qint64 at = 0;
        for (int n = 0; at + 8 <= bytes.size() && n < 12; ++n) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
            const qint64 size = (qint64(b[0]) << 24) | (qint64(b[1]) << 16) | (qint64(b[2]) << 8) | qint64(b[3]);
            report += QStringLiteral(" %1(%2)").arg(QString::fromLatin1(bytes.mid(at + 4, 4))).arg(size);
            if (size < 8) break;
            at += size;
        }
    }
    return report;
}

// A camera records itself while its picture is lost from 20 s to 26 s: the recording goes on
// once the camera is back, in the file, without a stop in between.
TEST(RecordingE2eTest, ACameraRecordingItselfGoesOnThroughACaptureOutage) {
    auto server = startSignalServer(kToken, 0, serverArgs());
    ASSERT_TRUE(server);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("camera-videos"));
    StationProcess camera(server->url(), cameraArgs(dir, QStringLiteral("camera"))
                                             << QStringLiteral("--recordings") << folder
                                             << QStringLiteral("--synthetic-script") << QStringLiteral("outage@20-26"));
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << dump(camera).toStdString();
    StationProcess viewer(server->url(), viewerArgs(dir, pin, QStringLiteral("viewer")) << QStringLiteral("--record-on-camera"));
    ASSERT_TRUE(camera.waitFor(QStringLiteral("recording: started baby"), 60'000)) << dump(camera).toStdString();
    ASSERT_TRUE(camera.waitFor(QStringLiteral("capture: lost "), 40'000)) << dump(camera).toStdString();
    ASSERT_LT(camera.lineAt(QStringLiteral("recording: started baby")), camera.lineAt(QStringLiteral("capture: lost ")))
        << "the recording began too late to go through the outage: " << dump(camera).toStdString();
    ASSERT_TRUE(camera.waitFor(QStringLiteral("capture: back"), 40'000)) << dump(camera).toStdString();
    // Ten seconds of progress after the camera is back.
    const qint64 backAt = camera.lineAt(QStringLiteral("capture: back"));
    ASSERT_TRUE(camera.waitForLine(QStringLiteral("recording: "), backAt + 1, 30'000)) << dump(camera).toStdString();
    const qint64 goesOnAt = camera.lineAt(QStringLiteral("recording: "), backAt + 1);
    ASSERT_TRUE(camera.waitForLine(QStringLiteral("recording: "), goesOnAt + 1, 30'000)) << dump(camera).toStdString();
    EXPECT_EQ(camera.lineAt(QStringLiteral("recording: stopped")), -1) << dump(camera).toStdString();
    EXPECT_EQ(camera.lineAt(QStringLiteral("recording: error")), -1) << dump(camera).toStdString();
    EXPECT_EQ(viewer.lineAt(QStringLiteral("recording: stopped")), -1) << dump(viewer).toStdString();
    const double afterBack = static_cast<double>(testClockMs() - backAt) / 1000.0;

    camera.signal(SIGTERM);
    ASSERT_TRUE(camera.finished(30'000));
    const QStringList files = mp4Files(folder);
    ASSERT_FALSE(files.isEmpty()) << dump(camera).toStdString();
    // The pictures of all files, in order: a still picture over the outage, then the camera again.
    double gap = 0;
    double gapEnd = 0;
    double last = 0;
    double offset = 0;
    for (const auto& file : files) {
        const auto times = pictureTimes(file);
        ASSERT_FALSE(times.empty()) << file.toStdString();
        for (double t : times) {
            const double at = offset + t;
            if (at - last > gap && last > 0) {
                gap = at - last;
                gapEnd = at;
            }
            last = at;
        }
        offset = last;
    }
    EXPECT_GE(gap, 3.0) << "no outage in the file";
    EXPECT_GE(last - gapEnd, std::min(afterBack, 10.0) - 3.0) << "the file holds too little after the outage";
}

// Mounts a small RAM file system for a test: a disk that fills up within seconds. Needs root.
class SmallDisk {
public:
    SmallDisk(const QString& path, const QString& size) : _path(path) {
        QDir().mkpath(path);
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=") + size, QStringLiteral("tmpfs"), path});
        _mounted = mount.waitForFinished(10'000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    }
    ~SmallDisk() {
        if (!_mounted) return;
        QProcess umount;
        umount.start(QStringLiteral("umount"), {QStringLiteral("-l"), _path});
        umount.waitForFinished(10'000);
    }
    bool mounted() const { return _mounted; }

private:
    QString _path;
    bool _mounted = false;
};

// The disk a recording writes fills up: every station of the room shows the recording's error
// within seconds, long before anyone stops it, and the recording ends. What was written stays.
TEST(RecordingE2eTest, AFullDiskEndsTheRecordingOnEveryStationWithItsReason) {
    for (const bool onCamera : {true, false}) {
        SCOPED_TRACE(onCamera ? "the camera records itself" : "a viewer records here");
        auto server = startSignalServer(kToken, 0, serverArgs());
        ASSERT_TRUE(server);
        QTemporaryDir dir;
        SmallDisk disk(dir.filePath(QStringLiteral("disk")), QStringLiteral("256k"));
        if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
        StationProcess camera(server->url(), cameraArgs(dir, QStringLiteral("camera"))
                                                 << QStringLiteral("--recordings") << dir.filePath(QStringLiteral("disk")));
        const QString pin = camera.pin();
        ASSERT_EQ(pin.size(), 6) << dump(camera).toStdString();
        const QStringList recordArgs = onCamera ? QStringList{QStringLiteral("--record-on-camera")}
                                                : QStringList{QStringLiteral("--record"), dir.filePath(QStringLiteral("disk"))};
        // The other viewer is there before the disk fills up.
        StationProcess other(server->url(), viewerArgs(dir, pin, QStringLiteral("other")));
        ASSERT_TRUE(other.waitFor(QStringLiteral("video: first frame"), 60'000)) << dump(other).toStdString();
        StationProcess recorder(server->url(), viewerArgs(dir, pin, QStringLiteral("recorder")) + recordArgs);
        ASSERT_TRUE(recorder.waitFor(QStringLiteral("recording: started"), 60'000)) << dump(recorder).toStdString();
        ASSERT_TRUE(other.waitFor(QStringLiteral("recording: started"), 20'000)) << dump(other).toStdString();

        std::vector<StationProcess*> room{&camera, &recorder, &other};
        for (auto* station : room) {
            ASSERT_TRUE(station->waitFor(QStringLiteral("recording: error "), 90'000)) << dump(*station).toStdString();
            EXPECT_TRUE(station->waitFor(QStringLiteral("recording: stopped"), 10'000)) << dump(*station).toStdString();
        }
        qint64 first = std::numeric_limits<qint64>::max();
        qint64 lastSeen = 0;
        for (auto* station : room) {
            first = std::min(first, station->lineAt(QStringLiteral("recording: error ")));
            lastSeen = std::max(lastSeen, station->lineAt(QStringLiteral("recording: error ")));
        }
        // The others hear it through the camera: a message relayed twice, on a loaded machine.
        EXPECT_LE(lastSeen - first, 10'000) << "the room heard of it at different times";
        const qint64 startedAt = recorder.lineAt(QStringLiteral("recording: started"));
        for (auto* station : room) {
            // In the order printed (both lines may come in one read, at the same time).
            const auto lineIndex = [&](const QString& text) {
                return std::find_if(station->lines.begin(), station->lines.end(),
                                     [&](const auto& line) { return line.text.startsWith(text); }) -
                       station->lines.begin();
            };
            EXPECT_LT(lineIndex(QStringLiteral("recording: error ")), lineIndex(QStringLiteral("recording: stopped")))
                << dump(*station).toStdString();
        }
        EXPECT_GT(first, startedAt);
        const QStringList files = mp4Files(dir.filePath(QStringLiteral("disk")));
        ASSERT_FALSE(files.isEmpty());
        for (const auto& file : files) {
            EXPECT_FALSE(pictureTimes(file).empty()) << file.toStdString() << " (" << QFileInfo(file).size()
                                                     << " bytes): " << probeReport(file).toStdString();
        }
    }
}

// The station that writes the file is killed right after its recording began, before a second of
// pictures is on the disk: no empty file is left behind. (The camera opens its file a moment after
// it reports the start, with its encoder's first picture.)
TEST(RecordingE2eTest, AStationKilledAsItsRecordingBeginsLeavesNoEmptyFile) {
    for (const bool onCamera : {true, false}) {
        SCOPED_TRACE(onCamera ? "the camera records itself" : "a viewer records here");
        auto server = startSignalServer(kToken, 0, serverArgs());
        ASSERT_TRUE(server);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("videos"));
        StationProcess camera(server->url(), cameraArgs(dir, QStringLiteral("camera")) << QStringLiteral("--recordings") << folder);
        const QString pin = camera.pin();
        ASSERT_EQ(pin.size(), 6) << dump(camera).toStdString();
        const QStringList recordArgs =
            onCamera ? QStringList{QStringLiteral("--record-on-camera")} : QStringList{QStringLiteral("--record"), folder};
        StationProcess viewer(server->url(), viewerArgs(dir, pin, QStringLiteral("viewer")) + recordArgs);
        StationProcess& writer = onCamera ? camera : viewer;
        ASSERT_TRUE(writer.waitFor(QStringLiteral("recording: started"), 60'000)) << dump(writer).toStdString();
        if (onCamera) waitMs(1'000);
        writer.signal(SIGKILL);
        ASSERT_TRUE(writer.finished(10'000));
        QStringList left;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) left << it.next();
        for (const auto& file : left) {
            EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
            EXPECT_FALSE(pictureTimes(file).empty()) << file.toStdString() << " holds no picture";
        }
    }
}

}  // namespace
