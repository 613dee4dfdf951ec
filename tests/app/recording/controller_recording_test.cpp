// Recording through the controllers: a viewer records on this computer while the camera keeps
// the books, another viewer is refused, and the errors a viewer shows clear themselves.
#include "app/webrtc/controller_fixture.h"
#include "platform/method_channel.h"
#include "services/recording/parent_local_recording_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace orvanta::test {
namespace {

using rtc::IceConnectionState;

// Answers the recorder channel as the desktop host does, writing a file that grows per frame.
void serveRecorder(MethodChannelRegistry& registry, QString& path) {
    registry.setMethodCallHandler(ParentLocalRecordingService::kChannel, [&path](const MethodCall& call, MethodResult result) {
        const QVariantMap args = call.arguments.toMap();
        static int frames = 0;
        if (call.method == QLatin1String("start")) {
            path = args.value(QStringLiteral("path")).toString();
            frames = 0;
            QFile(path).open(QIODevice::WriteOnly);
        } else if (call.method == QLatin1String("appendPng")) {
            QFile f(path);
            f.open(QIODevice::Append);
            f.write(QByteArray(2048, 'x'));
            result.success(QVariantMap{{QStringLiteral("frames"), ++frames}});
            return;
        }
        result.success(QVariantMap{});
    });
}

class ControllerRecordingTest : public ControllerFixture {
protected:
    // A connected camera and viewer whose picture is live.
    Paired liveLink() {
        auto p = pairUp();
        auto video = std::make_shared<FakeTrack>(QStringLiteral("remote-video"), rtc::MediaStreamTrack::Kind::Video);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        video->frame = png;
        auto stream = std::make_shared<rtc::MediaStream>(QStringLiteral("remote"));
        stream->addTrack(video);
        Q_EMIT p.viewerPc->track(rtc::TrackEvent{nullptr, video, {stream}});
        p.cameraPc->setIce(IceConnectionState::Connected);
        p.viewerPc->setIce(IceConnectionState::Connected);
        return p;
    }

    MethodChannelRegistry registry;
    QString hostPath;
    QTemporaryDir dir;
};

TEST_F(ControllerRecordingTest, AViewerRecordsHereWhileTheCameraKeepsTheBooksAndRefusesOthers) {
    recorderChannel = &registry;
    serveRecorder(registry, hostPath);
    auto p = liveLink();
    QSignalSpy saved(&p.viewer, &WebRtcController::recordingSaved);

    ASSERT_TRUE(runTask(p.viewer.setRecording(true, RecordingQuality::high, RecordingSink::parentLocal, dir.path())));
    EXPECT_TRUE(p.viewer.isRecording());
    EXPECT_EQ(p.viewer.recordingSink(), RecordingSink::parentLocal);
    ASSERT_TRUE(waitUntil([&] { return p.camera.isRecording(); })) << "the camera learns of it";
    EXPECT_EQ(p.camera.recordingSink(), RecordingSink::parentLocal);

    // Another viewer asks to record on its computer: refused, told alone.
    auto other = probe(DeviceRole::parent, *p.camera.pin());
    SignalingMessage ask;
    ask.type = PeerSignalType::recordingParentLocal;
    ask.roomId = *p.camera.pin();
    ask.fromRole = QStringLiteral("parent");
    ask.toPeerId = p.camera.signaling().peerId();
    ask.payload = Json{{"active", true}, {"sink", "parentLocal"}, {"quality", "low"}};
    runTask(other->send(ask));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : receivedOf(PeerSignalType::recording))
            if (m.payloadString("error") == QStringLiteral("recording_busy")) return true;
        return false;
    }));
    EXPECT_EQ(p.camera.recordingSink(), RecordingSink::parentLocal);
    EXPECT_TRUE(p.viewer.isRecording()) << "the refusal is not this viewer's business";

    ASSERT_TRUE(runTask(p.viewer.setRecording(false)));
    EXPECT_FALSE(p.viewer.isRecording());
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), hostPath);
    EXPECT_TRUE(QFile::exists(hostPath));
    ASSERT_TRUE(waitUntil([&] { return !p.camera.isRecording(); }));
}

TEST_F(ControllerRecordingTest, AViewersRecordingErrorsClearThemselvesAfterEightSeconds) {
    struct Case {
        const char* name;
        bool live;          // a connected link with a picture
        bool host;          // a recorder channel in this program
        RecordingSink sink;
        QString folder;
        QString error;
    };
    const Case cases[] = {
        {"no camera yet", false, true, RecordingSink::baby, {}, QStringLiteral("baby_not_connected")},
        {"no folder", true, true, RecordingSink::parentLocal, QStringLiteral("  "), QStringLiteral("No save folder selected")},
        {"no desktop recorder", true, false, RecordingSink::parentLocal, QStringLiteral("/tmp"),
         QStringLiteral("Desktop recorder unavailable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorderChannel = c.host ? &registry : nullptr;
        serveRecorder(registry, hostPath);
        WebRtcController* viewer = nullptr;
        if (c.live) {
            viewer = &liveLink().viewer;
        } else {
            viewer = &make(DeviceRole::parent);
        }
        auto started = std::make_shared<std::optional<bool>>();
        auto setting = [](WebRtcController* v, Case k, auto out) -> QCoro::Task<> {
            *out = co_await v->setRecording(true, RecordingQuality::low, k.sink, k.folder);
        };
        setting(viewer, c, started);
        // The attempts wait on the clock between them.
        for (int i = 0; i < 50 && !started->has_value(); ++i) {
            clock.advance(50);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(started->has_value());
        EXPECT_FALSE(**started);
        EXPECT_EQ(viewer->recordingError(), c.error);
        EXPECT_FALSE(viewer->isRecording());
        // (A paired camera's own state messages may replace a viewer's error meanwhile: only the
        // lone viewer shows that nothing else clears it early.)
        clock.advance(7'000);
        if (!c.live) EXPECT_EQ(viewer->recordingError(), c.error);
        clock.advance(1'000);
        EXPECT_FALSE(viewer->recordingError().has_value());
    }
}

}  // namespace
}  // namespace orvanta::test
