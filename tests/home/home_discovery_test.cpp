// Announcing and finding cameras through a real Avahi daemon: names that collide, cameras that
// come and go, and a daemon that restarts under them.
#include "home/home_network.h"

#include "core/clock.h"
#include "services/home/camera_browser.h"
#include "services/home/service_announcer.h"
#include "support/coro_test.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

// The limit for one wait on the daemon, in milliseconds. Registering a name, resolving it and
// noticing a lost daemon all happen in another process, so the tests poll up to this limit and
// assume no fixed delay.
constexpr int kNetworkWaitMs = 20'000;

// Uses the browser's own service type, so what is announced here is what CameraBrowser looks for.
// The record "v=1" comes back as the found camera's version, "1".
ServiceAnnouncer::Service camera(const QString& name, quint16 port) {
    return {name, CameraBrowser::kServiceType, port, {QByteArrayLiteral("v=1")}};
}

// False means the announced state was not reached in time. An announcer that has become
// unavailable does not end the wait early, so callers print problemText() to tell the cases apart.
bool announced(const ServiceAnnouncer& announcer) {
    return waitUntil([&] { return announcer.state() == ServiceAnnouncer::State::announced; },
                     kNetworkWaitMs);
}

TEST(HomeDiscoveryTest, CamerasAreListedLiveAndATakenNameGetsAnother) {
    REQUIRE_HOME_NETWORK();
    const auto bus = QDBusConnection::systemBus();
    CameraBrowser browser(RealClock::instance(), bus);
    // The spy is attached before start(), and the browser starts before any camera is announced,
    // so arrivals and losses are both seen as live changes.
    QSignalSpy lost(&browser, &CameraBrowser::cameraLost);
    browser.start();

    ServiceAnnouncer kitchen(bus);
    kitchen.announce(camera(QStringLiteral("Kitchen"), 4001));
    // The first camera must hold its name before the second asks for it. Announced together,
    // either one could end up as "Kitchen #2".
    ASSERT_TRUE(announced(kitchen)) << kitchen.problemText().toStdString();
    EXPECT_EQ(kitchen.announcedName(), QStringLiteral("Kitchen"));
    // A second camera with the same name takes Avahi's alternative.
    ServiceAnnouncer twin(bus);
    twin.announce(camera(QStringLiteral("Kitchen"), 4002));
    ASSERT_TRUE(announced(twin)) << twin.problemText().toStdString();
    EXPECT_EQ(twin.announcedName(), QStringLiteral("Kitchen #2"));

    ASSERT_TRUE(waitUntil([&] { return browser.cameras().size() == 2; }, kNetworkWaitMs));
    const auto first = browser.camera(QStringLiteral("Kitchen"));
    const auto second = browser.camera(QStringLiteral("Kitchen #2"));
    // Both results are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(first && second);
    // The daemon serves only IPv4 loopback, so both cameras share an address and the port alone
    // shows that each name leads to its own camera.
    EXPECT_EQ(first->address(), (HomeAddress{QStringLiteral("127.0.0.1"), 4001}));
    EXPECT_EQ(second->address(), (HomeAddress{QStringLiteral("127.0.0.1"), 4002}));
    EXPECT_EQ(first->version, QStringLiteral("1"));
    EXPECT_FALSE(browser.problem());

    // Gone from the network, gone from the list; the other stays.
    kitchen.withdraw();
    ASSERT_TRUE(
        waitUntil([&] { return !browser.camera(QStringLiteral("Kitchen")); }, kNetworkWaitMs));
    // Exactly one loss: withdrawing "Kitchen" must not report its twin as well. The count is read
    // without a further wait, so the signal has to be out by the time the list has dropped the
    // camera.
    ASSERT_EQ(lost.count(), 1);
    EXPECT_EQ(lost.front().front().toString(), QStringLiteral("Kitchen"));
    EXPECT_TRUE(browser.camera(QStringLiteral("Kitchen #2")));

    // A camera that comes back at another port is found there.
    kitchen.announce(camera(QStringLiteral("Kitchen"), 4003));
    // The twin still holds "Kitchen #2", but "Kitchen" itself is free again, so the returning
    // camera gets its plain name back.
    ASSERT_TRUE(waitUntil([&] { return browser.camera(QStringLiteral("Kitchen")).has_value(); },
                          kNetworkWaitMs));
    EXPECT_EQ(browser.camera(QStringLiteral("Kitchen"))->port, 4003);
    EXPECT_EQ(runTask(browser.waitForCamera(QStringLiteral("Kitchen"), 1'000)).port, 4003);
}

TEST(HomeDiscoveryTest, AnAvahiRestartTakesCamerasAwayAndBringsThemBack) {
    REQUIRE_HOME_NETWORK();
    const auto bus = QDBusConnection::systemBus();
    CameraBrowser browser(RealClock::instance(), bus);
    browser.start();
    ServiceAnnouncer attic(bus);
    attic.announce(camera(QStringLiteral("Attic"), 4100));
    ASSERT_TRUE(announced(attic));
    ASSERT_TRUE(waitUntil([&] { return browser.camera(QStringLiteral("Attic")).has_value(); },
                          kNetworkWaitMs));

    homeNetwork()->stopAvahi();
    ASSERT_TRUE(waitUntil([&] { return attic.state() == ServiceAnnouncer::State::unavailable; },
                          kNetworkWaitMs));
    EXPECT_EQ(attic.problem(), DiscoveryProblem::avahiNotRunning);
    // The list and the problem are awaited together, because one may change before the other.
    ASSERT_TRUE(
        waitUntil([&] { return browser.cameras().empty() && browser.problem(); }, kNetworkWaitMs));
    EXPECT_EQ(browser.problem(), DiscoveryProblem::avahiNotRunning);

    ASSERT_TRUE(homeNetwork()->startAvahi());
    // announce() is not called again: the announcer has to register by itself once the daemon is
    // back. Getting plain "Attic" shows that no earlier registration still holds the name.
    ASSERT_TRUE(announced(attic)) << attic.problemText().toStdString();
    EXPECT_EQ(attic.announcedName(), QStringLiteral("Attic"));
    ASSERT_TRUE(waitUntil([&] { return browser.camera(QStringLiteral("Attic")).has_value(); },
                          kNetworkWaitMs));
    EXPECT_FALSE(browser.problem());
}

// Needs no home network, since the bus address leads nowhere; it therefore runs on machines where
// the other tests are skipped.
TEST(HomeDiscoveryTest, WithoutASystemBusNothingIsAnnouncedOrFoundAndEachSaysWhy) {
    // A connection under its own name, separate from the shared systemBus() one, so the failed
    // connection does not affect the other tests.
    const auto none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/orvanta-bus"), QStringLiteral("orvanta-no-bus"));
    ServiceAnnouncer announcer(none);
    announcer.announce(camera(QStringLiteral("Porch"), 4200));
    // Checked without waiting: announce() has to settle on unavailable before it returns when
    // there is no bus.
    EXPECT_EQ(announcer.state(), ServiceAnnouncer::State::unavailable);
    EXPECT_EQ(announcer.problem(), DiscoveryProblem::noSystemBus);
    CameraBrowser browser(RealClock::instance(), none);
    browser.start();
    EXPECT_EQ(browser.problem(), DiscoveryProblem::noSystemBus);
    runTask(browser.settle(60'000));  // ends at once: there is nothing to wait for
    // Nothing to wait for either: it fails at once, saying why.
    try {
        runTask(browser.waitForCamera(QStringLiteral("Porch"), 60'000));
        ADD_FAILURE() << "found a camera without a bus";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("no system D-Bus"));
    }
}

}  // namespace
}  // namespace orvanta::test
