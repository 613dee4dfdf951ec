// The audio tap on our real WebRTC layer: a camera and a viewer peer connection in one process
// (synthetic picture and tone, loopback ICE), and the viewer's recording of the camera with its
// sound, frames captured from the remote video track as the application does.

#include "desktop_recorder_channel.h"
#include "desktop_recorder_pool.h"
#include "desktop_webrtc_audio_renderer.h"
#include "host_test_support.h"
#include "loopback_link.h"
#include "persistent_audio_tap_registry.h"
#include "platform/method_channel.h"
#include "rtc/media_stream.h"
#include "rtc/media_stream_track.h"
#include "rtc_track_directory.h"
#include "support/coro_test.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using rtc::MediaStreamTrack;
using test::runTask;
using test::waitUntil;

// Sends a camera's picture and tone over a real peer connection, records them on the viewer's side
// through the recorder channel, and checks the file with ffprobe. The renderer's call count shows
// first that sound arrives and later that it stops after release.
TEST(RtcAudioTap, RecordsTheCamerasSoundFromALivePeerConnection) {
    auto engine = rtc::createMediaEngine(rtc::test::loopbackSettings());
    rtc::test::LoopbackLink link(*engine);
    auto local = runTask(engine->getUserMedia(
        rtc::CaptureConstraints{rtc::AudioConstraints{}, rtc::VideoConstraints::sized(320, 240)}));
    for (const auto& t : local->tracks()) link.camera().addTrack(t, {local->id()});
    runTask(link.negotiate(link.camera()));
    ASSERT_TRUE(waitUntil([&] {
        return link.viewerRemote(MediaStreamTrack::Kind::Video) && link.viewerRemote(MediaStreamTrack::Kind::Audio);
    }, 30000));
    const auto video = link.viewerRemote(MediaStreamTrack::Kind::Video);
    const auto audio = link.viewerRemote(MediaStreamTrack::Kind::Audio);

    // The pool gets plain pointers to tracks and taps, so both are declared before it and outlive
    // it; the channel, which refers to the pool, comes last and goes first.
    RtcTrackDirectory tracks(*engine);
    PersistentAudioTapRegistry taps;
    DesktopRecorderPool pool{AudioTapEnvironment{&tracks, &taps}};
    MethodChannelRegistry messenger;
    DesktopRecorderChannel channel(messenger, pool);
    auto call = [&](const QString& method, const QVariant& args = {}) {
        return runTask(messenger.invokeMethod("orvanta/desktop_recorder", method, args)).toMap();
    };
    // captureFrame throws while no picture has arrived, so it is retried for up to 30 seconds. If
    // none comes, the returned array is empty and the append that follows has no picture to work
    // with.
    auto capture = [&] {
        QByteArray png;
        waitUntil([&] {
            try {
                png = runTask(video->captureFrame());
                return true;
            } catch (const std::exception&) {
                return false;  // no frame yet
            }
        }, 30000);
        return png;
    };

    QTemporaryDir dir;
    const QString file = dir.filePath("camera.mp4");
    const QVariantMap started = call("start", QVariantMap{{"path", file},
                                                           {"fps", 6.0},
                                                           {"videoTrackId", video->id()},
                                                           {"peerConnectionId", link.viewer().id()},
                                                           {"enableAudio", true}});
    EXPECT_EQ(started.value("hasAudio"), QVariant(true));
    EXPECT_EQ(call("appendPng", QVariantMap{{"bytes", capture()}}).value("frames").toLongLong(), 1);

    tracks.refresh();
    // Asks the registry the pool was given, for the same audio track, so the count read here
    // belongs to the tap that feeds the recording. The local also lets the count be read after the
    // release below.
    const auto renderer = taps.persistentTapForAudioTrack(tracks.trackById(audio->id(), link.viewer().id()))->renderer;
    const auto before = renderer->renderCount();
    // Waits for 50 further calls: from a count of 7 it goes on at 57. At WebRTC's usual 10 ms per
    // call that is about 0.5 s of sound, enough for the 0.3 s duration check on the file.
    ASSERT_TRUE(waitUntil([&] { return renderer->renderCount() >= before + 50; }, 30000)) << "no sound reached the tap";
    // Five more frames after the first make the 6 expected from stop.
    for (int n = 1; n < 6; ++n) call("appendPng", QVariantMap{{"bytes", capture()}});

    const QVariantMap stopped = call("stop");
    EXPECT_EQ(stopped.value("frames").toLongLong(), 6);
    EXPECT_EQ(stopped.value("hasAudio"), QVariant(true));
    const auto probe = test::probeFile(file);
    ASSERT_TRUE(probe.playable()) << probe.errors.toStdString();
    const QJsonObject sound = probe.stream("audio");
    EXPECT_EQ(sound.value("codec_name").toString(), "aac");
    EXPECT_EQ(sound.value("channels").toInt(), 1);
    // ffprobe writes sample_rate and duration as JSON strings but channels as a number, hence the
    // different conversions.
    EXPECT_EQ(sound.value("sample_rate").toString(), "48000");
    EXPECT_GT(sound.value("duration").toString().toDouble(), 0.3);

    taps.releaseAllPersistentSinks();
    // Read after the release and compared again once both connections are closed; the connection
    // is still live in between, so a renderer left attached would push the count up.
    const auto afterRelease = renderer->renderCount();
    runTask(link.closeBoth());
    EXPECT_EQ(renderer->renderCount(), afterRelease) << "a released renderer was still called";
    local->dispose();
}

}  // namespace
}  // namespace orvanta
