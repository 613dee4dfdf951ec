/*
 * Drives the recorder the way the app does, by calls with a name and untyped arguments, and
 * compares the replies with the files left on the disk. A call goes through the registry to the
 * channel, which reads its arguments and passes it to the recorder that the pool keeps for its
 * recordingId; calls without one share a recorder of their own. One fixture waits for every reply
 * before it goes on. The other can send without waiting and plants faults in the MP4 writer, to
 * hold the encoder, fail the finish or fill the disk.
 */
#include "desktop_recorder_channel.h"
#include "desktop_recorder_pool.h"
#include "fake_webrtc.h"
#include "host_test_support.h"
#include "persistent_audio_tap_registry.h"
#include "platform/method_channel.h"
#include "support/coro_test.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

extern "C" {
#include <libavutil/error.h>
}

namespace orvanta {
namespace {

using test::kAudio;
using test::pngFrame;
using test::probeFile;
using test::runTask;
using namespace std::chrono_literals;

// Each row pairs one argument value with the settings expected from it; what a row leaves out
// stays at the defaults of 8 fps, no ids and sound on. Only a value that is no map, or a path that
// is missing or not a string, is refused. An optional entry of the wrong type counts as absent:
// fps "6" gives 8.
TEST(RecorderChannelArguments, StartTable) {
    struct Case {
        const char* name;
        QVariant args;
        bool accepted;
        double fps = 8.0;
        std::optional<QString> videoTrackId = std::nullopt;
        std::optional<QString> peerConnectionId = std::nullopt;
        bool enableAudio = true;
    };
    const QVariantMap base{{"path", "/tmp/a.mp4"}};
    auto with = [&](QVariantMap extra) {
        QVariantMap m = base;
        for (auto it = extra.begin(); it != extra.end(); ++it) m.insert(it.key(), it.value());
        return QVariant(m);
    };
    QVariantHash hash{{"path", "/tmp/a.mp4"}, {"fps", 4}};
    const Case cases[] = {
        {"not_a_map", QVariant(QStringLiteral("/tmp/a.mp4")), false},
        {"no_path", QVariant(QVariantMap{{"fps", 6.0}}), false},
        {"numeric_path", QVariant(QVariantMap{{"path", 42}}), false},
        {"defaults", with({}), true},
        {"fps_double", with({{"fps", 6.0}}), true, 6.0},
        {"fps_int", with({{"fps", 30}}), true, 30.0},
        {"fps_string_ignored", with({{"fps", "6"}}), true, 8.0},
        {"fps_bool_ignored", with({{"fps", true}}), true, 8.0},
        {"ids_strings", with({{"videoTrackId", "v"}, {"peerConnectionId", "pc"}}), true, 8.0, QString("v"), QString("pc")},
        {"ids_not_strings", with({{"videoTrackId", 5}, {"peerConnectionId", QVariant()}}), true},
        {"audio_off", with({{"enableAudio", false}}), true, 8.0, std::nullopt, std::nullopt, false},
        {"audio_not_bool", with({{"enableAudio", "false"}}), true},
        {"hash_map", QVariant(hash), true, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseStartArguments(c.args);
        // An ASSERT here, as the fields may be read only when the parse gave something; a refused
        // row ends at the next line.
        ASSERT_EQ(parsed.has_value(), c.accepted);
        if (!parsed) continue;
        EXPECT_EQ(parsed->path, "/tmp/a.mp4");
        EXPECT_DOUBLE_EQ(parsed->fps, c.fps);
        EXPECT_EQ(parsed->videoTrackId, c.videoTrackId);
        EXPECT_EQ(parsed->peerConnectionId, c.peerConnectionId);
        EXPECT_EQ(parsed->enableAudio, c.enableAudio);
    }
}

// The string holds the same three characters and is still refused, as is the bare array without a
// map around it: nothing gets converted on the way.
TEST(RecorderChannelArguments, AppendPngTakesOnlyByteArrays) {
    EXPECT_EQ(parseAppendPngBytes(QVariantMap{{"bytes", QByteArray("abc")}}), QByteArray("abc"));
    EXPECT_FALSE(parseAppendPngBytes(QVariantMap{{"bytes", QStringLiteral("abc")}}));
    EXPECT_FALSE(parseAppendPngBytes(QVariantMap{}));
    EXPECT_FALSE(parseAppendPngBytes(QVariant(QByteArray("abc"))));
}

class RecorderChannelTest : public ::testing::Test {
protected:
    RecorderChannelTest() : channel(registry, pool) {}

    // Calls the channel; gives the reply map, or "code|message" of an error reply.
    QVariant call(const QString& method, const QVariant& args = {}) {
        try {
            return runTask(registry.invokeMethod(QStringLiteral("orvanta/desktop_recorder"), method, args));
        } catch (const MethodChannelError& e) {
            return e.code() + QStringLiteral("|") + e.errorMessage();
        }
    }
    QVariantMap start(const QString& file, QVariantMap extra = {}) {
        extra.insert("path", file);
        extra.insert("fps", 6.0);
        // An error reply is text, and toMap makes an empty map of it. hasAudio is then an invalid
        // QVariant and not false, so a failed start cannot pass for one without sound.
        return call("start", extra).toMap();
    }
    QVariant append(const QByteArray& png, const QString& recordingId = {}) {
        QVariantMap args{{"bytes", png}};
        // An empty id is left out altogether, which sends the picture to the recorder without
        // identity.
        if (!recordingId.isEmpty()) args.insert("recordingId", recordingId);
        return call("appendPng", args);
    }

    QTemporaryDir dir;
    test::FakeDirectory directory;
    PersistentAudioTapRegistry taps;
    DesktopRecorderPool pool{AudioTapEnvironment{&directory, &taps}};
    MethodChannelRegistry registry;
    // Last of the members: it is built on the registry and the pool, and is destroyed before them.
    DesktopRecorderChannel channel;
};

TEST_F(RecorderChannelTest, BadArgumentsAndEarlyCallsGetTheirErrors) {
    EXPECT_EQ(call("start", QVariantMap{{"fps", 6}}), "bad_args|path required");
    EXPECT_EQ(call("start", QVariantMap{{"path", 7}}), "bad_args|path required");
    EXPECT_EQ(pool.recorder({})->phase(), DesktopStreamRecorder::Phase::idle) << "the recorder was not touched";
    EXPECT_EQ(call("appendPng", QVariantMap{{"bytes", "not bytes"}}), "bad_args|bytes required");
    // The PNG itself is good, so the refusal comes from the state of the recorder and not from the
    // arguments.
    EXPECT_EQ(append(pngFrame(64, 48, 0)), "append_failed|Recorder not started");

    // A stop with nothing recording is no error: it succeeds with 0 frames. That differs from a
    // stop after a start that got no pictures, which fails.
    const QVariantMap idleStop = call("stop").toMap();
    EXPECT_EQ(idleStop.value("frames").toLongLong(), 0);
    EXPECT_EQ(idleStop.value("hasAudio"), QVariant(false));

    EXPECT_THROW(runTask(registry.invokeMethod("orvanta/desktop_recorder", "pause")), MissingPluginError);
    EXPECT_THROW(runTask(registry.invokeMethod("orvanta/other", "start")), MissingPluginError);
}

TEST_F(RecorderChannelTest, AStopWithoutFramesFailsEveryTime) {
    const QString file = dir.filePath("none.mp4");
    EXPECT_EQ(start(file).value("hasAudio"), QVariant(false));
    EXPECT_EQ(call("stop"), "stop_failed|No video frames were captured");
    // The failure is remembered. Were it cleared by the first stop, this one would be answered
    // like an idle stop, with 0 frames.
    EXPECT_EQ(call("stop"), "stop_failed|No video frames were captured");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(append(pngFrame(64, 48, 0)), "append_failed|Recorder not started");
}

TEST_F(RecorderChannelTest, ARecordingWithSoundReportsFramesAndAudio) {
    auto track = directory.addTrack("pc1", "a1", kAudio);
    const QString file = dir.filePath("av.mp4");
    // Three starts in a row without a stop, each replacing the one before. Sound needs enableAudio
    // and a video id that is not empty; only the third start has both, with a connection that
    // holds an audio track.
    EXPECT_EQ(start(file, {{"videoTrackId", "v1"}, {"enableAudio", false}}).value("hasAudio"), QVariant(false));
    EXPECT_EQ(start(file, {{"videoTrackId", ""}}).value("hasAudio"), QVariant(false));
    EXPECT_EQ(start(file, {{"videoTrackId", "v1"}, {"peerConnectionId", "pc1"}}).value("hasAudio"), QVariant(true));

    test::LogCapture log;
    const QVariantMap first = append(pngFrame(320, 240, 0)).toMap();
    EXPECT_EQ(first.value("frames").toLongLong(), 1);
    EXPECT_EQ(first.value("hasAudio"), QVariant(true));
    // 20 buffers of 480 samples make 9600, which at 48000 a second is the 0.2 seconds expected of
    // the audio stream at the end.
    for (int i = 0; i < 20; ++i) track->deliverStereoInt16(480, 48000, 1000, 1000);
    for (int n = 1; n < 12; ++n) append(pngFrame(320, 240, n));

    bool repliedOnMain = false;
    QVariant reply;
    registry.send("orvanta/desktop_recorder", "stop", {}, [&](const MethodReply& r) {
        repliedOnMain = QThread::currentThread() == qApp->thread();
        reply = r.result;
    });
    ASSERT_TRUE(test::waitUntil([&] { return reply.isValid(); }, 20000));
    EXPECT_TRUE(repliedOnMain);
    EXPECT_TRUE(log.onlyOffMainThread("[DesktopRecorder] stop OK")) << "the stop waited on the main thread";
    EXPECT_EQ(reply.toMap().value("frames").toLongLong(), 12);
    EXPECT_EQ(reply.toMap().value("hasAudio"), QVariant(true));
    EXPECT_EQ(reply.toMap().value("path").toString(), file) << "the stop names the file it left";
    const auto probe = probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    EXPECT_NEAR(probe.stream("audio").value("duration").toString().toDouble(), 0.2, 0.03);
}

TEST_F(RecorderChannelTest, SimultaneousRecordingsKeepTheirOwnFiles) {
    const QString fileA = dir.filePath("camA.mp4");
    const QString fileB = dir.filePath("camB.mp4");
    const QString fileDefault = dir.filePath("default.mp4");
    start(fileA, {{"recordingId", "camA"}});
    start(fileB, {{"recordingId", "camB"}});
    start(fileDefault);  // a call without identity leaves both alone
    // The pictures of the two cameras alternate and differ in size, so one that went to the wrong
    // recorder would show in a count or in the width. camA takes 5, camB 7 here and an eighth
    // after camA has stopped.
    for (int n = 0; n < 7; ++n) {
        if (n < 5) {
            EXPECT_EQ(append(pngFrame(320, 240, n), "camA").toMap().value("frames").toLongLong(), n + 1);
        }
        EXPECT_EQ(append(pngFrame(160, 120, n), "camB").toMap().value("frames").toLongLong(), n + 1);
    }
    append(pngFrame(64, 48, 0));
    EXPECT_EQ(call("stop", QVariantMap{{"recordingId", "camA"}}).toMap().value("frames").toLongLong(), 5);
    EXPECT_EQ(append(pngFrame(160, 120, 7), "camB").toMap().value("frames").toLongLong(), 8)
        << "stopping one camera leaves the other recording";
    EXPECT_EQ(call("stop", QVariantMap{{"recordingId", "camB"}}).toMap().value("frames").toLongLong(), 8);
    EXPECT_EQ(call("stop").toMap().value("frames").toLongLong(), 1);

    const auto a = probeFile(fileA);
    const auto b = probeFile(fileB);
    ASSERT_TRUE(a.playable() && b.playable());
    EXPECT_EQ(a.framesOf("video").size(), 5);
    EXPECT_EQ(a.stream("video").value("width").toInt(), 320);
    EXPECT_EQ(b.framesOf("video").size(), 8);
    EXPECT_EQ(b.stream("video").value("width").toInt(), 160);
}

TEST_F(RecorderChannelTest, AStartAtAFileAnotherRecordingWritesEndsThatRecording) {
    const QString file = dir.filePath("same.mp4");
    start(file, {{"recordingId", "camA"}});
    append(pngFrame(64, 48, 0), "camA");
    // Two recorders on one path would write over each other, so this start ends camA's recording.
    // camA's next picture is then refused as if it had never started.
    start(file, {{"recordingId", "camB"}});
    EXPECT_EQ(append(pngFrame(64, 48, 1), "camA"), "append_failed|Recorder not started");
    append(pngFrame(64, 48, 1), "camB");
    EXPECT_EQ(call("stop", QVariantMap{{"recordingId", "camB"}}).toMap().value("frames").toLongLong(), 1);
    EXPECT_TRUE(probeFile(file).playable());
}

// A channel over recorders whose writers may carry a planted fault, with calls sent the way the
// app sends them: without waiting for the answer. Replies are kept by call number.
class RecorderLanesTest : public ::testing::Test {
protected:
    void open(RecorderOptions options = {}) {
        pool = std::make_unique<DesktopRecorderPool>(AudioTapEnvironment{&directory, &taps}, std::move(options));
        channel = std::make_unique<DesktopRecorderChannel>(registry, *pool);
    }
    // Sends a call; gives its number.
    int send(const QString& method, QVariantMap args, const QString& recordingId) {
        args.insert("recordingId", recordingId);
        const int n = sent++;
        // n is captured by value, because sent may have moved on by the time the reply comes. An
        // error is kept as text, "code|message", in place of the reply map.
        registry.send("orvanta/desktop_recorder", method, args, [this, n](const MethodReply& r) {
            replies[n] = r.kind == MethodReply::Kind::success ? r.result : QVariant(r.code + "|" + r.message);
            arrival << n;
        });
        return n;
    }
    bool answered(int n) { return test::waitUntil([&] { return replies.count(n) > 0; }, 30000); }
    // Ask only after answered(n): the lookup adds an empty entry for an unknown number, and the
    // call would then count as answered. An error reply reads as 0 frames.
    qlonglong frames(int n) { return replies[n].toMap().value("frames").toLongLong(); }

    QTemporaryDir dir;
    test::FakeDirectory directory;
    PersistentAudioTapRegistry taps;
    MethodChannelRegistry registry;
    std::unique_ptr<DesktopRecorderPool> pool;
    std::unique_ptr<DesktopRecorderChannel> channel;
    int sent = 0;
    std::map<int, QVariant> replies;
    // The map sorts by call number, so the order in which replies came is kept here.
    QList<int> arrival;
};

TEST_F(RecorderLanesTest, CallsRunOnTheirRecordingsLaneInOrderWhileTheMainThreadGoesOn) {
    // The first picture camA encodes is held in the encoder until the test lets it go.
    std::binary_semaphore held{0};
    std::binary_semaphore letGo{0};
    // The handler can run again for later pictures. The exchange gives true once, so a single
    // picture is held.
    std::atomic<bool> holdOnce{true};
    std::atomic<bool> letGoByTheTest{false};
    open(RecorderOptions{nullptr, {Mp4Call::sendFrame, 1, 0, [&] {
                                       if (!holdOnce.exchange(false)) return;
                                       held.release();
                                       // A handler that waited for the encoder would hold the
                                       // test right here: the hold then ends by itself.
                                       letGoByTheTest = letGo.try_acquire_for(20s);
                                   }}});
    const QString first = dir.filePath("a1.mp4");
    const QString second = dir.filePath("a2.mp4");
    const int startA = send("start", {{"path", first}, {"fps", 8.0}}, "camA");
    const int a1 = send("appendPng", {{"bytes", pngFrame(320, 240, 0)}}, "camA");
    ASSERT_TRUE(held.try_acquire_for(30s)) << "the first picture never reached the encoder";
    // The next segment is asked for at once, as the app's segment rotation does.
    const int stopA1 = send("stop", {}, "camA");
    const int startA2 = send("start", {{"path", second}, {"fps", 8.0}}, "camA");
    const int a2 = send("appendPng", {{"bytes", pngFrame(320, 240, 1)}}, "camA");
    const int a3 = send("appendPng", {{"bytes", pngFrame(320, 240, 2)}}, "camA");
    // a2 and a3 already wait, so this picture is dropped. Its answer overtakes all that is queued,
    // and that is how the test can wait for it while the encoder is held.
    const int dropped = send("appendPng", {{"bytes", pngFrame(320, 240, 3)}}, "camA");
    const int stopA2 = send("stop", {}, "camA");
    ASSERT_TRUE(answered(dropped));
    EXPECT_EQ(frames(dropped), 0) << "a dropped picture is not counted";
    // startA is not in the list: it ran before the hold, and its answer may be in already.
    for (int n : {a1, stopA1, startA2, a2, a3, stopA2})
        EXPECT_FALSE(replies.count(n)) << "call " << n << " was answered while camA's encoder was held";

    // Another camera records meanwhile, beside the held one.
    const QString other = dir.filePath("b.mp4");
    send("start", {{"path", other}, {"fps", 8.0}}, "camB");
    // Waiting for each answer keeps camB's pictures from piling up and being dropped, and shows
    // that its lane moves while camA's stands still.
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(answered(send("appendPng", {{"bytes", pngFrame(160, 120, n)}}, "camB")));
    const int stopB = send("stop", {}, "camB");
    ASSERT_TRUE(answered(stopB));
    EXPECT_EQ(frames(stopB), 4);

    letGo.release();
    ASSERT_TRUE(answered(stopA2));
    // Waited for separately, as the reply about the first file has no fixed place among those of
    // the second segment; the order check below leaves it out too.
    ASSERT_TRUE(answered(stopA1));
    EXPECT_TRUE(letGoByTheTest) << "the main thread waited for the encoder";
    EXPECT_EQ(replies[startA].toMap().value("hasAudio"), QVariant(false));
    EXPECT_EQ(frames(a1), 1);
    EXPECT_EQ(frames(stopA1), 1);
    EXPECT_TRUE(replies[startA2].toMap().contains("hasAudio"));
    // The count starts again with the new file: a1 was 1 in the first, a2 is 1 and a3 is 2 in the
    // second.
    EXPECT_EQ(frames(a2), 1);
    EXPECT_EQ(frames(a3), 2);
    EXPECT_EQ(frames(stopA2), 2);
    QList<int> inOrder;
    for (int n : arrival)
        if (n == startA2 || n == a2 || n == a3) inOrder << n;
    EXPECT_EQ(inOrder, QList<int>({startA2, a2, a3})) << "the replies of one recording came out of order";

    for (const auto& [file, count] : {std::pair{first, 1}, std::pair{second, 2}, std::pair{other, 4}}) {
        const auto probe = probeFile(file);
        EXPECT_TRUE(probe.playable()) << file.toStdString() << probe.errors.toStdString();
        EXPECT_EQ(probe.framesOf("video").size(), count) << file.toStdString();
    }
}

TEST_F(RecorderLanesTest, AStopThatFailsKeepsTheFileAndSaysWhatHappened) {
    // The trailer is written at the stop, after the pictures, so the failure leaves a file with
    // content behind.
    open(RecorderOptions{nullptr, {Mp4Call::writeTrailer, 1, AVERROR(EIO), nullptr}});
    const QString file = dir.filePath("kept.mp4");
    send("start", {{"path", file}, {"fps", 8.0}}, "camA");
    // The app waits for each picture's answer; so does this test, so none is dropped.
    for (int n = 0; n < 20; ++n) ASSERT_TRUE(answered(send("appendPng", {{"bytes", pngFrame(320, 240, n)}}, "camA")));
    const int stop = send("stop", {}, "camA");
    ASSERT_TRUE(answered(stop));
    EXPECT_EQ(replies[stop], "stop_failed|Could not finish the file: Input/output error");
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_GE(QFileInfo(file).size(), 1024);
    // Fewer than the 20 sent: only fragments written whole can be counted on without a trailer.
    EXPECT_GE(probeFile(file).framesOf("video").size(), 8) << "the whole fragments on the disk play";
}

TEST_F(RecorderLanesTest, DestroyingTheChannelFinishesWhatItWasGiven) {
    open();
    const QString file = dir.filePath("quit.mp4");
    send("start", {{"path", file}, {"fps", 8.0}}, "camA");
    for (int n = 0; n < 3; ++n) send("appendPng", {{"bytes", pngFrame(320, 240, n)}}, "camA");
    const int stop = send("stop", {}, "camA");
    // Returns only when the stop already handed over is done. The file is therefore probed on the
    // next line without waiting for a reply.
    channel.reset();
    EXPECT_TRUE(probeFile(file).playable()) << "the stop handed over before the channel went was not finished";
    ASSERT_TRUE(answered(stop));
    EXPECT_EQ(frames(stop), 3);
    EXPECT_THROW(runTask(registry.invokeMethod("orvanta/desktop_recorder", "stop")), MissingPluginError);
}

// The disk fills up in the middle of a recording: the next picture is answered "write_failed"
// with the writer's reason, at once and not only at the stop, and so is every picture after it.
TEST_F(RecorderLanesTest, AFileThatCanTakeNothingMoreSaysSoAtTheNextPicture) {
    open(RecorderOptions{nullptr, {Mp4Call::writePacket, 3, AVERROR(ENOSPC), nullptr}});
    send("start", {{"path", dir.filePath("full.mp4")}, {"fps", 8.0}}, "camA");
    std::vector<QVariant> answers;
    for (int n = 0; n < 5; ++n) {
        const int call = send("appendPng", {{"bytes", pngFrame(320, 240, n)}}, "camA");
        // Each picture waits for the answer to the one before, so the answers line up with the
        // pictures and show exactly where the writing broke off.
        ASSERT_TRUE(answered(call));
        answers.push_back(replies[call]);
    }
    EXPECT_EQ(answers[1].toMap().value("frames").toLongLong(), 2);
    for (int n = 2; n < 5; ++n)
        EXPECT_EQ(answers[n], "write_failed|Writing the file failed: No space left on device") << "picture " << n;
    const int stop = send("stop", {}, "camA");
    ASSERT_TRUE(answered(stop));
    // The same reason under the stop's own code: the failure is not lost when the recording ends.
    EXPECT_EQ(replies[stop], "stop_failed|Writing the file failed: No space left on device");
}

}  // namespace
}  // namespace orvanta
