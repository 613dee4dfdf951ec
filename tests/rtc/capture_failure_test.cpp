// A capture that fails ends its track: through the pipeline's bus, with the device and the error
// as the reason, on the main thread. The synthetic script's outage takes the same path, and the
// camera can be opened again once it is over.

#include "loopback_link.h"

#include "rtc/gst/audio_capture.h"
#include "rtc/gst/gst_media_engine.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/time_source.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/rtc_error.h"
#include "support/coro_test.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

const CaptureConstraints kAudioAndVideo{AudioConstraints{}, VideoConstraints{}};

std::shared_ptr<gst::GstMediaTrack> gstTrack(const std::shared_ptr<MediaStreamTrack>& track) {
    return std::dynamic_pointer_cast<gst::GstMediaTrack>(track);
}

// Records endedChanged: how often, and whether always on the main thread.
struct EndedWatch {
    explicit EndedWatch(MediaStreamTrack& track) {
        QObject::connect(&track, &MediaStreamTrack::endedChanged, &scope, [this] {
            ++count;
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    }
    QObject scope;
    int count = 0;
    bool onMainThread = true;
};

QString errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RtcError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// A device error of either kind ends that track, and only that one, with "<device>: <error>".
TEST(CaptureFailureTest, ADeviceErrorEndsItsTrackWithTheDeviceAndTheError) {
    struct Case {
        const char* name;
        MediaStreamTrack::Kind failing;
        const char* reason;
    };
    for (const Case c : {Case{"camera unplugged", MediaStreamTrack::Kind::Video, "synthetic camera: Device unplugged"},
                         Case{"microphone gone", MediaStreamTrack::Kind::Audio, "synthetic microphone: Device unplugged"}}) {
        SCOPED_TRACE(c.name);
        auto engine = createMediaEngine(loopbackSettings());
        auto stream = runTask(engine->getUserMedia(kAudioAndVideo));
        auto failing = gstTrack(c.failing == MediaStreamTrack::Kind::Video ? stream->videoTracks().first()
                                                                           : stream->audioTracks().first());
        auto other = gstTrack(c.failing == MediaStreamTrack::Kind::Video ? stream->audioTracks().first()
                                                                         : stream->videoTracks().first());
        EndedWatch watch(*failing);

        if (failing->videoCapture()) failing->videoCapture()->postDeviceError(QStringLiteral("Device unplugged"));
        if (failing->audioCapture()) failing->audioCapture()->postDeviceError(QStringLiteral("Device unplugged"));
        ASSERT_TRUE(waitUntil([&] { return failing->ended(); }));
        EXPECT_EQ(failing->endedReason(), QString::fromUtf8(c.reason));
        EXPECT_EQ(watch.count, 1);
        EXPECT_TRUE(watch.onMainThread);
        // The failed pipeline lets go of its device.
        EXPECT_TRUE(failing->videoCapture() ? failing->videoCapture()->stopped() : failing->audioCapture()->stopped());
        EXPECT_FALSE(other->ended());
        EXPECT_TRUE(other->endedReason().isEmpty());

        // A second error and a later stop() change nothing.
        if (failing->videoCapture()) failing->videoCapture()->postDeviceError(QStringLiteral("again"));
        QCoreApplication::processEvents();
        failing->stop();
        EXPECT_EQ(failing->endedReason(), QString::fromUtf8(c.reason));
        EXPECT_EQ(watch.count, 1);

        // Ended by its owner: no reason.
        stream->dispose();
        EXPECT_TRUE(other->ended());
        EXPECT_TRUE(other->endedReason().isEmpty());
    }
}

class SyntheticOutageTest : public ::testing::Test {
protected:
    void SetUp() override {
        MediaSettings settings = loopbackSettings();
        settings.syntheticScript = QStringLiteral("outage@20-30");
        engine = std::make_unique<gst::GstMediaEngine>(settings, nullptr, clock);
    }
    // Moves the engine's time to `ms` after its creation and lets the script act.
    void at(qint64 ms) {
        clock->set(ms);
        engine->runSyntheticScript();
        QCoreApplication::processEvents();  // what the bus posted to the main thread
    }
    std::shared_ptr<gst::ManualTimeSource> clock = std::make_shared<gst::ManualTimeSource>();
    std::unique_ptr<gst::GstMediaEngine> engine;
};

TEST_F(SyntheticOutageTest, TheCameraIsLostAtTheStartAndCannotBeOpenedUntilTheEnd) {
    auto stream = runTask(engine->getUserMedia(kAudioAndVideo));
    auto video = stream->videoTracks().first();
    auto audio = stream->audioTracks().first();
    EndedWatch watch(*video);

    at(19999);
    EXPECT_FALSE(video->ended());
    at(20000);
    ASSERT_TRUE(waitUntil([&] { return video->ended(); }));
    EXPECT_EQ(video->endedReason(), QStringLiteral("synthetic camera: device lost"));
    EXPECT_EQ(watch.count, 1);
    EXPECT_FALSE(audio->ended()) << "sound is not part of the outage";

    for (qint64 ms : {20000, 25000, 29999}) {
        at(ms);
        EXPECT_EQ(
            errorOf([&] {
                runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, VideoConstraints{}}));
            }),
            QStringLiteral("synthetic camera: device unavailable"))
            << ms;
        EXPECT_EQ(errorOf([&] { runTask(engine->getUserMedia(kAudioAndVideo)); }),
                  QStringLiteral("synthetic camera: device unavailable"))
            << ms;
    }
    auto microphone =
        runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, std::nullopt}));
    EXPECT_FALSE(microphone->audioTracks().first()->ended());

    at(30000);
    auto reopened =
        runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, VideoConstraints{}}));
    auto camera = reopened->videoTracks().first();
    EXPECT_TRUE(waitUntil([&] { return !camera->frameSize().isEmpty(); }, 20000)) << "the new capture runs";
    EXPECT_FALSE(camera->ended());
    // The outage is over for good: later time does not end the new capture.
    at(60000);
    EXPECT_FALSE(camera->ended());

    for (const auto& s : {stream, microphone, reopened}) s->dispose();
}

TEST(SyntheticOutageEngineTest, ABadScriptIsRefusedWhenTheEngineIsMade) {
    MediaSettings settings = loopbackSettings();
    settings.syntheticScript = QStringLiteral("outage@5-1");
    EXPECT_THROW(createMediaEngine(settings), std::invalid_argument);
}

}  // namespace
}  // namespace orvanta::rtc::test
