// Alerts through the controllers: a camera's measured sound level becomes an alert its viewer
// accepts, short pauses continue the alert, switching alerts off still ends it, and an armed
// viewer calls a lost camera offline.
#include "app/webrtc/controller_fixture.h"
#include "services/audio/vad_service.h"

#include <QSignalSpy>

namespace orvanta::test {
namespace {

using rtc::IceConnectionState;

class ControllerAlertsTest : public ControllerFixture {
protected:
    // The camera's microphone as its statistics report it.
    static void setMicLevel(FakePeerConnection* pc, double level) {
        pc->stats = {rtc::StatsReport::make(QStringLiteral("media-source"), QStringLiteral("mic"), 0,
                                            {{QStringLiteral("kind"), QStringLiteral("audio")},
                                             {QStringLiteral("audioLevel"), level}})};
    }
    // Moves the clock in poll-sized steps, letting messages travel between the steps.
    void run(qint64 ms) {
        for (qint64 t = 0; t < ms; t += WebRtcController::kLevelPollMs) {
            clock.advance(WebRtcController::kLevelPollMs);
            QCoreApplication::processEvents();
        }
    }
    std::vector<QString> eventKinds() const {
        std::vector<QString> out;
        for (const auto& e : eventLog->events()) out.insert(out.begin(), eventKindName(e.kind));
        return out;
    }
    int count(const std::vector<QString>& kinds, const char* kind) const {
        return static_cast<int>(std::count(kinds.begin(), kinds.end(), QString::fromLatin1(kind)));
    }
};

TEST_F(ControllerAlertsTest, ALoudNurseryAlertsTheArmedViewerOnceAcrossShortPauses) {
    armed = true;
    auto p = pairUp();
    p.cameraPc->setIce(IceConnectionState::Connected);
    p.viewerPc->setIce(IceConnectionState::Connected);
    QSignalSpy raised(&p.viewer, &WebRtcController::alertRaised);

    setMicLevel(p.cameraPc, 0.3);
    run(1'250);
    ASSERT_TRUE(waitUntil([&] { return p.viewer.securityAlertActive(); }));
    EXPECT_EQ(p.camera.securityAlertReason(), QStringLiteral("sound"));
    EXPECT_EQ(p.viewer.securityAlertReason(), QStringLiteral("sound"));
    // A crying spell: breath pauses of 2 s between bursts.
    for (int burst = 0; burst < 3; ++burst) {
        setMicLevel(p.cameraPc, 0.01);
        run(2'000);
        setMicLevel(p.cameraPc, 0.3);
        run(1'500);
        QCoreApplication::processEvents();
        EXPECT_TRUE(p.viewer.securityAlertActive()) << "burst " << burst;
    }
    // Quiet for good: the alert ends once the hold has passed.
    setMicLevel(p.cameraPc, 0.01);
    run(WebRtcController::kAlertContinueMs - 500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.camera.securityAlertActive());
    run(1'000);
    EXPECT_FALSE(p.camera.securityAlertActive());
    ASSERT_TRUE(waitUntil([&] { return !p.viewer.securityAlertActive(); }));

    const auto kinds = eventKinds();
    EXPECT_EQ(count(kinds, "sound"), 1) << "one spell, one entry";
    EXPECT_EQ(raised.count(), 1);
    ASSERT_EQ(alertReports.size(), 1u) << "one spell, one report to the server";
    EXPECT_EQ(alertReports[0][1], QStringLiteral("sound"));
    EXPECT_EQ(alertReports[0][2], *p.camera.pin());
    EXPECT_GT(p.viewer.soundLevel(), -1.0);
}

TEST_F(ControllerAlertsTest, SwitchingAlertsOffMidAlertStillEndsItForTheViewers) {
    armed = true;
    auto p = pairUp();
    p.cameraPc->setIce(IceConnectionState::Connected);
    p.viewerPc->setIce(IceConnectionState::Connected);
    setMicLevel(p.cameraPc, 0.3);
    run(1'250);
    ASSERT_TRUE(waitUntil([&] { return p.viewer.securityAlertActive(); }));
    runTask(settings->setCryAlertsEnabled(false));
    run(250);
    EXPECT_FALSE(p.camera.securityAlertActive());
    ASSERT_TRUE(waitUntil([&] { return !p.viewer.securityAlertActive(); })) << "the viewer's banner would stay on";
    // While off, loudness raises nothing new.
    setMicLevel(p.cameraPc, 0.01);
    run(500);
    setMicLevel(p.cameraPc, 0.3);
    run(2'000);
    EXPECT_FALSE(p.camera.securityAlertActive());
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
    EXPECT_EQ(p.viewer.securityAlertReason(), WebRtcController::kOfflineReason);
    ASSERT_EQ(raised.count(), 1);
    EXPECT_EQ(raised.at(0).at(0).toString(), WebRtcController::kOfflineReason);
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
