
#include "app/webrtc/controller_fixture.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using namespace orvanta;
using namespace orvanta::test;
using rtc::IceConnectionState;

namespace {

SignalingMessage msg(PeerSignalType type, std::optional<QString> fromRole, std::optional<QString> fromPeerId,
                     std::optional<Json> payload = std::nullopt, QString roomId = QString()) {
    SignalingMessage m;
    m.type = type;
    m.roomId = roomId;
    m.fromRole = std::move(fromRole);
    m.fromPeerId = std::move(fromPeerId);
    m.payload = std::move(payload);
    return m;
}

const QString kBaby = QStringLiteral("baby");
const QString kParent = QStringLiteral("parent");

}  // namespace

using ControllerLifecycleTest = ControllerFixture;

TEST_F(ControllerLifecycleTest, CameraPinIsSixSecureDigits) {
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString pin = WebRtcController::newPin();
        ASSERT_EQ(pin.size(), 6);
        for (QChar c : pin) ASSERT_TRUE(c.isDigit());
        seen.insert(pin);
    }
    EXPECT_GT(seen.size(), 190u);  // 200 draws from a million values practically never repeat
}

TEST_F(ControllerLifecycleTest, PairingNegotiatesAndLogsAndHangUpResets) {
    auto& camera = make(DeviceRole::baby, QStringLiteral("Nursery"));
    auto& viewer = make(DeviceRole::parent, QStringLiteral("Nursery"));
    pair(camera, viewer);

    const QString viewerId = ControllerTestAccess::signaling(viewer).peerId();
    const QString cameraId = ControllerTestAccess::signaling(camera).peerId();
    ASSERT_TRUE(waitUntil([&] { return viewer.babyPeerId() == cameraId; }));
    EXPECT_EQ(camera.status(), MonitorStatus::negotiating);
    ASSERT_TRUE(media.captures.first().video);
    EXPECT_EQ(media.captures.first().video->facingMode, rtc::FacingMode::Environment);

    auto* cameraPc = pcOf(camera, viewerId);
    auto* viewerPc = pcOf(viewer, cameraId);
    ASSERT_TRUE(cameraPc && viewerPc);
    // The camera sent audio and video; the viewer's answer already carried its muted microphone.
    EXPECT_EQ(cameraPc->senders().size(), 2);
    ASSERT_EQ(viewerPc->senders().size(), 1);
    EXPECT_TRUE(viewerPc->senders()[0]->track()->microphoneMuted());
    EXPECT_TRUE(viewer.parentMicNegotiated());
    EXPECT_EQ(camera.connectedParents(), 0);

    cameraPc->setIce(IceConnectionState::Connected);
    viewerPc->setIce(IceConnectionState::Connected);
    EXPECT_EQ(camera.status(), MonitorStatus::connected);
    EXPECT_EQ(viewer.status(), MonitorStatus::connected);
    EXPECT_EQ(camera.connectedParents(), 1);

    // Both ends logged the start of their session.
    const auto events = eventLog->events();
    ASSERT_GE(events.size(), 2);
    EXPECT_EQ(events[0].kind, EventKind::connected);
    EXPECT_EQ(events[0].roomPin, camera.pin());

    const QString pin = *camera.pin();
    runTask(camera.hangUp());
    EXPECT_EQ(camera.status(), MonitorStatus::idle);
    EXPECT_FALSE(camera.pin().has_value());
    EXPECT_TRUE(ControllerTestAccess::peers(camera).empty());
    EXPECT_FALSE(camera.localStream());
    EXPECT_TRUE(camera.icePath().isEmpty());
    EXPECT_EQ(eventLog->events().first().kind, EventKind::disconnected);
    EXPECT_EQ(eventLog->events().first().roomPin, pin);

    // The viewer hears the hang-up, closes its link and waits in the room.
    ASSERT_TRUE(waitUntil([&] { return viewer.status() == MonitorStatus::waitingPeer; }));
    EXPECT_TRUE(ControllerTestAccess::peers(viewer).empty());

    // A camera can start again, with a fresh PIN.
    runTask(camera.startSession());
    EXPECT_EQ(camera.status(), MonitorStatus::waitingPeer);
    EXPECT_EQ(camera.pin()->size(), 6);
}

TEST_F(ControllerLifecycleTest, AFailedStartKeepsTryingWithBackOffUntilTheRoomIsJoined) {
    auto& viewer = make(DeviceRole::parent);
    media.failCapture = true;  // irrelevant to a viewer: it opens no capture at start
    // A server that hangs up on every connection: each connect attempt fails at once.
    QTcpServer rude;
    ASSERT_TRUE(rude.listen(QHostAddress::LocalHost, 0));
    int attempts = 0;
    QObject::connect(&rude, &QTcpServer::newConnection, [&] {
        while (auto* socket = rude.nextPendingConnection()) {
            ++attempts;
            socket->abort();
            socket->deleteLater();
        }
    });
    QString endpoint =
        QStringLiteral("http://127.0.0.1:%1/signal.php?token=t").arg(rude.serverPort());
    ControllerServices services{clock, *settings, *eventLog, media};
    services.makeSignaling = [&] {
        return std::make_shared<SignalingService>(clock, [&endpoint] { return endpoint; });
    };
    WebRtcController lonely(services, DeviceRole::parent);
    bool failed = false;
    auto start = [&]() -> QCoro::Task<> {
        try {
            co_await lonely.startSession(QStringLiteral("012345"));
        } catch (const std::exception&) {
            failed = true;
        }
    };
    auto task = start();
    // Three refused connections, with the 0.5 s and 1 s pauses between them in virtual time.
    ASSERT_TRUE(waitUntil([&] {
        if (!failed) clock.advance(500);
        return failed;
    }));
    // Qt tries a request once more on a connection closed without an answer: two per attempt.
    EXPECT_GE(attempts, SignalingService::kConnectAttempts);
    EXPECT_EQ(lonely.pin(), QStringLiteral("012345"));
    EXPECT_FALSE(ControllerTestAccess::signaling(lonely).isPolling());
    EXPECT_EQ(viewer.status(), MonitorStatus::idle);
    // The caller heard of the failure; the link says it is trying again, and does.
    EXPECT_TRUE(lonely.startFailed());
    EXPECT_EQ(lonely.status(), MonitorStatus::reconnecting);
    auto& retries = lonely.reconnection();
    EXPECT_TRUE(retries.armed());
    const int firstTry = attempts;
    clock.advance(ReconnectionManager::delayMsForAttempt(0) - 1);
    waitMs(20);
    EXPECT_EQ(attempts, firstTry) << "nothing before the first pause is over";
    clock.advance(1);
    // The second try fails like the first.
    ASSERT_TRUE(waitUntil([&] {
        if (retries.inFlight()) clock.advance(500);
        return retries.attempt() == 1 && !retries.inFlight();
    }));
    EXPECT_GT(attempts, firstTry);
    EXPECT_TRUE(lonely.startFailed());

    // The server answers again: the next try, after a longer pause, joins the room.
    endpoint = settings->signalingUrl();
    const qint64 pause = ReconnectionManager::delayMsForAttempt(1);
    clock.advance(pause - 1);
    waitMs(20);
    EXPECT_EQ(retries.attempt(), 1);
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(100);
        return !lonely.startFailed();
    }));
    EXPECT_TRUE(ControllerTestAccess::signaling(lonely).isPolling());
    EXPECT_EQ(lonely.status(), MonitorStatus::waitingPeer);
    EXPECT_FALSE(retries.armed()) << "joined: nothing more to retry";
    for (const auto& event : eventLog->events())
        EXPECT_NE(event.kind, EventKind::connected) << "no camera yet";
    runTask(lonely.hangUp());
    EXPECT_TRUE(eventLog->events().isEmpty())
        << "a link that never reached its camera logs nothing";
}

using ControllerDispatchTest = ControllerFixture;

TEST_F(ControllerDispatchTest, FiltersDropOtherRoomsEchoesAndJoins) {
    auto& viewer = make(DeviceRole::parent);
    runTask(viewer.startSession(QStringLiteral("111111")));
    const QString own = ControllerTestAccess::signaling(viewer).peerId();
    struct Case {
        const char* name;
        SignalingMessage message;
        bool handled;
    };
    const Case cases[] = {
        {"another room", msg(PeerSignalType::error, kBaby, QStringLiteral("cam0000001"), {}, QStringLiteral("222222")), false},
        {"own room", msg(PeerSignalType::error, kBaby, QStringLiteral("cam0000001"), {}, QStringLiteral("111111")), true},
        {"no room", msg(PeerSignalType::error, kBaby, QStringLiteral("cam0000001")), true},
        {"echo", msg(PeerSignalType::error, kBaby, own), false},
        {"no sender", msg(PeerSignalType::error, std::nullopt, std::nullopt), true},
        {"join", msg(PeerSignalType::join, kBaby, QStringLiteral("cam0000001")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerTestAccess::setStatus(viewer, MonitorStatus::waitingPeer);
        runTask(ControllerTestAccess::onSignal(viewer, c.message));
        EXPECT_EQ(viewer.status() == MonitorStatus::error, c.handled);
    }
}

TEST_F(ControllerDispatchTest, ViewerAppliesCameraStatesOnlyFromTheCamera) {
    auto& viewer = make(DeviceRole::parent);
    runTask(viewer.startSession(QStringLiteral("111111")));
    const QString cam = QStringLiteral("cam0000001");
    struct Case {
        const char* name;
        SignalingMessage message;
        bool torch;
        BabyDisplayMode mode;
        bool front;
    };
    const Case cases[] = {
        {"torch on", msg(PeerSignalType::torch, kBaby, cam, Json{{"active", true}}), true, BabyDisplayMode::normal, false},
        {"torch text is not true", msg(PeerSignalType::torch, kBaby, cam, Json{{"active", "true"}}), false, BabyDisplayMode::normal, false},
        {"torch from a viewer", msg(PeerSignalType::torch, kParent, cam, Json{{"active", true}}), false, BabyDisplayMode::normal, false},
        {"night light", msg(PeerSignalType::displayMode, kBaby, cam, Json{{"mode", "nightLight"}}), false, BabyDisplayMode::nightLight, false},
        {"unknown mode", msg(PeerSignalType::displayMode, kBaby, cam, Json{{"mode", "disco"}}), false, BabyDisplayMode::normal, false},
        {"front lens", msg(PeerSignalType::switchCamera, kBaby, cam, Json{{"front", true}}), false, BabyDisplayMode::normal, true},
        {"front as text", msg(PeerSignalType::switchCamera, kBaby, cam, Json{{"front", "true"}}), false, BabyDisplayMode::normal, false},
        {"no role", msg(PeerSignalType::torch, std::nullopt, cam, Json{{"active", true}}), false, BabyDisplayMode::normal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerTestAccess::setCameraControls(viewer, false, BabyDisplayMode::black, false);
        const bool modeMessage = c.message.type == PeerSignalType::displayMode && c.message.fromRole == kBaby;
        runTask(ControllerTestAccess::onSignal(viewer, c.message));
        EXPECT_EQ(viewer.torchOn(), c.torch);
        EXPECT_EQ(viewer.displayMode(), modeMessage ? c.mode : BabyDisplayMode::black);
        EXPECT_EQ(viewer.frontCamera(), c.front);
    }
}

TEST_F(ControllerDispatchTest, ViewerAcceptsOffersOnlyFromTheCamera) {
    auto& viewer = make(DeviceRole::parent);
    runTask(viewer.startSession(QStringLiteral("111111")));
    const Json offer{{"sdp", "v=0"}, {"type", "offer"}};

    runTask(ControllerTestAccess::onSignal(
        viewer, msg(PeerSignalType::offer, kParent, QStringLiteral("viewer0002"), offer)));
    EXPECT_TRUE(ControllerTestAccess::peers(viewer).empty());
    EXPECT_FALSE(viewer.babyPeerId());

    // Without a role, the first sender is taken for the camera while the camera is unknown.
    runTask(ControllerTestAccess::onSignal(
        viewer, msg(PeerSignalType::offer, std::nullopt, QStringLiteral("cam0000001"), offer)));
    EXPECT_EQ(viewer.babyPeerId(), QStringLiteral("cam0000001"));
    ASSERT_TRUE(pcOf(viewer, QStringLiteral("cam0000001")));
    EXPECT_EQ(pcOf(viewer, QStringLiteral("cam0000001"))->answers, 1);

    // Once the camera is known, a role-less sender with another id is not it.
    runTask(ControllerTestAccess::onSignal(
        viewer, msg(PeerSignalType::offer, std::nullopt, QStringLiteral("other00003"), offer)));
    EXPECT_FALSE(viewer.peer(QStringLiteral("other00003")));

    // An offer without a description is a handling failure.
    runTask(ControllerTestAccess::onSignal(
        viewer, msg(PeerSignalType::offer, kBaby, QStringLiteral("cam0000001"))));
    EXPECT_EQ(viewer.status(), MonitorStatus::error);
}

TEST_F(ControllerDispatchTest, CandidatesBeforeTheOfferAreHeldThenAppliedOnceInOrder) {
    auto& viewer = make(DeviceRole::parent);
    runTask(viewer.startSession(QStringLiteral("111111")));
    // A real station stands in for the camera, so the answer has somewhere to go.
    auto station = probe(DeviceRole::baby, QStringLiteral("111111"));
    const QString cam = station->peerId();
    // Offer and candidates of one poll interleave: handlers are started without waiting.
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < 3; ++i) {
        running.push_back(ControllerTestAccess::onSignal(
            viewer, msg(PeerSignalType::ice, kBaby, cam,
                        Json{{"candidate", QStringLiteral("candidate:%1").arg(i).toStdString()},
                             {"sdpMid", "0"},
                             {"sdpMLineIndex", 0}})));
    }
    ASSERT_EQ(ControllerTestAccess::peers(viewer).size(), 1u);
    EXPECT_EQ(viewer.peer(cam)->heldCandidates(), 3);
    runTask(ControllerTestAccess::onSignal(
        viewer, msg(PeerSignalType::offer, kBaby, cam, Json{{"sdp", "v=0"}, {"type", "offer"}})));
    runTask(ControllerTestAccess::onSignal(
        viewer, msg(PeerSignalType::ice, kBaby, cam,
                    Json{{"candidate", "candidate:3"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}})));
    runTask(ControllerTestAccess::onSignal(
        viewer, msg(PeerSignalType::ice, kBaby, cam,
                    Json{{"candidate", "candidate:reject"}, {"sdpMLineIndex", "x"}})));

    EXPECT_EQ(media.created.size(), 1u);  // one connection for the peer, whatever the order
    auto* pc = pcOf(viewer, cam);
    QStringList lines;
    for (const auto& c : pc->candidates) lines << c.candidate;
    EXPECT_EQ(lines, (QStringList{QStringLiteral("candidate:0"), QStringLiteral("candidate:1"),
                                  QStringLiteral("candidate:2"), QStringLiteral("candidate:3")}));
    EXPECT_TRUE(viewer.peer(cam)->heldCandidates() == 0);
    // A rejected candidate is only logged.
    EXPECT_NE(viewer.status(), MonitorStatus::error);
    ASSERT_TRUE(waitUntil([&] { return !receivedOf(PeerSignalType::answer).empty(); }));
    runTask(station->disconnect());
}

// Offers that overlap (a recovery restart and the offer after a re-join arrive together) are
// answered one at a time, and only the newest gets an answer; a late answer on a settled link is
// dropped instead of flagging the link as broken.
TEST_F(ControllerDispatchTest, OverlappingOffersGetOneAnswerToTheNewestAndLateAnswersAreDropped) {
    auto& viewer = make(DeviceRole::parent);
    runTask(viewer.startSession(QStringLiteral("111111")));
    auto station = probe(DeviceRole::baby, QStringLiteral("111111"));
    const QString cam = station->peerId();
    // The first offer's description is held until the others have arrived.
    media.remoteGate = [this, held = false]() mutable -> QCoro::Task<> {
        if (!std::exchange(held, true)) co_await clock.sleep(100);
    };

    std::vector<QCoro::Task<>> running;
    for (const char* sdp : {"v=0 first", "v=0 second", "v=0 third"})
        running.push_back(ControllerTestAccess::onSignal(
            viewer, msg(PeerSignalType::offer, kBaby, cam, Json{{"sdp", sdp}, {"type", "offer"}})));
    clock.advance(100);
    for (auto& t : running) runTask(std::move(t));

    auto* pc = pcOf(viewer, cam);
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->remoteDescription()->sdp, QStringLiteral("v=0 third"));
    EXPECT_EQ(pc->remoteDescriptions, 2);  // the second was replaced while it waited
    EXPECT_EQ(pc->signalingState(), rtc::SignalingState::Stable);
    EXPECT_EQ(viewer.status(), MonitorStatus::negotiating);
    ASSERT_TRUE(waitUntil([&] { return !receivedOf(PeerSignalType::answer).empty(); }));
    runTask(station->disconnect());
    EXPECT_EQ(receivedOf(PeerSignalType::answer).size(), 1u);

    // The camera's side: an answer that arrives when no offer is outstanding.
    media.remoteGate = nullptr;
    auto& camera = make(DeviceRole::baby);
    runTask(camera.startSession());
    auto viewerStation = probe(DeviceRole::parent, *camera.pin());
    const QString viewerId = viewerStation->peerId();
    ASSERT_TRUE(waitUntil([&] {
        auto* p = pcOf(camera, viewerId);
        return p && p->signalingState() == rtc::SignalingState::HaveLocalOffer;
    }));
    auto* cpc = pcOf(camera, viewerId);
    const Json answer{{"sdp", "v=0 answer"}, {"type", "answer"}};
    runTask(ControllerTestAccess::onSignal(camera,
                                           msg(PeerSignalType::answer, kParent, viewerId, answer)));
    runTask(ControllerTestAccess::onSignal(camera,
                                           msg(PeerSignalType::answer, kParent, viewerId, answer)));
    EXPECT_EQ(cpc->remoteDescriptions, 1);
    EXPECT_NE(camera.status(), MonitorStatus::error);
    runTask(viewerStation->disconnect());
}

TEST_F(ControllerDispatchTest, CryAlertsNeedArmingAndTheSettingWhateverTheLink) {
    auto& viewer = make(DeviceRole::parent, QStringLiteral("Crib"));
    runTask(viewer.startSession(QStringLiteral("111111")));
    const QString cam = QStringLiteral("cam0000001");
    const auto start = msg(PeerSignalType::cryAlert, kBaby, cam, Json{{"active", true}, {"reason", "motion"}});
    const auto end = msg(PeerSignalType::cryAlert, kBaby, cam, Json{{"active", false}});
    struct Case {
        const char* name;
        MonitorStatus status;
        bool armed;
        bool alertsEnabled;
        bool accepted;
    };
    const Case cases[] = {
        {"all met", MonitorStatus::connected, true, true, true},
        // Alerts travel over signaling: a link being repaired or negotiated still gets them.
        {"link reconnecting", MonitorStatus::reconnecting, true, true, true},
        {"link negotiating", MonitorStatus::negotiating, true, true, true},
        {"disarmed", MonitorStatus::connected, false, true, false},
        {"alerts off", MonitorStatus::connected, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerTestAccess::setStatus(viewer, c.status);
        armed = c.armed;
        runTask(settings->setCryAlertsEnabled(c.alertsEnabled));
        const int before = eventLog->events().size();
        runTask(ControllerTestAccess::onSignal(viewer, start));
        EXPECT_EQ(viewer.securityAlertActive(), c.accepted);
        EXPECT_EQ(eventLog->events().size(), before + (c.accepted ? 1 : 0));
        if (c.accepted) {
            EXPECT_EQ(viewer.securityAlertReason(), AlertKind::motion);
            EXPECT_EQ(eventLog->events().first().kind, EventKind::motion);
            EXPECT_EQ(eventLog->events().first().label, QStringLiteral("Crib"));
        }
        // The end of an alert clears it whatever the conditions.
        ControllerTestAccess::setStatus(viewer, MonitorStatus::reconnecting);
        runTask(ControllerTestAccess::onSignal(viewer, end));
        EXPECT_FALSE(viewer.securityAlertActive());
    }
    EXPECT_EQ(alertsRaised, 3);

    // The same alert again (a camera that names its alerts): shown again, logged once.
    armed = true;
    runTask(settings->setCryAlertsEnabled(true));
    const auto named = msg(PeerSignalType::cryAlert, kBaby, cam,
                           Json{{"active", true}, {"reason", "sound"}, {"alertId", "a1"}});
    const int before = eventLog->events().size();
    runTask(ControllerTestAccess::onSignal(viewer, named));
    runTask(ControllerTestAccess::onSignal(viewer, end));
    runTask(ControllerTestAccess::onSignal(viewer, named));
    EXPECT_TRUE(viewer.securityAlertActive());
    EXPECT_EQ(eventLog->events().size(), before + 1);
    EXPECT_EQ(alertsRaised, 4);
    // The camera leaving ends what it showed: nothing else would end it now.
    runTask(ControllerTestAccess::onSignal(viewer, msg(PeerSignalType::hangup, kBaby, cam)));
    EXPECT_FALSE(viewer.securityAlertActive());
}

TEST_F(ControllerDispatchTest, CameraRecordingRequestsRouteBySinkAndRecordOnBaby) {
    auto& camera = make(DeviceRole::baby);
    runTask(camera.startSession());
    const QString a = QStringLiteral("viewer000a");
    const QString b = QStringLiteral("viewer000b");

    // recordOnBaby false turns a camera-sink request into a viewer-side one.
    runTask(ControllerTestAccess::onSignal(camera, msg(PeerSignalType::recording, kParent, a,
                                                       Json{{"active", "TRUE "},
                                                            {"sink", "baby"},
                                                            {"recordOnBaby", false},
                                                            {"quality", "high"}})));
    EXPECT_TRUE(camera.isRecording());
    EXPECT_EQ(camera.recordingSink(), RecordingSink::parentLocal);
    EXPECT_EQ(camera.recordingQuality(), RecordingQuality::high);

    // Another viewer's own start is refused while A records.
    runTask(ControllerTestAccess::onSignal(
        camera, msg(PeerSignalType::recordingParentLocal, kParent, b, Json{{"active", true}})));
    EXPECT_EQ(camera.recordingError(), RecordingError::of(RecordingErrorKind::busy));
    EXPECT_TRUE(camera.isRecording());
    // So is a camera-side start.
    runTask(ControllerTestAccess::onSignal(
        camera, msg(PeerSignalType::recording, kParent, b, Json{{"active", 1}, {"sink", "baby"}})));
    EXPECT_EQ(camera.recordingSink(), RecordingSink::parentLocal);

    // A's hang-up ends the books.
    runTask(ControllerTestAccess::onSignal(camera, msg(PeerSignalType::hangup, kParent, a)));
    EXPECT_FALSE(camera.isRecording());

    // A camera whose track has no capture pipeline (the scripted one here) cannot record itself:
    // the recorder's refusal becomes the error.
    runTask(ControllerTestAccess::onSignal(camera, msg(PeerSignalType::recording, kParent, b,
                                                       Json{{"active", true}, {"sink", "baby"}})));
    EXPECT_FALSE(camera.isRecording());
    EXPECT_EQ(camera.recordingError(),
              RecordingError::failure(QStringLiteral("Camera-station recording needs a picture this station captures itself")));
    // A request that is not from a viewer is ignored.
    camera.clearRecordingError();
    runTask(ControllerTestAccess::onSignal(
        camera, msg(PeerSignalType::recording, kBaby, b, Json{{"active", true}})));
    EXPECT_FALSE(camera.recordingError());
}

TEST_F(ControllerDispatchTest, ViewerAppliesTheCamerasRecordingState) {
    auto& viewer = make(DeviceRole::parent);
    runTask(viewer.startSession(QStringLiteral("111111")));
    const QString cam = QStringLiteral("cam0000001");
    runTask(ControllerTestAccess::onSignal(viewer, msg(PeerSignalType::recording, kBaby, cam,
                                                       Json{{"active", true},
                                                            {"quality", "low"},
                                                            {"sink", "baby"},
                                                            {"elapsedMs", 42'000},
                                                            {"segment", 3.7}})));
    EXPECT_TRUE(viewer.isRecording());
    EXPECT_EQ(viewer.recordingQuality(), RecordingQuality::low);
    EXPECT_EQ(viewer.recordingSegment(), 3);
    EXPECT_EQ(viewer.recordingElapsedMs(), 42'000);
    clock.advance(3'000);
    EXPECT_EQ(viewer.recordingElapsedMs(), 45'000);

    // Another viewer records on its computer: shown as recording, counted from now.
    runTask(ControllerTestAccess::onSignal(
        viewer, msg(PeerSignalType::recording, kBaby, cam, Json{{"active", false}})));
    runTask(
        ControllerTestAccess::onSignal(viewer, msg(PeerSignalType::recordingParentLocal, kBaby, cam,
                                                   Json{{"active", true},
                                                        {"sink", "parentLocal"},
                                                        {"ownerPeerId", "viewer000b"},
                                                        {"error", "recording_busy"}})));
    EXPECT_TRUE(viewer.isRecording());
    EXPECT_EQ(viewer.recordingSink(), RecordingSink::parentLocal);
    EXPECT_EQ(viewer.recordingElapsedMs(), 0);
    EXPECT_EQ(viewer.recordingError(), RecordingError::of(RecordingErrorKind::busy));
}

using ControllerSupervisionTest = ControllerFixture;

TEST_F(ControllerSupervisionTest, ConnectTimeoutArmsRecoveryThatRestartsIceWithBackOff) {
    auto& camera = make(DeviceRole::baby);
    auto& viewer = make(DeviceRole::parent);
    pair(camera, viewer);
    auto* pc = pcOf(camera, ControllerTestAccess::signaling(viewer).peerId());
    ASSERT_EQ(pc->offerOptions.size(), 1);

    clock.advance(27'999);
    EXPECT_EQ(camera.status(), MonitorStatus::negotiating);
    clock.advance(1);
    EXPECT_EQ(camera.status(), MonitorStatus::reconnecting);
    EXPECT_TRUE(camera.reconnection().armed());

    // Attempts at 2 s and 6 s after arming: each re-offers with the restart flag. An attempt
    // ends when its offer is delivered; the next pause counts from there.
    auto attemptDone = [&] { return waitUntil([&] { return !camera.reconnection().inFlight(); }); };
    clock.advance(2'000);
    ASSERT_TRUE(waitUntil([&] { return pc->restartOffers() == 1; }));
    ASSERT_TRUE(attemptDone());
    clock.advance(3'999);
    EXPECT_EQ(pc->restartOffers(), 1);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return pc->restartOffers() == 2; }));
    ASSERT_TRUE(attemptDone());
    EXPECT_EQ(pc->senders().size(), 2);  // a repeated offer adds no tracks

    // Connecting disarms: no more attempts.
    pc->setIce(IceConnectionState::Connected);
    EXPECT_FALSE(camera.reconnection().armed());
    clock.advance(60'000);
    // Timers fire synchronously in advance(): an attempt would have started by now.
    EXPECT_FALSE(camera.reconnection().inFlight());
    EXPECT_EQ(camera.reconnection().attempt(), 0);
    EXPECT_EQ(pc->restartOffers(), 2);
}

TEST_F(ControllerSupervisionTest, DisconnectDebounceAndTimeoutRespectAConnectedController) {
    auto& camera = make(DeviceRole::baby);
    auto& viewer = make(DeviceRole::parent);
    pair(camera, viewer);
    auto* pc = pcOf(camera, ControllerTestAccess::signaling(viewer).peerId());
    pc->setIce(IceConnectionState::Connected);

    // A short outage that recovers within 4 s changes nothing.
    pc->setIce(IceConnectionState::Disconnected);
    clock.advance(3'000);
    pc->setIce(IceConnectionState::Connected);
    clock.advance(5'000);
    EXPECT_EQ(camera.status(), MonitorStatus::connected);
    EXPECT_FALSE(camera.reconnection().armed());

    // A lasting one on a controller that is still connected (status from the last event) does
    // not arm recovery; once the status moved on, it does.
    pc->setIce(IceConnectionState::Disconnected);
    clock.advance(4'000);
    EXPECT_EQ(camera.status(), MonitorStatus::connected);
    ControllerTestAccess::setStatus(camera, MonitorStatus::negotiating);
    pc->setIce(IceConnectionState::Disconnected);
    clock.advance(4'000);
    EXPECT_EQ(camera.status(), MonitorStatus::reconnecting);
    EXPECT_TRUE(camera.reconnection().armed());

    // Failed goes to reconnecting at once.
    pc->setIce(IceConnectionState::Connected);
    pc->setIce(IceConnectionState::Failed);
    EXPECT_EQ(camera.status(), MonitorStatus::reconnecting);
    EXPECT_EQ(camera.connectedParents(), 0);
}

TEST_F(ControllerSupervisionTest, ViewerRecoversByJoiningAgainAndTheCameraOffersOnTheSameConnection) {
    auto& camera = make(DeviceRole::baby);
    auto& viewer = make(DeviceRole::parent);
    pair(camera, viewer);
    const QString viewerId = ControllerTestAccess::signaling(viewer).peerId();
    auto* cameraPc = pcOf(camera, viewerId);
    auto* viewerPc = pcOf(viewer, ControllerTestAccess::signaling(camera).peerId());
    viewerPc->setIce(IceConnectionState::Failed);
    EXPECT_EQ(viewer.status(), MonitorStatus::reconnecting);
    clock.advance(2'000);  // first attempt: join again -> ready -> a new offer from the camera
    ASSERT_TRUE(waitUntil([&] { return cameraPc->offerOptions.size() == 2; }));
    EXPECT_EQ(pcOf(camera, viewerId), cameraPc);
    ASSERT_TRUE(waitUntil([&] { return viewerPc->remoteDescriptions == 2; }));
    QStringList senderTracks;
    for (auto* sender : viewerPc->senders()) senderTracks << sender->track()->id();
    EXPECT_EQ(senderTracks.size(), 1) << senderTracks.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(viewer.parentMicStream());  // the microphone is not added twice
}

TEST_F(ControllerSupervisionTest, ACameraReofferingAConnectedViewerIsConnectedAgainOnceTheAnswerIsIn) {
    auto [camera, viewer, cameraPc, viewerPc] = pairUp();
    cameraPc->setIce(IceConnectionState::Connected);
    viewerPc->setIce(IceConnectionState::Connected);
    ASSERT_EQ(camera.status(), MonitorStatus::connected);
    const int answersBefore = cameraPc->remoteDescriptions;

    // The viewer joins again (as after a restart of the server): the camera offers anew on the
    // link whose ICE never left connected, so no ICE event will follow.
    runTask(ControllerTestAccess::signaling(viewer).joinRoom(DeviceRole::parent, *camera.pin()));
    ASSERT_TRUE(waitUntil([&] { return camera.status() == MonitorStatus::negotiating; }));
    ASSERT_TRUE(waitUntil([&] { return cameraPc->remoteDescriptions == answersBefore + 1; }));
    EXPECT_EQ(camera.status(), MonitorStatus::connected);
    EXPECT_EQ(camera.connectedParents(), 1);
}

TEST_F(ControllerSupervisionTest, RouteTextFromStatistics) {
    auto& camera = make(DeviceRole::baby);
    auto& viewer = make(DeviceRole::parent);
    pair(camera, viewer);
    auto* pc = pcOf(camera, ControllerTestAccess::signaling(viewer).peerId());
    auto report = [](QString id, QString type, QVariantMap values) { return rtc::StatsReport{id, type, 0, values}; };
    struct Case {
        const char* name;
        QList<rtc::StatsReport> stats;
        QString route;
    };
    const Case cases[] = {
        {"host pair",
         {report("p", "candidate-pair", {{"selected", true}, {"localCandidateId", "L1"}, {"remoteCandidateId", "R1"}}),
          report("L0", "local-candidate", {{"candidateType", "relay"}}),
          report("L1", "local-candidate", {{"candidateType", "host"}}),
          report("R1", "remote-candidate", {{"candidateType", "host"}})},
         QStringLiteral("LAN")},
        {"host to reflexive",
         {report("p", "candidate-pair", {{"state", "succeeded"}, {"localCandidateId", "L1"}, {"remoteCandidateId", "R1"}}),
          report("L1", "local-candidate", {{"candidateType", "host"}}),
          report("R1", "remote-candidate", {{"candidateType", "srflx"}})},
         QStringLiteral("LAN\u2192P2P")},
        {"relay anywhere", {report("L1", "local-candidate", {{"candidateType", "host"}}), report("R1", "remote-candidate", {{"candidateType", "relay"}})},
         QStringLiteral("relay")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerTestAccess::clearIcePath(camera);
        pc->stats = c.stats;
        pc->setIce(IceConnectionState::Connected);
        ASSERT_TRUE(waitUntil([&] { return !camera.icePath().isEmpty(); }));
        EXPECT_EQ(camera.icePath(), c.route);
    }

    // Nothing to read yet: retried with growing pauses until statistics show a route.
    ControllerTestAccess::clearIcePath(camera);
    pc->stats.clear();
    pc->setIce(IceConnectionState::Connected);
    clock.advance(1'200);
    EXPECT_TRUE(camera.icePath().isEmpty());
    pc->stats = cases[0].stats;
    clock.advance(2'000);
    EXPECT_EQ(camera.icePath(), QStringLiteral("LAN"));
}

using ControllerQualityTest = ControllerFixture;

TEST_F(ControllerQualityTest, EachViewerGetsTheLowerOfItsWishAndTheCameraSetting) {
    auto& camera = make(DeviceRole::baby);
    runTask(camera.startSession());
    // A bare station as the viewer: only this test speaks for it.
    auto station = probe(DeviceRole::parent, *camera.pin());
    const QString viewerId = station->peerId();
    ASSERT_TRUE(waitUntil([&] { return pcOf(camera, viewerId) && pcOf(camera, viewerId)->videoSender(); }));
    auto* sender = pcOf(camera, viewerId)->videoSender();
    auto encoding = [&] { return sender->params.encodings.value(0); };
    EXPECT_EQ(encoding().maxBitrate, 2'200'000);
    EXPECT_EQ(encoding().scaleResolutionDownBy, 1.0);
    EXPECT_EQ(encoding().priority, QStringLiteral("high"));

    struct Case {
        const char* wish;
        VideoQuality cameraSetting;
        int bitrate;
        double fps;
        double scale;
    };
    const Case cases[] = {
        {"low", VideoQuality::high, 350'000, 15, 2.0},
        {"medium", VideoQuality::high, 900'000, 20, 1280.0 / 960.0},
        {"high", VideoQuality::low, 350'000, 15, 1.0},
        {"bogus", VideoQuality::medium, 900'000, 20, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wish);
        runTask(settings->setVideoQuality(c.cameraSetting));
        runTask(ControllerTestAccess::onSignal(camera, msg(PeerSignalType::videoQuality, kParent,
                                                           viewerId, Json{{"quality", c.wish}})));
        EXPECT_EQ(encoding().maxBitrate, c.bitrate);
        EXPECT_EQ(encoding().maxFramerate, c.fps);
        EXPECT_DOUBLE_EQ(encoding().scaleResolutionDownBy.value_or(0), c.scale);
    }
    runTask(station->disconnect());
}

TEST_F(ControllerQualityTest, ViewerSendsItsWishOnReadyAndOnSettingChange) {
    auto& camera = make(DeviceRole::baby);
    runTask(camera.startSession());
    auto watcher = probe(DeviceRole::baby, *camera.pin());  // a second "camera" sees room traffic
    auto& viewer = make(DeviceRole::parent);
    runTask(viewer.startSession(camera.pin()));
    ASSERT_TRUE(waitUntil([&] { return viewer.babyPeerId().has_value(); }));
    runTask(settings->setVideoQuality(VideoQuality::low));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : receivedOf(PeerSignalType::videoQuality))
            if (m.payloadString("quality") == QStringLiteral("low")) return true;
        return false;
    }));
    runTask(watcher->disconnect());
}

using ControllerControlsTest = ControllerFixture;

TEST_F(ControllerControlsTest, TorchGoesOffAfterAMinuteAndBeforeALensSwitch) {
    auto& camera = make(DeviceRole::baby);
    runTask(camera.startSession());
    auto watcher = probe(DeviceRole::parent, *camera.pin());
    // A viewer that joins is told the torch as it is first.
    ASSERT_TRUE(waitUntil([&] { return receivedOf(PeerSignalType::torch).size() == 1; }));
    EXPECT_FALSE(receivedOf(PeerSignalType::torch).front().payloadIsTrue("active"));
    received.clear();
    runTask(ControllerTestAccess::onSignal(
        camera,
        msg(PeerSignalType::torch, kParent, QStringLiteral("viewer000a"), Json{{"active", true}})));
    EXPECT_TRUE(camera.torchOn());
    clock.advance(60'000);
    ASSERT_TRUE(waitUntil([&] { return !camera.torchOn() && receivedOf(PeerSignalType::torch).size() == 2; }));
    EXPECT_FALSE(receivedOf(PeerSignalType::torch).back().payloadIsTrue("active"));

    runTask(camera.setTorch(true));
    ASSERT_TRUE(waitUntil([&] { return receivedOf(PeerSignalType::torch).size() == 3; }));
    received.clear();
    runTask(ControllerTestAccess::onSignal(
        camera, msg(PeerSignalType::switchCamera, kParent, QStringLiteral("viewer000a"))));
    EXPECT_TRUE(camera.frontCamera());
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received[0].type, PeerSignalType::torch);
    EXPECT_EQ(received[1].type, PeerSignalType::switchCamera);
    EXPECT_TRUE(received[1].payloadIsTrue("front"));

    // A device without a torch stays dark and says so.
    auto video = std::static_pointer_cast<FakeTrack>(camera.localStream()->videoTracks().first());
    video->torchWorks = false;
    runTask(camera.setTorch(true));
    EXPECT_FALSE(camera.torchOn());
    runTask(watcher->disconnect());
}

TEST_F(ControllerControlsTest, TalkBackUnmutesOnlyWhileTalking) {
    auto& camera = make(DeviceRole::baby);
    auto& viewer = make(DeviceRole::parent);
    pair(camera, viewer);
    auto* viewerPc = pcOf(viewer, ControllerTestAccess::signaling(camera).peerId());
    const int offersBefore = viewerPc->offerOptions.size();
    runTask(viewer.setPushToTalk(true));
    EXPECT_TRUE(viewer.pushToTalkActive());
    EXPECT_FALSE(viewer.parentMicStream()->audioTracks().first()->microphoneMuted());
    EXPECT_FALSE(media.microphoneMuted());
    EXPECT_EQ(viewerPc->offerOptions.size(), offersBefore);  // the answer already carried it
    runTask(viewer.setPushToTalk(false));
    EXPECT_FALSE(viewer.pushToTalkActive());
    EXPECT_TRUE(viewer.parentMicStream()->audioTracks().first()->microphoneMuted());
    EXPECT_TRUE(media.microphoneMuted());
    EXPECT_EQ(media.muteModes, QStringList{QStringLiteral("inputMixer")});

    runTask(camera.setPushToTalk(true));  // a camera has nothing to say back
    EXPECT_FALSE(camera.pushToTalkActive());
}

