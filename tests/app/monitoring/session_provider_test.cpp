// The session state: limits on viewer links, the order of ending, the camera's keep-alive, and
// the viewer's armed state towards its cameras and the server.
#include "app/signaling/signaling_test_support.h"
#include "app/webrtc/controller_fixture.h"
#include "platform/desktop_bus.h"
#include "providers/session_provider.h"
#include "services/push/push_notification_service.h"
#include "services/security/security_mode_service.h"

#include <signal_server.h>

#include <QTcpServer>

namespace orvanta::test {
namespace {

class FakeWakeLock final : public WakeLock {
public:
    void acquire(const QString&) override { isHeld = true; }
    void release() override { isHeld = false; }
    bool held() const override { return isHeld; }
    bool isHeld = false;
};

class SessionProviderTest : public ControllerFixture {
protected:
    SessionProviderTest() { runTask(security.init()); }
    ~SessionProviderTest() override {
        if (session) runTask(session->endSession());
    }

    SessionProvider& start(bool mobile, QString pushUrl = {}) {
        if (!pushUrl.isEmpty()) push = std::make_unique<PushNotificationService>(clock, [pushUrl] { return pushUrl; });
        ControllerServices services{clock, *settings, *eventLog, media};
        services.isMobile = [mobile] { return mobile; };
        session = std::make_unique<SessionProvider>(SessionProvider::Services{services, security, *push, wakeLock});
        return *session;
    }
    static QString errorOf(QCoro::Task<WebRtcController*> task) {
        try {
            runTask(std::move(task));
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return {};
    }

    SecurityModeService security{clock, *eventLog, opener()};
    std::unique_ptr<PushNotificationService> push =
        std::make_unique<PushNotificationService>(clock, [this] { return settings->signalingUrl(); });
    FakeWakeLock wakeLock;
    std::unique_ptr<SessionProvider> session;
};

TEST_F(SessionProviderTest, FourCamerasAtMostOnePerPinEvenWhenAddsOverlap) {
    auto& s = start(false);
    runTask(s.selectRole(DeviceRole::parent));
    // Two adds of one PIN started together: only one may pass the checks.
    std::shared_ptr<Outcome> first, second;
    auto adding = [](SessionProvider& p, QString pin) -> QCoro::Task<> { co_await p.addParentCam(pin, QStringLiteral("  ")); };
    first = track(adding(s, QStringLiteral("100001")));
    second = track(adding(s, QStringLiteral("100001")));
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(first->failed) << first->error.toStdString();
    EXPECT_TRUE(second->failed);
    EXPECT_TRUE(second->error.contains(QStringLiteral("camera_already_connected"))) << second->error.toStdString();
    ASSERT_EQ(s.parentControllers().size(), 1u);
    EXPECT_FALSE(s.parentControllers()[0]->displayName().has_value()) << "a blank name is no name";

    // Three more started at once: all fit; a fifth started with them must not.
    std::vector<std::shared_ptr<Outcome>> more;
    for (const char* pin : {"100002", "100003", "100004", "100005"}) more.push_back(track(adding(s, QString::fromLatin1(pin))));
    ASSERT_TRUE(waitUntil([&] { return std::all_of(more.begin(), more.end(), [](auto& o) { return o->done; }); }));
    int refused = 0;
    for (const auto& o : more) refused += o->failed && o->error.contains(QStringLiteral("max_cameras")) ? 1 : 0;
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(s.parentControllers().size(), 4u);
    EXPECT_TRUE(errorOf(s.addParentCam(QStringLiteral("100009"))).contains(QStringLiteral("max_cameras")));

    // Removing a link frees its PIN.
    auto* removed = s.parentControllers()[0];
    const QString pin = *removed->pin();
    runTask(s.removeParentCam(removed));
    EXPECT_EQ(s.parentControllers().size(), 3u);
    EXPECT_TRUE(errorOf(s.addParentCam(pin)).isEmpty());
}

TEST_F(SessionProviderTest, EndingTheSessionHangsUpEveryLinkAndReleasesTheWakeLock) {
    auto& s = start(true);
    EXPECT_TRUE(runTask(s.requestPermissions(DeviceRole::baby))) << "the fake capture devices open";
    runTask(s.selectRole(DeviceRole::baby));
    ASSERT_NE(s.babyController(), nullptr);
    runTask(s.startAsBaby());
    EXPECT_TRUE(wakeLock.isHeld);
    const QString cameraPin = *s.babyController()->pin();
    auto watcher = probe(DeviceRole::parent, cameraPin);

    runTask(s.endSession());
    EXPECT_FALSE(wakeLock.isHeld);
    EXPECT_EQ(s.babyController(), nullptr);
    EXPECT_EQ(s.role(), DeviceRole::baby) << "the role is kept";
    ASSERT_TRUE(waitUntil([&] { return !receivedOf(PeerSignalType::hangup).empty(); })) << "the watcher heard the hang-up";

    // A desktop turns the camera role into a viewer.
    auto& desktop = start(false);
    runTask(desktop.selectRole(DeviceRole::baby));
    EXPECT_EQ(desktop.role(), DeviceRole::parent);
    EXPECT_EQ(desktop.babyController(), nullptr);
}

TEST_F(SessionProviderTest, TheArmedStateReachesCamerasAndServerAndSurvivesAnUnreachableServer) {
    auto& s = start(false);
    runTask(s.selectRole(DeviceRole::parent));
    auto camera = probe(DeviceRole::baby, QStringLiteral("200001"));
    runTask(s.addParentCam(QStringLiteral("200001")));

    runTask(security.setArmed(true));
    // While arming the camera hears "disarmed", the server already "armed".
    ASSERT_TRUE(waitUntil([&] { return !receivedOf(PeerSignalType::securityArmed).empty(); }));
    EXPECT_EQ(receivedOf(PeerSignalType::securityArmed).back().payloadString("state"), QStringLiteral("disarmed"));
    ASSERT_TRUE(waitUntil([&] { return runTask(push->fetchRoomArmed(QStringLiteral("200001"))) == true; }));
    clock.advance(SecurityModeService::kArmingMs);
    ASSERT_TRUE(waitUntil([&] {
        const auto msgs = receivedOf(PeerSignalType::securityArmed);
        return msgs.back().payloadString("state") == QStringLiteral("armed");
    }));

    // A viewer that starts afresh (disarmed) learns "armed" from the server.
    runTask(s.endSession());
    security.applyServerArmed(false);
    runTask(s.addParentCam(QStringLiteral("200001")));
    runTask(s.syncArmedFromServer());
    EXPECT_EQ(security.state(), ArmState::armed);

    // A viewer whose server cannot be reached keeps what it has.
    QTcpServer gone;
    gone.listen(QHostAddress::LocalHost);
    const QString deadUrl = QStringLiteral("http://127.0.0.1:%1/signal.php?token=x").arg(gone.serverPort());
    gone.close();
    runTask(s.endSession());
    auto& cut = start(false, deadUrl);
    runTask(cut.selectRole(DeviceRole::parent));
    runTask(cut.addParentCam(QStringLiteral("200001")));
    runTask(cut.syncArmedFromServer());
    EXPECT_EQ(security.state(), ArmState::armed) << "a network blip must not disarm the household";
}

// The user arms while a read-back is out (the monitor asks when it opens and whenever the window
// becomes active): the server's answer, given before it heard of the change, must not undo it.
TEST_F(SessionProviderTest, AnAnswerAskedBeforeTheUserArmedDoesNotDisarm) {
    auto& s = start(false);
    runTask(s.selectRole(DeviceRole::parent));
    runTask(s.addParentCam(QStringLiteral("200002")));
    ASSERT_EQ(runTask(push->fetchRoomArmed(QStringLiteral("200002"))), false);
    auto syncing = s.syncArmedFromServer();  // asks now; the room is not armed yet
    runTask(security.setArmed(true));
    runTask(std::move(syncing));
    EXPECT_EQ(security.state(), ArmState::arming);
    // Once the server knows, a read-back agrees.
    ASSERT_TRUE(waitUntil([&] { return !push->armedChangePending(); }));
    runTask(s.syncArmedFromServer());
    EXPECT_NE(security.state(), ArmState::disarmed);
}

// A viewer with a camera at home (its own server, one room, no token) and one on the configured
// server: each link's signaling, and its room's armed state, go where its camera is.
TEST_F(SessionProviderTest, EachCameraLinkUsesItsOwnEndpointForSignalingAndArmedState) {
    server::ServerOptions homeOptions;
    homeOptions.home = server::HomeRoom{"300002", 4};
    homeOptions.pollHold = std::chrono::milliseconds(2000);
    server::SignalServer homeServer(homeOptions);
    const QString homeUrl =
        QStringLiteral("http://127.0.0.1:%1/signal.php").arg(homeServer.start());
    const SignalingService::EndpointSource toHome = [homeUrl] { return homeUrl; };

    auto& s = start(false);
    runTask(s.selectRole(DeviceRole::parent));
    auto onServer = probe(DeviceRole::baby, QStringLiteral("200003"));
    SignalingService atHome(clock, toHome);
    std::vector<SignalingMessage> heardAtHome;
    atHome.addListener([&heardAtHome](const SignalingMessage& m) { heardAtHome.push_back(m); });
    runTask(atHome.connect());
    runTask(atHome.joinRoom(DeviceRole::baby, QStringLiteral("300002")));

    auto* serverLink = runTask(s.addParentCam(QStringLiteral("200003")));
    auto* homeLink =
        runTask(s.addParentCam(QStringLiteral("300002"), QStringLiteral("Home"), toHome));
    // Each camera hears its own viewer join, and only that one.
    ASSERT_TRUE(waitUntil(
        [&] { return !heardAtHome.empty() && !receivedOf(PeerSignalType::ready).empty(); }));
    EXPECT_EQ(heardAtHome.front().payloadString("parentPeerId"),
              ControllerTestAccess::signaling(*homeLink).peerId());
    EXPECT_EQ(receivedOf(PeerSignalType::ready).front().payloadString("parentPeerId"),
              ControllerTestAccess::signaling(*serverLink).peerId());

    // Armed: the room at home is armed on the camera's own server, the other on the configured one.
    PushNotificationService askHome(clock, toHome);
    runTask(security.setArmed(true));
    ASSERT_TRUE(waitUntil([&] { return !push->armedChangePending(); }));
    EXPECT_EQ(runTask(askHome.fetchRoomArmed(QStringLiteral("300002"))), true);
    EXPECT_EQ(runTask(push->fetchRoomArmed(QStringLiteral("200003"))), true);
    // Once the link is gone, the same PIN names a room on the configured server again.
    runTask(s.removeParentCam(homeLink));
    EXPECT_EQ(runTask(push->fetchRoomArmed(QStringLiteral("300002"))), false);
    runTask(atHome.disconnect());
    homeServer.stop();
}

}  // namespace
}  // namespace orvanta::test

#include "l10n/app_localizations.h"
#include "providers/alert_notifications.h"

namespace orvanta::test {
namespace {

class RecordingNotifier final : public SystemNotifier {
public:
    void notify(const QString& title, const QString& body) override { shown.push_back(title + " | " + body); }
    std::vector<QString> shown;
};

TEST_F(SessionProviderTest, AnArmedDesktopViewerShowsAlertsAsSystemNotifications) {
    auto& s = start(false);
    RecordingNotifier desktop;
    RecordingNotifier phone;
    AlertNotifications onDesktop(s, security, desktop, lookupAppLocalizations(u"en"), [] { return false; });
    AlertNotifications onPhone(s, security, phone, lookupAppLocalizations(u"en"), [] { return true; });
    runTask(s.selectRole(DeviceRole::parent));
    auto camera = probe(DeviceRole::baby, QStringLiteral("300001"));
    auto* link = runTask(s.addParentCam(QStringLiteral("300001"), QStringLiteral("Nursery")));
    ControllerTestAccess::setStatus(*link, MonitorStatus::connected);
    security.applyServerArmed(true);

    SignalingMessage cry;
    cry.type = PeerSignalType::cryAlert;
    cry.roomId = QStringLiteral("300001");
    cry.fromRole = QStringLiteral("baby");
    cry.payload = Json{{"active", true}, {"reason", "sound"}};
    runTask(camera->send(cry));
    ASSERT_TRUE(waitUntil([&] { return !desktop.shown.empty(); }));
    EXPECT_EQ(desktop.shown, (std::vector<QString>{QStringLiteral("Loud sound detected | Nursery")}));
    EXPECT_TRUE(phone.shown.empty()) << "phones are told by push";
}

}  // namespace
}  // namespace orvanta::test
