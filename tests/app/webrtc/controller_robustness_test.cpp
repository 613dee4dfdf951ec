// The controller when things go wrong: disposed in the middle of its work, a picture that stops
// arriving, a capture device that is lost and comes back. Plus the rules one peer link keeps.

#include "app/webrtc/controller_fixture.h"
#include "core/lifetime.h"

#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

using namespace orvanta;
using namespace orvanta::test;
using rtc::IceConnectionState;

namespace {

// Runs a task to its end in the background, keeping its error.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
std::shared_ptr<Outcome> start(QCoro::Task<> task) {
    auto outcome = std::make_shared<Outcome>();
    track(std::move(task), outcome);
    return outcome;
}

// Something a fake waits on until the test lets it go.
struct Gate {
    Pending<> opened;
    std::function<QCoro::Task<>()> waiter() {
        return [this]() -> QCoro::Task<> {
            Pending<> p = opened;
            co_await p;
        };
    }
    void open() { opened.resolve({}); }
};

}  // namespace

using ControllerDisposeTest = ControllerFixture;

TEST_F(ControllerDisposeTest, DisposeWhileConnectingEndsTheStartAndNothingFollows) {
    // A server that takes connections and never answers: the connect attempt hangs.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (silent.nextPendingConnection()) ++connections;
    });
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1/signal.php?token=t").arg(silent.serverPort());
    std::weak_ptr<SignalingService> signaling;
    ControllerServices services{clock, *settings, *eventLog, media};
    services.makeSignaling = [&] {
        auto s = std::make_shared<SignalingService>(clock, [endpoint] { return endpoint; });
        signaling = s;
        return s;
    };
    auto camera = std::make_unique<WebRtcController>(services, DeviceRole::baby);
    auto starting = start(camera->startSession());
    ASSERT_TRUE(waitUntil([&] { return connections == 1; }));

    camera->dispose();
    ASSERT_TRUE(waitUntil([&] { return starting->done; }));
    EXPECT_TRUE(isOwnerGone(starting->error));

    // Time passes for every back-off and time-out: no new attempt, no poll, no capture.
    for (int i = 0; i < 10; ++i) clock.advance(10'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 1);
    if (auto s = signaling.lock()) {
        EXPECT_FALSE(s->isConnected());
        EXPECT_FALSE(s->isPolling());
    }
    EXPECT_TRUE(media.captures.isEmpty());
    EXPECT_EQ(camera->status(), MonitorStatus::waitingPeer);
    camera.reset();
    QCoreApplication::processEvents();
}

TEST_F(ControllerDisposeTest, DisposeWhileTheCaptureOpensSendsTheHangUpAndDropsTheLateStream) {
    Gate device;
    media.captureGate = device.waiter();
    auto& camera = make(DeviceRole::baby);
    auto starting = start(camera.startSession());
    ASSERT_TRUE(waitUntil([&] { return media.captures.size() == 1; }));
    auto watcher = probe(DeviceRole::parent, *camera.pin());

    camera.dispose();
    ASSERT_TRUE(waitUntil([&] { return starting->done; }));
    EXPECT_TRUE(isOwnerGone(starting->error));
    // The camera had joined: the room hears it leave.
    ASSERT_TRUE(waitUntil([&] { return !receivedOf(PeerSignalType::hangup).empty(); }));
    EXPECT_EQ(receivedOf(PeerSignalType::hangup).front().fromPeerId,
              ControllerTestAccess::signaling(camera).peerId());

    // The device answers after all: its stream is closed, not kept.
    device.open();
    ASSERT_TRUE(waitUntil([&] { return media.lastVideoTrack() && media.lastVideoTrack()->ended(); }));
    EXPECT_FALSE(camera.localStream());
    EXPECT_TRUE(media.created.empty()) << "no connection may be made after dispose";
    runTask(watcher->disconnect());
}

TEST_F(ControllerDisposeTest, DisposeWhileAnsweringSendsNoAnswer) {
    Gate remote;
    media.remoteGate = remote.waiter();
    auto& viewer = make(DeviceRole::parent);
    runTask(viewer.startSession(QStringLiteral("424242")));
    auto cameraProbe = probe(DeviceRole::baby, QStringLiteral("424242"));
    SignalingMessage offer;
    offer.type = PeerSignalType::offer;
    offer.fromRole = QStringLiteral("baby");
    offer.fromPeerId = cameraProbe->peerId();
    offer.payload = Json{{"sdp", "v=0 offer"}, {"type", "offer"}};
    auto handling = start(ControllerTestAccess::onSignal(viewer, offer));
    ASSERT_TRUE(waitUntil([&] { return !media.created.empty(); }));

    viewer.dispose();
    remote.open();
    ASSERT_TRUE(waitUntil([&] { return handling->done; }));
    EXPECT_FALSE(handling->error) << "the message handler never fails towards the client";
    // The hang-up of the disposal reaches the camera, an answer never does.
    ASSERT_TRUE(waitUntil([&] { return !receivedOf(PeerSignalType::hangup).empty(); }));
    EXPECT_TRUE(receivedOf(PeerSignalType::answer).empty());
    EXPECT_EQ(media.answers, 0) << "no answer is made after dispose";
    runTask(cameraProbe->disconnect());
}

using ControllerMediaFailureTest = ControllerFixture;

TEST_F(ControllerMediaFailureTest, AConnectedViewerShowsAStalePictureUntilFramesReturn) {
    auto [camera, viewer, cameraPc, pc] = pairUp();
    ASSERT_TRUE(pc);

    auto video = std::make_shared<FakeTrack>(QStringLiteral("remote-video"), rtc::MediaStreamTrack::Kind::Video);
    auto stream = std::make_shared<rtc::MediaStream>(QStringLiteral("remote"));
    stream->addTrack(video);
    Q_EMIT pc->track(rtc::TrackEvent{nullptr, video, {stream}});
    pc->setIce(IceConnectionState::Connected);
    ASSERT_EQ(viewer.status(), MonitorStatus::connected);

    QImage frame(64, 36, QImage::Format_RGBX8888);
    frame.fill(Qt::gray);
    auto deliver = [&] {
        const auto before = viewer.remoteRenderer().framesRendered();
        video->pushFrame(frame);
        return waitUntil([&] { return viewer.remoteRenderer().framesRendered() > before; });
    };

    // Frames keep coming: never stale, however long it runs.
    for (int i = 0; i < 10; ++i) {
        clock.advance(1'000);
        ASSERT_TRUE(deliver());
    }
    EXPECT_FALSE(viewer.pictureStale());

    // The picture stops: stale once the last frame is older than the limit (checked every second).
    clock.advance(WebRtcController::kStalePictureMs);
    EXPECT_FALSE(viewer.pictureStale());
    clock.advance(1'000);
    EXPECT_TRUE(viewer.pictureStale());

    ASSERT_TRUE(deliver());
    EXPECT_FALSE(viewer.pictureStale());

    // Stale again, then the link drops: a link that is not connected shows its own status instead.
    clock.advance(WebRtcController::kStalePictureMs + 1'000);
    ASSERT_TRUE(viewer.pictureStale());
    pc->setIce(IceConnectionState::Failed);
    EXPECT_FALSE(viewer.pictureStale());
    clock.advance(10'000);
    EXPECT_FALSE(viewer.pictureStale());
}

TEST_F(ControllerMediaFailureTest, ALostCaptureIsRetriedAndResumesOnTheSameConnections) {
    auto [camera, viewer, pc, viewerPc] = pairUp();
    ASSERT_TRUE(pc);
    pc->setIce(IceConnectionState::Connected);
    const auto original = camera.localStream();
    ASSERT_TRUE(original);
    auto* lost = media.lastVideoTrack();
    const int opened = media.captures.size();

    lost->fail(QStringLiteral("synthetic camera: device lost"));
    EXPECT_EQ(camera.captureLost(), QStringLiteral("synthetic camera: device lost"));
    EXPECT_EQ(camera.status(), MonitorStatus::connected) << "the link itself is fine";

    // The device stays away for two tries.
    media.failCapture = true;
    clock.advance(WebRtcController::kCaptureRetryMs);
    ASSERT_TRUE(waitUntil([&] { return media.captures.size() == opened + 1; }));
    clock.advance(WebRtcController::kCaptureRetryMs);
    ASSERT_TRUE(waitUntil([&] { return media.captures.size() == opened + 2; }));
    EXPECT_TRUE(camera.captureLost().has_value());
    EXPECT_EQ(camera.localStream(), original);

    // Back: the same connection sends the new tracks, without a new offer.
    media.failCapture = false;
    const int offers = pc->offerOptions.size();
    clock.advance(WebRtcController::kCaptureRetryMs);
    ASSERT_TRUE(waitUntil([&] { return !camera.captureLost().has_value(); }));
    const auto fresh = camera.localStream();
    ASSERT_TRUE(fresh && fresh != original);
    EXPECT_EQ(pc->videoSender()->track(), fresh->videoTracks().first());
    EXPECT_EQ(pc->videoSender()->replacements, 1);
    EXPECT_EQ(pc->offerOptions.size(), offers);
    EXPECT_EQ(camera.localRenderer().srcObject(), fresh);
    EXPECT_TRUE(original->audioTracks().first()->ended()) << "the old capture is released";

    // No more tries once it is back; a track we stop ourselves is not a lost device.
    const int after = media.captures.size();
    clock.advance(5 * WebRtcController::kCaptureRetryMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(media.captures.size(), after);
    runTask(camera.hangUp());
    EXPECT_FALSE(camera.captureLost().has_value());
}

TEST(PeerLinkTest, EarlyCandidatesWaitInOrderAndAreHandedOutOnce) {
    PeerLink link(
        std::make_unique<FakePeerConnection>(QStringLiteral("pc"), rtc::PeerConnectionConfig{}),
        nullptr);
    const rtc::IceCandidate a{QStringLiteral("candidate:a"), QStringLiteral("0"), 0};
    const rtc::IceCandidate b{QStringLiteral("candidate:b"), QStringLiteral("0"), 0};
    EXPECT_TRUE(link.holdIfEarly(a));
    EXPECT_TRUE(link.holdIfEarly(b));
    EXPECT_TRUE(link.takeHeldCandidates().isEmpty()) << "nothing is handed out before the description";
    link.markRemoteDescriptionSet();
    const auto held = link.takeHeldCandidates();
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held[0].candidate, a.candidate);
    EXPECT_EQ(held[1].candidate, b.candidate);
    EXPECT_TRUE(link.takeHeldCandidates().isEmpty());
    EXPECT_FALSE(link.holdIfEarly(a)) << "once the description is set, candidates apply at once";
    link.forget();
    EXPECT_TRUE(link.holdIfEarly(a)) << "a closed link starts over";
}

TEST(PeerLinkTest, OffersAreAnsweredOneAtATimeAndTheNewestWaitingOneWins) {
    PeerLink link(
        std::make_unique<FakePeerConnection>(QStringLiteral("pc"), rtc::PeerConnectionConfig{}),
        nullptr);
    auto offer = [](const char* sdp) {
        SignalingMessage m;
        m.type = PeerSignalType::offer;
        m.payload = Json{{"sdp", sdp}, {"type", "offer"}};
        return m;
    };
    ASSERT_TRUE(link.beginAnswer(offer("first")));
    EXPECT_FALSE(link.answerSuperseded());
    EXPECT_FALSE(link.beginAnswer(offer("second")));
    EXPECT_FALSE(link.beginAnswer(offer("third")));
    EXPECT_TRUE(link.answerSuperseded());
    const auto next = link.nextOffer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payloadString("sdp"), QStringLiteral("third"));
    EXPECT_TRUE(link.answering());
    EXPECT_FALSE(link.nextOffer());
    EXPECT_FALSE(link.answering());

    // A failed answer leaves nothing waiting behind it.
    ASSERT_TRUE(link.beginAnswer(offer("fourth")));
    EXPECT_FALSE(link.beginAnswer(offer("fifth")));
    link.abandonAnswers();
    EXPECT_FALSE(link.answering());
    EXPECT_TRUE(link.beginAnswer(offer("sixth")));
}
