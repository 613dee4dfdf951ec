// One viewer session, as the window holds it, watching a camera at home (found by name on the
// network) and a camera on a signaling server side by side: each link keeps its own endpoint.
#include "home/home_network.h"

#include "core/clock.h"
#include "platform/desktop_bus.h"
#include "platform/preference_store.h"
#include "providers/session_provider.h"
#include "services/home/camera_browser.h"
#include "services/home/home_camera_endpoint.h"
#include "services/push/push_notification_service.h"
#include "services/security/event_log_service.h"
#include "services/security/security_mode_service.h"
#include "services/settings/settings_service.h"
#include "support/coro_test.h"
#include "support/live_device.h"
#include "support/loopback_signal_server.h"
#include "support/station_process.h"

#include <QDBusConnection>
#include <QTemporaryDir>

#include <rtc/media_engine.h>

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

constexpr int kMediaWaitMs = 60'000;

// Satisfies the session's need for a wake lock without touching the desktop. held() stays false
// even after acquire().
class NoWakeLock final : public WakeLock {
public:
    void acquire(const QString&) override {}
    void release() override {}
    bool held() const override { return false; }
};

TEST(MixedSessionTest, AViewerWatchesACameraAtHomeAndOneOnAServerSideBySide) {
    REQUIRE_HOME_NETWORK();
    // Declared before the session and its services, so it is destroyed after them and they can
    // reach it until they are gone.
    LoopbackSignalServer server{std::chrono::milliseconds(5000)};
    QTemporaryDir dir;
    // The configuration folder lies in the temporary directory, so settings of whoever runs the
    // test cannot name a server for the camera at home.
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    // No signaling URL is passed, which makes this a camera at home; the next one gets the
    // loopback server's URL. Separate preference files keep the two cameras' saved state apart.
    StationProcess atHome(
        {},
        {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--name"),
         QStringLiteral("Playroom"), QStringLiteral("--quality"), QStringLiteral("low"),
         QStringLiteral("--preferences"), dir.filePath(QStringLiteral("home.json"))},
        env);
    StationProcess onServer(
        server.config.signalingUrl(),
        {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"),
         QStringLiteral("low"), QStringLiteral("--preferences"),
         dir.filePath(QStringLiteral("server.json"))});
    const QString homePin = atHome.pin();
    const QString serverPin = onServer.pin();
    ASSERT_EQ(homePin.size(), 6) << atHome.output.toStdString();
    ASSERT_EQ(serverPin.size(), 6) << onServer.output.toStdString();

    // The viewer: the configured server is the loopback one; the camera at home is found by name.
    MemoryPreferenceStore store;
    // The services share this one in-memory store. The lambda holds a reference, so the store is
    // declared before them and outlives them.
    PreferenceStoreOpener opener = [&store]() -> PreferenceStore& { return store; };
    Clock& clock = RealClock::instance();
    SettingsService settings(opener, server.config);
    EventLogService eventLog(opener, clock);
    SecurityModeService security(clock, eventLog, opener);
    // The URL is read from the settings on each call, not copied once, so the settings must
    // outlive this service.
    PushNotificationService push(clock, [&settings] { return settings.signalingUrl(); });
    runTask(settings.init());
    runTask(eventLog.init());
    runTask(security.init());
    auto media = rtc::createMediaEngine(syntheticLoopbackMedia());
    NoWakeLock wakeLock;
    ControllerServices services{clock, settings, eventLog, *media};
    services.isMobile = [] { return false; };
    // The system bus here is the private one: the test environment set its address before the
    // first test.
    CameraBrowser browser(clock, QDBusConnection::systemBus());
    browser.start();
    // Waits for the camera's announcement to arrive, so the endpoint below starts from a known
    // address.
    const FoundCamera found = runTask(browser.waitForCamera(QStringLiteral("Playroom"), 20'000));

    // Declared after all it uses, so it is destroyed first.
    SessionProvider session(SessionProvider::Services{services, security, push, wakeLock});
    runTask(session.selectRole(DeviceRole::parent));
    // This link brings its own endpoint, which also holds on to the browser. The server link below
    // passes none and so uses the configured signaling server.
    auto* home = runTask(session.addParentCam(
        homePin, QStringLiteral("Playroom"),
        HomeCameraEndpoint::source(std::make_shared<HomeCameraEndpoint>(browser, found))));
    auto* remote = runTask(session.addParentCam(serverPin, QStringLiteral("Hall")));
    // Both links are kept and checked in turn; a failure names the link and the status it was
    // stuck in.
    for (auto* link : {home, remote}) {
        ASSERT_TRUE(
            waitUntil([&] { return link->status() == MonitorStatus::connected; }, kMediaWaitMs))
            << link->displayName()->toStdString() << ": "
            << monitorStatusName(link->status()).toStdString();
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            // A connected status alone does not show that pictures arrive. Ten frames on both
            // links, in one condition, show video on the two side by side.
            return home->remoteRenderer().framesRendered() >= 10 &&
                   remote->remoteRenderer().framesRendered() >= 10;
        },
        kMediaWaitMs));
    // Each camera must count a viewer of its own, which shows that neither link ended up at the
    // other's camera.
    EXPECT_TRUE(atHome.waitFor(QStringLiteral("viewers: 1"))) << atHome.output.toStdString();
    EXPECT_TRUE(onServer.waitFor(QStringLiteral("viewers: 1"))) << onServer.output.toStdString();

    // The armed state of each room is kept where its camera meets its viewers.
    runTask(security.setArmed(true));
    // Armed once, then asked for by each PIN. The state takes time to reach the rooms, so any
    // answer other than true is simply asked for again until the limit.
    EXPECT_TRUE(
        waitUntil([&] { return runTask(push.fetchRoomArmed(homePin)) == true; }, kMediaWaitMs));
    EXPECT_TRUE(
        waitUntil([&] { return runTask(push.fetchRoomArmed(serverPin)) == true; }, kMediaWaitMs));
    // Ended explicitly while the services, the browser and both cameras are still alive.
    runTask(session.endSession());
}

}  // namespace
}  // namespace orvanta::test
