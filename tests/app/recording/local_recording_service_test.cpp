// The camera's own recorder: where its files go, a real recording of the synthetic camera in the
// chosen folder, and the refusal where a track has no capture pipeline to record from.
#include "app/webrtc/fake_media_engine.h"

#include "core/errors.h"
#include "host/host_test_support.h"
#include "platform/preference_store.h"
#include "rtc/finished_mp4.h"
#include "services/recording/local_recording_service.h"
#include "support/coro_test.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

// Each test gets a fresh in-memory settings store and a temporary directory that is deleted with
// the fixture. The recorder reaches the store through a callback, so a test can change the folder
// setting after the recorder is built and see the change on the next call.
class LocalRecordingServiceTest : public ::testing::Test {
protected:
    // The callback captures the fixture, so a recorder made here must not be used after its test
    // ends.
    LocalRecordingService service(rtc::MediaEngine& media) {
        return LocalRecordingService(media, [this]() -> PreferenceStore& { return store; });
    }
    MemoryPreferenceStore store;
    QTemporaryDir dir;
};

TEST_F(LocalRecordingServiceTest, TheFolderIsTheSettingElseOrvantaInTheUsersVideos) {
    // The Videos folder as the desktop's user-dirs file names it.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // Qt looks for user-dirs.dirs under XDG_CONFIG_HOME, so this file makes Videos resolve to a
    // Clips folder inside the temporary directory, whatever the machine's own setup is.
    QFile dirs(dir.filePath(QStringLiteral("user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write(QStringLiteral("XDG_VIDEOS_DIR=\"%1/Clips\"\n").arg(dir.path()).toUtf8());
    dirs.close();
    // The variable belongs to the whole process, which is why the earlier value is kept above and
    // put back at the end.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString videos = dir.path() + QStringLiteral("/Clips/Orvanta");

    FakeMediaEngine media;
    auto recorder = service(media);
    struct Case {
        std::optional<QString> setting;
        QString folder;
    } cases[] = {
        {std::nullopt, videos},
        {QString(), videos},
        {QStringLiteral("   "), videos},
        {QStringLiteral(" /srv/nursery "), QStringLiteral("/srv/nursery")},
    };
    // The unset row has to come first: the store is not cleared between rows, so once a setting is
    // written no later row can test its absence. Blank settings count as unset, and " /srv/nursery
    // " loses its outer spaces.
    for (const auto& c : cases) {
        if (c.setting) store.setString(LocalRecordingService::kDirectoryKey, *c.setting);
        EXPECT_EQ(recorder.recordingsFolder(), c.folder) << c.setting.value_or(QStringLiteral("(unset)")).toStdString();
    }
    // A null value means the variable did not exist, while an empty one means it was set to
    // nothing. Testing for null restores each of the two as it was.
    if (previous.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", previous);
}

TEST_F(LocalRecordingServiceTest, ATrackWithoutACapturePipelineIsRefusedWithTheFixedText) {
    FakeMediaEngine media;
    store.setString(LocalRecordingService::kDirectoryKey, dir.path());
    auto video = std::make_shared<FakeTrack>(QStringLiteral("v"), rtc::MediaStreamTrack::Kind::Video);
    auto withEngine = service(media);
    LocalRecordingService withoutEngine;
    for (LocalRecordingService* recorder : {&withEngine, &withoutEngine}) {
        try {
            runTask(recorder->start(video, nullptr, 1));
            ADD_FAILURE() << "started";
        } catch (const AppError& e) {
            EXPECT_STREQ(e.what(), "Camera-station recording needs a picture this station captures itself");
        }
        EXPECT_FALSE(recorder->recording());
        runTask(recorder->stop());  // nothing to finish
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(LocalRecordingServiceTest, TheCameraRecordsItselfIntoTheSettingsFolder) {
    rtc::MediaSettings settings;
    settings.syntheticSources = true;
    settings.audioOutput = QStringLiteral("none");
    auto media = rtc::createMediaEngine(settings);
    auto stream = runTask(media->getUserMedia(rtc::CaptureConstraints{
        rtc::AudioConstraints{}, rtc::VideoConstraints::sized(1280, 720, 24)}));
    auto recorder = service(*media);

    // A folder that cannot be made: a clear error, nothing started.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString impossible = blocker.fileName() + QStringLiteral("/camera");
    store.setString(LocalRecordingService::kDirectoryKey, impossible);
    try {
        runTask(recorder.start(stream->videoTracks().first(), stream->audioTracks().first(), 0));
        ADD_FAILURE() << "started";
    } catch (const AppError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Cannot create the recordings folder ") + impossible);
    }
    EXPECT_FALSE(recorder.recording());

    // The folder is made; low quality halves the 720-line capture.
    const QString folder = dir.filePath(QStringLiteral("nursery/camera"));
    store.setString(LocalRecordingService::kDirectoryKey, folder);
    recorder.setSegmentMs(60'000);
    runTask(recorder.start(stream->videoTracks().first(), stream->audioTracks().first(), 0));
    EXPECT_TRUE(recorder.recording());
    ASSERT_TRUE(waitUntil([&] { return !recorder.files().isEmpty(); }, 30000));
    runTask(recorder.stop());
    EXPECT_FALSE(recorder.recording());

    const QStringList files = QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(recorder.files(), QStringList{folder + QLatin1Char('/') + files.first()});
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^orvanta_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}_s0\.mp4$)"))
                    .match(files.first())
                    .hasMatch())
        << files.first().toStdString();
    const Probe probe = probeFile(recorder.files().first());
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    EXPECT_TRUE(finishedFragmentedMp4(recorder.files().first()));
    EXPECT_EQ(probe.stream(QStringLiteral("video")).value(QStringLiteral("height")).toInt(), 360);
    EXPECT_EQ(probe.stream(QStringLiteral("video")).value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    EXPECT_EQ(probe.stream(QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    // The write check leaves nothing behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // Disposed while recording: the open segment is finished in the background, and no start
    // is taken afterwards.
    runTask(recorder.start(stream->videoTracks().first(), stream->audioTracks().first(), 2));
    ASSERT_TRUE(waitUntil([&] { return recorder.files().size() == 1; }, 30000));
    const QString open = recorder.files().first();
    recorder.dispose();
    EXPECT_THROW(runTask(recorder.start(stream->videoTracks().first(), nullptr, 1)), StateError);
    stream->dispose();
    media.reset();  // waits for the engine's media work, the recording's finish among it
    EXPECT_TRUE(finishedFragmentedMp4(open));
    EXPECT_TRUE(probeFile(open).playable());
}

}  // namespace
}  // namespace orvanta::test
