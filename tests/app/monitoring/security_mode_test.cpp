// The viewer's security mode on the manual clock, and the push actions against the real
// signaling server (and against servers that never answer or are not there).
#include "app/signaling/fake_http_server.h"
#include "app/signaling/signaling_test_support.h"
#include "core/clock.h"
#include "platform/preference_store.h"
#include "services/push/push_notification_service.h"
#include "services/security/event_log_service.h"
#include "services/security/security_mode_service.h"
#include "signal_server.h"
#include "support/coro_test.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <mutex>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::runTask;

// Clock and store are declared before the two services that refer to them, so they are built first
// and destroyed last. Both services share the one store, and the signal is connected after init,
// so `notices` counts only what a test causes.
class SecurityModeTest : public ::testing::Test {
protected:
    SecurityModeTest() : eventLog(opener(), clock), security(clock, eventLog, opener()) {
        runTask(eventLog.init());
        runTask(security.init());
        QObject::connect(&security, &Observable::changed, [this] { notices++; });
    }
    PreferenceStoreOpener opener() {
        return [this]() -> PreferenceStore& { return store; };
    }
    // Event kinds in the order they were added.
    std::vector<QString> kinds() const {
        // The log lists its newest event first, hence the reverse walk. The local `events` keeps
        // the list alive while the iterators run over it.
        std::vector<QString> out;
        const auto events = eventLog.events();
        for (auto it = events.rbegin(); it != events.rend(); ++it) out.push_back(eventKindName(it->kind));
        return out;
    }

    ManualClock clock;
    MemoryPreferenceStore store;
    EventLogService eventLog;
    SecurityModeService security;
    int notices = 0;
};

TEST_F(SecurityModeTest, ArmingTakesThirtySecondsAndARepeatRestartsIt) {
    runTask(security.setArmed(true));
    EXPECT_EQ(security.state(), ArmState::arming);
    clock.advance(20'000);
    runTask(security.setArmed(true));  // restarts the 30 s
    // The first call alone would have armed at 30 000 ms. The repeat at 20 000 moves that to 50
    // 000, so this stops at 49 999, one millisecond short.
    clock.advance(29'999);
    EXPECT_EQ(security.state(), ArmState::arming);
    clock.advance(1);
    EXPECT_EQ(security.state(), ArmState::armed);
    EXPECT_TRUE(security.isArmed());
    EXPECT_EQ(kinds(), (std::vector<QString>{"arming", "arming", "armed"}));
}

TEST_F(SecurityModeTest, DisarmingWhileArmingLeavesNoArmedEntry) {
    runTask(security.setArmed(true));
    clock.advance(10'000);
    runTask(security.setArmed(false));
    // The clock reaches 70 s, far beyond the 30 s delay, so a timer that survived the disarming
    // would have added an "armed" entry by now.
    clock.advance(60'000);
    EXPECT_EQ(security.state(), ArmState::disarmed);
    EXPECT_EQ(kinds(), (std::vector<QString>{"arming", "disarmed"}));
    runTask(security.setArmed(false));  // already disarmed: no entry
    EXPECT_EQ(kinds().size(), 2u);
}

TEST_F(SecurityModeTest, TheServersAnswerAppliesAtOnceWithoutEntries) {
    runTask(security.setArmed(true));
    // Arming may already have sent notices of its own, so the server's answer is measured against
    // this count.
    const int before = notices;
    security.applyServerArmed(true);
    EXPECT_EQ(security.state(), ArmState::armed);
    EXPECT_EQ(notices, before + 1);
    clock.advance(60'000);  // the arming timer is gone
    EXPECT_EQ(kinds(), (std::vector<QString>{"arming"}));
    security.applyServerArmed(true);  // same state: nobody is told
    EXPECT_EQ(notices, before + 1);
    security.applyServerArmed(false);
    EXPECT_EQ(security.state(), ArmState::disarmed);
    EXPECT_EQ(kinds(), (std::vector<QString>{"arming"}));
}

// --- Push actions ---

const std::string kToken = "pu5hT0kenSecret9";

// Collects the alerts the server hands to its notifier.
class RecordingNotifier final : public server::Notifier {
public:
    // The lock allows the server to call this from a thread other than the one reading the alerts.
    void notify(const server::MotionAlert& alert) override {
        std::lock_guard lock(mutex);
        alerts.push_back(alert);
    }
    // Hands out a copy and leaves the list as it is, so a later call returns the earlier alerts
    // again.
    std::vector<server::MotionAlert> taken() {
        std::lock_guard lock(mutex);
        return alerts;
    }
    std::mutex mutex;
    std::vector<server::MotionAlert> alerts;
};

// Runs a real signaling server for each test. The port is known only after start(), so url() is
// usable from then on; the push service gets it through a callback. Real sockets are involved,
// hence the real clock.
class PushServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        server::ServerOptions options;
        options.token = kToken;
        options.notifier = notifier;
        server = std::make_unique<server::SignalServer>(options);
        port = server->start();
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/signal.php?token=%2").arg(port).arg(QString::fromStdString(kToken));
    }

    // Shared with the server's options, so the test can still read the alerts the server
    // delivered.
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::unique_ptr<server::SignalServer> server;
    std::uint16_t port = 0;
    RealClock& clock = RealClock::instance();
};

TEST_F(PushServiceTest, ArmedStateRoundTripsAndAlertsOfArmedRoomsReachTheNotifier) {
    PushNotificationService push(clock, [this] { return url(); });
    push.setDeviceToken(QStringLiteral("phone-push-token"));
    EXPECT_EQ(runTask(push.fetchRoomArmed(QStringLiteral("111111"))), std::optional<bool>(false));
    runTask(push.setRoomArmed(true, QStringLiteral(" 111111 ")));
    EXPECT_TRUE(push.rooms().contains(QStringLiteral("111111")));
    EXPECT_EQ(runTask(push.fetchRoomArmed(QStringLiteral("111111"))), std::optional<bool>(true));
    EXPECT_EQ(runTask(push.anyRoomArmed({QStringLiteral("222222"), QStringLiteral("111111")})), std::optional<bool>(true));
    EXPECT_EQ(runTask(push.anyRoomArmed({QStringLiteral("222222"), QStringLiteral("12345")})), std::optional<bool>(false));
    EXPECT_EQ(runTask(push.anyRoomArmed({QStringLiteral("12345")})), std::nullopt) << "no 6-digit room: nothing asked";

    runTask(push.reportMotionAlert(QStringLiteral("Nursery"), AlertKind::sound, QStringLiteral("111111")));
    runTask(push.reportMotionAlert(std::nullopt, AlertKind::motion, QStringLiteral("222222")));  // not armed
    runTask(push.reportMotionAlert(QString(), AlertKind::motion, QStringLiteral("111111")));
    const auto alerts = notifier->taken();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].reason, "sound");
    EXPECT_EQ(alerts[0].label, "Nursery");
    ASSERT_EQ(alerts[0].devices.size(), 1u);
    EXPECT_EQ(alerts[0].devices[0].token, "phone-push-token");
    EXPECT_EQ(alerts[1].reason, "motion");
    EXPECT_EQ(alerts[1].label, "") << "an empty label is left out";
}

TEST_F(PushServiceTest, ArmThenDisarmAtOnceEndsDisarmedOnTheServer) {
    PushNotificationService push(clock, [this] { return url(); });
    for (int round = 0; round < 5; ++round) {
        // All four calls start before any is awaited. They must take effect in call order; if
        // requests could overtake each other, a late "true" might win, and several rounds give
        // such a race more chances to show.
        auto arm = test::track(push.setRoomArmed(true, QStringLiteral("333333")));
        auto disarm = test::track(push.setRoomArmed(false, QStringLiteral("333333")));
        auto arm2 = test::track(push.setRoomArmed(true, QStringLiteral("333333")));
        auto disarm2 = test::track(push.setRoomArmed(false, QStringLiteral("333333")));
        ASSERT_TRUE(test::waitUntil([&] { return arm->done && disarm->done && arm2->done && disarm2->done; }));
        EXPECT_EQ(runTask(push.fetchRoomArmed(QStringLiteral("333333"))), std::optional<bool>(false));
    }
}

TEST_F(PushServiceTest, AWrongTokenIsLoggedWithTheSecretMasked) {
    LogCapture log("orvanta.push");
    PushNotificationService push(clock, [this] {
        return QStringLiteral("http://127.0.0.1:%1/signal.php?token=wrongSecretValue1").arg(port);
    });
    // A refused request yields nullopt, not false: the caller learns that the state is unknown,
    // not that the room is disarmed.
    EXPECT_EQ(runTask(push.fetchRoomArmed(QStringLiteral("444444"))), std::nullopt);
    runTask(push.setRoomArmed(true, QStringLiteral("444444")));
    const QString all = log.lines().join(QLatin1Char('\n'));
    // The text stops after "40", so any status from 400 to 409 matches.
    EXPECT_TRUE(all.contains(QStringLiteral("get_armed HTTP 40"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Push API set_armed HTTP 40"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("wrongSecretValue1")));
}

TEST(PushServiceFailureTest, ASilentServerTimesOutAfterSixSecondsAndAnAbsentOneAtOnce) {
    LogCapture log("orvanta.push");
    ManualClock clock;
    test::FakeHttpServer silent;  // accepts and never answers
    PushNotificationService push(clock, [&] { return silent.url(QStringLiteral("t0kenValue")); });
    auto outcome = std::make_shared<std::optional<std::optional<bool>>>();
    auto asking = [](PushNotificationService& p, auto out) -> QCoro::Task<> { *out = co_await p.fetchRoomArmed(QStringLiteral("555555")); };
    auto started = test::track(asking(push, outcome));
    ASSERT_TRUE(silent.waitForRequests(1));
    clock.advance(PushNotificationService::kTimeoutMs - 1);
    EXPECT_FALSE(started->done);
    clock.advance(1);
    ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
    EXPECT_FALSE(started->failed) << "push actions never fail towards their caller";
    EXPECT_EQ(**outcome, std::nullopt);
    EXPECT_FALSE(log.linesStartingWith(QStringLiteral("get_armed failed: ")).isEmpty());

    // Nothing listens on the port: an answer of "no answer", at once.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 closed = probe.serverPort();
    probe.close();
    PushNotificationService absent(clock, [&] { return QStringLiteral("http://127.0.0.1:%1/signal.php?token=x").arg(closed); });
    EXPECT_EQ(runTask(absent.fetchRoomArmed(QStringLiteral("555555"))), std::nullopt);
    runTask(absent.reportMotionAlert(std::nullopt, AlertKind::sound, QStringLiteral("555555")));
    EXPECT_FALSE(log.linesStartingWith(QStringLiteral("Push API motion_alert failed: ")).isEmpty());
}

}  // namespace
}  // namespace orvanta
