/*
 * Runs the host application end to end and checks what it leaves behind on quitting: finished
 * recordings, log lines and a closed window. The fixture tests send recorder commands over the
 * method channel, then quit through the event loop or call the termination step directly, and
 * judge the result by captured log lines and ffprobe. The other tests start the built program as a
 * child process, record from a connection made on the host's own engine, and open the window in
 * both profiles.
 */
#include "desktop_recorder_pool.h"
#include "host_application.h"
#include "host_test_support.h"
#include "l10n/app_localizations.h"
#include "loopback_link.h"
#include "orvanta_app.h"
#include "platform/method_channel.h"
#include "rtc/media_stream.h"
#include "rtc/media_stream_track.h"
#include "support/coro_test.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace orvanta {
namespace {

using test::LogCapture;
using test::pngFrame;
using test::probeFile;
using test::runTask;

class HostQuitTest : public ::testing::Test {
protected:
    HostQuitTest() : host(HostApplication::Options{dir.filePath("prefs.json"), nullptr, {}, {}}) {}

    // Goes through the messenger by channel name, so a test takes the same route as a caller of
    // the recorder channel and needs no access to the recorder itself.
    QVariant call(const QString& method, const QVariant& args = {}) {
        return runTask(host.messenger().invokeMethod(QStringLiteral("orvanta/desktop_recorder"), method, args));
    }

    // Runs the application's event loop until `quitAction` (run inside it) makes it quit.
    void runEventLoopUntilQuit(std::function<void()> quitAction) {
        // A quit requested before exec() has no effect, so the action is queued with a zero timer
        // and runs once the loop is turning.
        QTimer::singleShot(0, qApp, std::move(quitAction));
        QTimer safety;
        safety.setSingleShot(true);
        // Turns a quit that never comes into a test failure after 60 seconds instead of a hang.
        // The timer is local, so a normal return cancels it.
        QObject::connect(&safety, &QTimer::timeout, qApp, [] {
            ADD_FAILURE() << "the application did not quit";
            QApplication::quit();
        });
        safety.start(60000);
        QApplication::exec();
    }

    // Must stay above host: members are built in this order, and the host's options take a path
    // from dir. Destruction runs in reverse, so the directory is still there while the host shuts
    // down.
    QTemporaryDir dir;
    HostApplication host;
};

TEST_F(HostQuitTest, ClosingTheWindowDuringARecordingLeavesAPlayableFile) {
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(host.window() && host.window()->isVisible());
    const QString file = dir.filePath("recordings/quit.mp4");
    // No recordingId is given, so this uses the default recorder. The test never sends a stop,
    // which leaves finishing the file to the quit.
    call("start", QVariantMap{{"path", file}, {"fps", 8.0}, {"videoTrackId", "v1"}});
    for (int n = 0; n < 20; ++n) call("appendPng", QVariantMap{{"bytes", pngFrame(320, 240, n)}});

    // Installed after the frames are sent, so it collects only lines logged from the quit onwards.
    LogCapture log;
    runEventLoopUntilQuit([this] { host.window()->close(); });

    EXPECT_TRUE(log.contains("[HostApplication] recorder finalized frames=20")) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("[DesktopAudioTap] released 0 persistent renderer(s)"));
    const auto probe = probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    // All 20 appended pictures must come back as decoded video frames, so a file that opens but
    // lost its last frames fails too.
    EXPECT_EQ(probe.framesOf("video").size(), 20);
    EXPECT_EQ(host.window(), nullptr);
}

TEST_F(HostQuitTest, QuittingBeforeTheFirstFrameRemovesTheFile) {
    ASSERT_TRUE(host.start());
    const QString file = dir.filePath("noframes.mp4");
    call("start", QVariantMap{{"path", file}});

    LogCapture log;
    runEventLoopUntilQuit([] { QApplication::quit(); });

    // With no frames there is no video to finish, so the finalize step reports this message and
    // the file must be gone afterwards.
    EXPECT_TRUE(log.contains("[HostApplication] recorder finalize: No video frames were captured"));
    EXPECT_FALSE(QFile::exists(file));
    // The termination steps run once, however often quitting is asked for.
    host.applicationWillTerminate();
    // The filter matches substrings, so "recorder finalize" also finds "recorder finalized
    // frames=". A second pass would be counted whichever of the two lines it logged.
    EXPECT_EQ(log.lines().filter("[HostApplication] recorder finalize").size(), 1);
}

// Termination must reach the recorders started under a recordingId as well as the default one.
// Frames are interleaved and differ in size (64x48 and 96x64), so both recordings are open at the
// same time.
TEST_F(HostQuitTest, QuittingFinishesEveryCamerasRecording) {
    ASSERT_TRUE(host.start());
    const QString a = dir.filePath("a.mp4");
    const QString b = dir.filePath("b.mp4");
    call("start", QVariantMap{{"path", a}, {"recordingId", "camA"}});
    call("start", QVariantMap{{"path", b}, {"recordingId", "camB"}});
    for (int n = 0; n < 4; ++n) {
        call("appendPng", QVariantMap{{"bytes", pngFrame(64, 48, n)}, {"recordingId", "camA"}});
        call("appendPng", QVariantMap{{"bytes", pngFrame(96, 64, n)}, {"recordingId", "camB"}});
    }
    LogCapture log;
    host.applicationWillTerminate();
    EXPECT_TRUE(log.contains("[HostApplication] recorder finalized frames=0")) << "the idle default recorder";
    // One line for camA and one for camB; the default recorder's frames=0 line does not match.
    EXPECT_EQ(log.lines().filter("[HostApplication] recorder finalized frames=4").size(), 2);
    EXPECT_TRUE(probeFile(a).playable());
    EXPECT_TRUE(probeFile(b).playable());
}

TEST(HostProgram, StartsOffscreenAndExitsCleanlyOnSigterm) {
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Points the program's configuration at the temporary directory, so the user's own settings
    // neither affect the test nor get changed by it.
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    // The test follows the program through its log, so these categories must be switched on
    // whatever the surrounding environment says.
    env.insert("QT_LOGGING_RULES", "orvanta.*=true");
    program.setProcessEnvironment(env);
    // Qt usually logs to standard error; merging the channels lets readAll() see those lines along
    // with standard output.
    program.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    QObject::connect(&program, &QProcess::readyRead, [&] { output += QString::fromUtf8(program.readAll()); });
    program.start(QStringLiteral(ORVANTA_PROGRAM_PATH), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The signal must wait for this line: sent during startup, it could end the process before the
    // program is ready to handle it.
    ASSERT_TRUE(test::waitUntil([&] { return output.contains("[HostApplication] started"); }, 60000))
        << output.toStdString();

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 60000));
    // Picks up output that was still buffered when the process ended, as the final log lines
    // checked below may be.
    output += QString::fromUtf8(program.readAll());
    // A process ended by SIGTERM's default action would be reported as CrashExit, so a normal exit
    // with code 0 shows that the program handled the signal and left by itself.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[HostApplication] recorder finalized frames=0")) << output.toStdString();
    EXPECT_TRUE(output.contains("[DesktopAudioTap] released 0 persistent renderer(s)"));
}

TEST(HostMedia, RecordingsHearConnectionsMadeOnTheProgramsEngine) {
    // The host makes the one engine; a connection the app makes on it carries the camera's sound.
    QTemporaryDir dir;
    HostApplication host(HostApplication::Options{dir.filePath("prefs.json"), nullptr, rtc::test::loopbackSettings(), {}});
    ASSERT_TRUE(host.start());
    // Built on host.media(), not on an engine of the test's own; the recorder can find the
    // viewer's connection by id only if it looks at this same engine.
    rtc::test::LoopbackLink link(host.media());
    auto local = runTask(host.media().getUserMedia(orvanta::rtc::CaptureConstraints{
        orvanta::rtc::AudioConstraints{}, orvanta::rtc::VideoConstraints{}}));
    for (const auto& t : local->tracks()) link.camera().addTrack(t, {local->id()});
    runTask(link.negotiate(link.camera()));
    // Both remote tracks have to exist before the start call, which passes the video track's id
    // and expects sound at once.
    ASSERT_TRUE(test::waitUntil([&] {
        return link.viewerRemote(rtc::MediaStreamTrack::Kind::Video) && link.viewerRemote(rtc::MediaStreamTrack::Kind::Audio);
    }, 30000));

    const QVariantMap started =
        runTask(host.messenger().invokeMethod(
                    "orvanta/desktop_recorder", "start",
                    QVariantMap{{"path", dir.filePath("camera.mp4")},
                                {"videoTrackId", link.viewerRemote(rtc::MediaStreamTrack::Kind::Video)->id()},
                                {"peerConnectionId", link.viewer().id()}}))
            .toMap();
    EXPECT_EQ(started.value("hasAudio"), QVariant(true)) << "the recorder looked at another engine";
    runTask(link.closeBoth());
    local->dispose();
}

// The program decides the profile (--mobile, ORVANTA_PROFILE) and the window's screens follow it.
TEST(HostWindow, RunsInTheProfileTheProgramWasStartedWith) {
    for (const bool mobile : {false, true}) {
        SCOPED_TRACE(mobile ? "phone" : "desktop");
        QTemporaryDir dir;
        HostApplication::Options options{dir.filePath("prefs.json"), nullptr, rtc::test::loopbackSettings(), {}};
        // Set on the options before the host is built, since the profile is read from them. A new
        // host and directory per pass keep the two profiles apart.
        options.platform = AppPlatform(mobile);
        HostApplication host(options);
        ASSERT_TRUE(host.start());
        auto* root = host.window()->findChild<OrvantaApp*>();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->platform().isMobile(), mobile);
        auto* subtitle = root->findChild<QLabel*>(QStringLiteral("subtitle"));
        ASSERT_TRUE(subtitle);
        // Compared with the app's own localized strings, so the check holds in whichever language
        // the app picks.
        EXPECT_EQ(subtitle->text(), mobile ? root->l10n().roleSelectionSubtitleMobile()
                                           : root->l10n().roleSelectionSubtitleDesktop());
    }
}

}  // namespace
}  // namespace orvanta
