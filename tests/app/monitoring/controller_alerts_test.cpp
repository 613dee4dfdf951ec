// Alerts through the controllers: a camera's measured sound level becomes an alert its viewer
// accepts, its end arrives when the cause is over, a restart after a short pause continues the
// alert, alerts go on while a link is repaired, switching alerts off still ends it, a reason the
// viewer does not know is no alert, and an armed viewer calls a lost camera offline.
#include "app/signaling/signaling_test_support.h"
#include "app/webrtc/controller_fixture.h"
#include "services/audio/vad_service.h"
#include "services/security/motion_detector.h"

#include <QSignalSpy>

namespace orvanta::test {
namespace {

using rtc::IceConnectionState;

class ControllerAlertsTest : public ControllerFixture {
protected:
    // How loud the camera's microphone is, as its capture measures it.
    static void setMicLevel(WebRtcController& camera, double level) {
        ASSERT_TRUE(camera.localStream()) << "the camera has no capture";
        setCaptureLevel(*camera.localStream(), level);
    }
    // Moves the clock in poll-sized steps, letting messages travel between the steps.
    void run(qint64 ms) {
        for (qint64 t = 0; t < ms; t += WebRtcController::kLevelPollMs) {
            clock.advance(WebRtcController::kLevelPollMs);
            QCoreApplication::processEvents();
        }
    }
    // A camera and its armed viewer, their link connected.
    Paired armedPair() {
        armed = true;
        auto p = pairUp();
        p.cameraPc->setIce(IceConnectionState::Connected);
        p.viewerPc->setIce(IceConnectionState::Connected);
        return p;
    }
    std::vector<QString> eventKinds() const {
        std::vector<QString> out;
        for (const auto& e : eventLog->events()) out.insert(out.begin(), eventKindName(e.kind));
        return out;
    }
    int count(const std::vector<QString>& kinds, const char* kind) const {
        return static_cast<int>(std::count(kinds.begin(), kinds.end(), QString::fromLatin1(kind)));
    }
    // Like run(), and lets the camera's motion analysis (on a worker thread) finish each step.
    void runWatching(Paired& p, qint64 ms) {
        runWatchingUntil(p, ms, [] { return false; });
    }
    // Steps until `pred` holds after a step, for at most `ms`: the clock's time then, or -1.
    qint64 runWatchingUntil(Paired& p, qint64 ms, const std::function<bool()>& pred) {
        for (qint64 t = WebRtcController::kLevelPollMs; t <= ms;
             t += WebRtcController::kLevelPollMs) {
            clock.advance(WebRtcController::kLevelPollMs);
            waitUntil([&] { return !p.camera.motionDetector().busy(); });
            QCoreApplication::processEvents();
            if (pred()) return clock.elapsedMs();
        }
        return -1;
    }
};

TEST_F(ControllerAlertsTest, ACryInBurstsIsOneAlertWhoseEndsArriveAtOnceAndWhoseRestartsShowAgain) {
    auto p = armedPair();
    QSignalSpy raised(&p.viewer, &WebRtcController::alertRaised);

    setMicLevel(p.camera, 0.3);
    run(1'250);
    ASSERT_TRUE(waitUntil([&] { return p.viewer.securityAlertActive(); }));
    EXPECT_EQ(p.camera.securityAlertReason(), AlertKind::sound);
    EXPECT_EQ(p.viewer.securityAlertReason(), AlertKind::sound);
    // A crying spell: breath pauses of 2 s between bursts. Each pause ends the alert on the spot,
    // and each burst shows it again, also after the parent closed the banner.
    for (int burst = 0; burst < 3; ++burst) {
        SCOPED_TRACE(burst);
        if (burst == 1) p.viewer.clearSecurityAlert();
        setMicLevel(p.camera, 0.01);
        run(WebRtcController::kLevelPollMs);
        EXPECT_FALSE(p.camera.securityAlertActive());
        EXPECT_TRUE(waitUntil([&] { return !p.viewer.securityAlertActive(); }));
        run(2'000 - WebRtcController::kLevelPollMs);
        setMicLevel(p.camera, 0.3);
        run(1'500);
        EXPECT_TRUE(waitUntil([&] { return p.viewer.securityAlertActive(); }));
    }
    setMicLevel(p.camera, 0.01);
    run(WebRtcController::kLevelPollMs);
    EXPECT_FALSE(p.camera.securityAlertActive());
    ASSERT_TRUE(waitUntil([&] { return !p.viewer.securityAlertActive(); }));
    ASSERT_TRUE(waitUntil([&] { return count(eventKinds(), "sound") == 1; }));
    EXPECT_EQ(raised.count(), 1) << "one spell, one notification";
    ASSERT_EQ(alertReports.size(), 1u) << "one spell, one report to the server";
    EXPECT_EQ(alertReports[0][1], QStringLiteral("sound"));
    EXPECT_EQ(alertReports[0][2], *p.camera.pin());

    // Quiet for longer than a breath: the next cry is a new alert.
    run(WebRtcController::kAlertContinueMs + 500);
    setMicLevel(p.camera, 0.3);
    run(1'250);
    ASSERT_TRUE(waitUntil([&] { return count(eventKinds(), "sound") == 2; }));
    EXPECT_TRUE(p.viewer.securityAlertActive());
    EXPECT_EQ(raised.count(), 2);
    EXPECT_EQ(alertReports.size(), 2u);
}

TEST_F(ControllerAlertsTest, AnAlertEndsForTheViewerWhenItsCauseIsOver) {
    // A plain grey picture as the camera's frame capture hands it over (an encoded image).
    const auto picture = [](char grey) {
        return QByteArray("P6\n64 36\n255\n") + QByteArray(64 * 36 * 3, grey);
    };
    struct Case {
        const char* name;
        // Starts the cause, after the motion detector's warm-up.
        std::function<void(Paired&)> begin;
        // Ends it, this long after the alert started.
        std::function<void(Paired&)> calm;
        qint64 calmAfterMs;
        // How long the alert lasts from its start to its end.
        qint64 lastsMs;
    };
    const Case cases[] = {
        {"a cry stops", [](Paired& p) { setMicLevel(p.camera, 0.3); },
         [](Paired& p) { setMicLevel(p.camera, 0.01); }, 1'000,
         1'000 + WebRtcController::kLevelPollMs},
        // One change of the picture, then stillness: the detector holds its alert for 8 s.
        {"the picture moved once",
         [&](Paired&) { media.lastVideoTrack()->frame = picture(char(255)); }, [](Paired&) {}, 0,
         MotionDetector::kHoldMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = armedPair();
        // A still picture through the motion detector's warm-up.
        media.lastVideoTrack()->frame = picture(0);
        runWatching(p, MotionDetector::kWarmupMs + WebRtcController::kMotionPollMs);
        ASSERT_FALSE(p.camera.securityAlertActive());

        c.begin(p);
        const qint64 startedAt =
            runWatchingUntil(p, 5'000, [&] { return p.camera.securityAlertActive(); });
        ASSERT_GE(startedAt, 0);
        ASSERT_TRUE(waitUntil([&] { return p.viewer.securityAlertActive(); }));
        runWatching(p, c.calmAfterMs);
        c.calm(p);
        const qint64 endedAt = runWatchingUntil(p, c.lastsMs + 20'000,
                                                [&] { return !p.camera.securityAlertActive(); });
        ASSERT_GE(endedAt, 0);
        EXPECT_GE(endedAt - startedAt, c.lastsMs - 2 * WebRtcController::kLevelPollMs);
        EXPECT_LE(endedAt - startedAt, c.lastsMs + 2 * WebRtcController::kLevelPollMs);
        // The viewer hears of it without any more time passing.
        EXPECT_TRUE(waitUntil([&] { return !p.viewer.securityAlertActive(); }));
        runTask(p.viewer.hangUp());
        runTask(p.camera.hangUp());
    }
}

// While one viewer's media link is being negotiated or repaired, the camera keeps watching and
// its alerts keep reaching the viewers over signaling: a running alert is not dropped (and its
// end is sent), and a new one is delivered and accepted.
TEST_F(ControllerAlertsTest, AlertsGoOnWhileALinkIsNegotiatedOrRepaired) {
    struct Case {
        const char* name;
        std::function<void(Paired&)> disturb;
    };
    std::unique_ptr<SignalingService> second;
    const Case cases[] = {
        // Another viewer joins: the camera offers to it, and it has not answered yet.
        {"a second viewer is negotiating",
         [&](Paired& p) { second = probe(DeviceRole::parent, *p.camera.pin()); }},
        // The viewer's link broke: both sides restart it (the camera with ICE restarts).
        {"the viewer's link failed",
         [](Paired& p) {
             p.cameraPc->setIce(IceConnectionState::Failed);
             p.viewerPc->setIce(IceConnectionState::Failed);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = armedPair();
        QSignalSpy raised(&p.viewer, &WebRtcController::alertRaised);
        const auto sounds = [&] { return count(eventKinds(), "sound"); };
        const int soundsBefore = sounds();

        setMicLevel(p.camera, 0.3);
        run(1'250);
        ASSERT_TRUE(waitUntil([&] { return p.viewer.securityAlertActive(); }));
        c.disturb(p);
        ASSERT_TRUE(waitUntil([&] { return p.camera.status() != MonitorStatus::connected; }));

        run(1'000);
        EXPECT_TRUE(p.camera.securityAlertActive()) << "a running alert goes on";
        EXPECT_TRUE(p.viewer.securityAlertActive());
        setMicLevel(p.camera, 0.01);
        run(WebRtcController::kLevelPollMs);
        EXPECT_FALSE(p.camera.securityAlertActive());
        EXPECT_TRUE(waitUntil([&] { return !p.viewer.securityAlertActive(); }))
            << "the end was sent";

        run(WebRtcController::kAlertContinueMs + 500);
        setMicLevel(p.camera, 0.3);
        run(1'250);
        EXPECT_TRUE(p.camera.securityAlertActive()) << "a new alert starts";
        EXPECT_TRUE(waitUntil([&] {
            return p.viewer.securityAlertActive() && sounds() == soundsBefore + 2;
        })) << "and is accepted";
        EXPECT_EQ(raised.count(), 2);
        EXPECT_EQ(alertReports.size(), 2u);
        // The link was still not settled: what was shown happened during the disturbance.
        EXPECT_NE(p.camera.status(), MonitorStatus::connected);
        if (second) runTask(second->disconnect());
        second.reset();
        runTask(p.viewer.hangUp());
        runTask(p.camera.hangUp());
        alertReports.clear();
    }
}

TEST_F(ControllerAlertsTest, SwitchingAlertsOffMidAlertStillEndsItForTheViewers) {
    armed = true;
    auto p = pairUp();
    p.cameraPc->setIce(IceConnectionState::Connected);
    p.viewerPc->setIce(IceConnectionState::Connected);
    setMicLevel(p.camera, 0.3);
    run(1'250);
    ASSERT_TRUE(waitUntil([&] { return p.viewer.securityAlertActive(); }));
    runTask(settings->setCryAlertsEnabled(false));
    run(250);
    EXPECT_FALSE(p.camera.securityAlertActive());
    ASSERT_TRUE(waitUntil([&] { return !p.viewer.securityAlertActive(); })) << "the viewer's banner would stay on";
    // While off, loudness raises nothing new.
    setMicLevel(p.camera, 0.01);
    run(500);
    setMicLevel(p.camera, 0.3);
    run(2'000);
    EXPECT_FALSE(p.camera.securityAlertActive());
}

// A camera newer than this viewer may name a kind this build does not know, and "offline" is only
// ever the viewer's own finding: the viewer logs such a start and shows nothing, rather than call
// it a cry. A known kind from the same camera right after still shows, and a start that names no
// reason at all is a cry, as cameras sent it before they detected motion.
TEST_F(ControllerAlertsTest, AnAlertOfAReasonTheViewerDoesNotKnowIsLoggedAndShowsNothing) {
    auto p = armedPair();
    QSignalSpy raised(&p.viewer, &WebRtcController::alertRaised);
    LogCapture log("orvanta.webrtc");
    const int raisedAtStart = alertsRaised;
    const auto sendStart = [&](const std::optional<Json>& reason) {
        SignalingMessage m;
        m.type = PeerSignalType::cryAlert;
        m.roomId = *p.camera.pin();
        m.fromRole = QStringLiteral("baby");
        m.payload = Json{{"active", true}};
        if (reason) (*m.payload)["reason"] = *reason;
        runTask(ControllerTestAccess::signaling(p.camera).send(m));
    };
    const Json unknown[] = {"smoke", "offline", "Sound", "", 3};
    for (const Json& reason : unknown) sendStart(reason);
    const auto ignoredLines = [&] { return log.lines().filter(QStringLiteral("unknown reason")); };
    ASSERT_TRUE(waitUntil([&] { return ignoredLines().size() == int(std::size(unknown)); }))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(ignoredLines().filter(QStringLiteral("\"smoke\"")).size(), 1);
    EXPECT_FALSE(p.viewer.securityAlertActive()) << "no banner";
    EXPECT_FALSE(p.viewer.securityAlertReason().has_value());
    const auto kinds = eventKinds();
    EXPECT_EQ(count(kinds, "sound") + count(kinds, "motion") + count(kinds, "offline"), 0)
        << "no alert in the event log";
    EXPECT_EQ(raised.count(), 0) << "no notification";
    EXPECT_EQ(alertsRaised, raisedAtStart);

    sendStart(Json("motion"));
    ASSERT_TRUE(waitUntil([&] { return p.viewer.securityAlertActive(); }));
    EXPECT_EQ(p.viewer.securityAlertReason(), AlertKind::motion);
    ASSERT_TRUE(waitUntil([&] { return count(eventKinds(), "motion") == 1; }));
    EXPECT_EQ(count(eventKinds(), "sound"), 0);
    EXPECT_EQ(raised.count(), 1);
    EXPECT_EQ(alertsRaised, raisedAtStart + 1);

    sendStart(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return count(eventKinds(), "sound") == 1; }));
    EXPECT_EQ(p.viewer.securityAlertReason(), AlertKind::sound);
    EXPECT_EQ(raised.count(), 2);
    EXPECT_EQ(ignoredLines().size(), int(std::size(unknown)));
}

TEST_F(ControllerAlertsTest, AnArmedViewerCallsALostCameraOfflineAndClearsItWhenBack) {
    auto p = pairUp();
    p.cameraPc->setIce(IceConnectionState::Connected);
    p.viewerPc->setIce(IceConnectionState::Connected);
    QSignalSpy raised(&p.viewer, &WebRtcController::alertRaised);

    // Disarmed: a dead link is shown as such, but raises nothing.
    p.viewerPc->setIce(IceConnectionState::Failed);
    run(WebRtcController::kOfflineAlertMs + 2'000);
    EXPECT_FALSE(p.viewer.securityAlertActive());

    // Armed later: the link has been out for longer than the limit already (the time counts from
    // the loss, not from arming), so the next check raises it.
    armed = true;
    run(WebRtcController::kOfflineCheckMs);
    ASSERT_TRUE(p.viewer.securityAlertActive());
    EXPECT_EQ(p.viewer.securityAlertReason(), AlertKind::offline);
    ASSERT_EQ(raised.count(), 1);
    EXPECT_EQ(raised.at(0).at(0).value<AlertKind>(), AlertKind::offline);
    ASSERT_TRUE(waitUntil([&] { return count(eventKinds(), "offline") == 1; }));
    run(5'000);
    EXPECT_EQ(raised.count(), 1) << "raised once per loss";

    p.viewerPc->setIce(IceConnectionState::Connected);
    run(WebRtcController::kOfflineCheckMs);
    EXPECT_FALSE(p.viewer.securityAlertActive());

    // A second loss while armed takes the full time again.
    p.viewerPc->setIce(IceConnectionState::Failed);
    run(WebRtcController::kOfflineAlertMs - 2'000);
    EXPECT_FALSE(p.viewer.securityAlertActive());
    run(3'000);
    EXPECT_TRUE(p.viewer.securityAlertActive());
    EXPECT_EQ(raised.count(), 2);
}

// The camera hears the room from its microphone's capture, not from a link's statistics: a
// viewer whose link never connected (a bare station that never answers the offer) still gets the
// alert, no connection is asked for statistics, and once nobody is in the room a loud nursery
// raises nothing.
TEST_F(ControllerAlertsTest, TheCameraHearsItsMicrophoneWhileNoLinkCarriesIt) {
    auto& camera = make(DeviceRole::baby);
    runTask(camera.startSession());
    auto viewer = probe(DeviceRole::parent, *camera.pin());
    const QString viewerId = viewer->peerId();
    ASSERT_TRUE(waitUntil([&] { return camera.peer(viewerId) != nullptr; }))
        << "the camera never saw the viewer";
    auto* pc = pcOf(camera, viewerId);
    ASSERT_TRUE(pc);
    const auto alertsSent = [&] { return receivedOf(PeerSignalType::cryAlert).size(); };

    setMicLevel(camera, 0.3);
    run(1'250);
    EXPECT_TRUE(camera.securityAlertActive());
    EXPECT_EQ(camera.securityAlertReason(), AlertKind::sound);
    EXPECT_DOUBLE_EQ(camera.soundLevel(), 0.3);
    EXPECT_TRUE(waitUntil([&] { return alertsSent() == 1; })) << "the viewer in the room was told";
    EXPECT_NE(camera.status(), MonitorStatus::connected);
    for (auto* made : media.created) EXPECT_EQ(made->statsReads, 0) << made->id().toStdString();

    setMicLevel(camera, 0.01);
    run(WebRtcController::kLevelPollMs);
    EXPECT_FALSE(camera.securityAlertActive());
    EXPECT_TRUE(waitUntil([&] { return alertsSent() == 2; })) << "and told when it ended";

    // When the camera listens does not change: with the room empty it does not.
    runTask(viewer->disconnect());
    ASSERT_TRUE(waitUntil([&] { return camera.peer(viewerId) == nullptr; }))
        << "the viewer never left";
    run(WebRtcController::kAlertContinueMs + 500);
    setMicLevel(camera, 0.3);
    run(2'000);
    EXPECT_FALSE(camera.securityAlertActive());
    EXPECT_DOUBLE_EQ(camera.soundLevel(), 0.0);
}

TEST_F(ControllerAlertsTest, TheViewerMetersTheSoundItReceives) {
    auto p = pairUp();
    p.viewerPc->setIce(IceConnectionState::Connected);
    p.viewerPc->stats = {rtc::StatsReport::make(QStringLiteral("inbound-rtp"), QStringLiteral("in"), 0,
                                                {{QStringLiteral("kind"), QStringLiteral("audio")},
                                                 {QStringLiteral("audioLevel"), 0.42}}),
                         rtc::StatsReport::make(QStringLiteral("inbound-rtp"), QStringLiteral("v"), 0,
                                                {{QStringLiteral("kind"), QStringLiteral("video")},
                                                 {QStringLiteral("audioLevel"), 0.9}})};
    run(500);
    EXPECT_DOUBLE_EQ(p.viewer.soundLevel(), 0.42);
    EXPECT_DOUBLE_EQ(p.viewer.alertThreshold(), VadService::kMediumThreshold);
    runTask(settings->setAlertSensitivity(AlertSensitivity::high));
    EXPECT_LT(p.viewer.alertThreshold(), VadService::kMediumThreshold);
    p.viewerPc->setIce(IceConnectionState::Failed);
    run(500);
    EXPECT_DOUBLE_EQ(p.viewer.soundLevel(), 0.0) << "no link, no sound";
}

}  // namespace
}  // namespace orvanta::test
