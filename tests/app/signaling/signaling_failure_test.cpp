// What a station can tell about a server that does not let it in, against the real signaling
// server in-process (plain and with TLS), a web server that is something else, and a port where
// nothing listens: the signaling client's connect and the settings' connection test name the
// same kind.

#include "services/signaling/signaling_failure.h"
#include "app/signaling/failing_servers.h"
#include "config/build_config.h"
#include "core/clock.h"
#include "services/settings/connection_settings.h"
#include "services/signaling/connection_tester.h"
#include "services/signaling/signaling_service.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvanta {
namespace {

using test::runTask;
using test::waitUntil;

class Servers : public ::testing::Test, public test::FailingServers {};

// Runs connect() to its end, moving the manual clock over the back-off between attempts only
// (the attempts themselves are answered by real sockets at once).
std::exception_ptr connectFailure(ManualClock& clock, SignalingService& service) {
    std::exception_ptr failure;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await service.connect();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto task = run();
    waitUntil(
        [&] {
            if (const qint64 due = clock.nextDueIn();
                due > 0 && due <= SignalingService::kAttemptBackoffStepMs * 2)
                clock.advance(due);
            return done;
        },
        20000);
    return done ? failure : std::make_exception_ptr(std::runtime_error("connect did not end"));
}

TEST_F(Servers, TheSignalingClientTellsWhatKindOfFailureStoppedIt) {
    for (const auto& c : failures()) {
        ManualClock clock;
        const QString url = signalingUrlFor(*signalingBaseFromTyped(c.address), c.token);
        SignalingService service(clock, [url] { return url; });
        const auto failure = connectFailure(clock, service);
        try {
            std::rethrow_exception(failure);
        } catch (const SignalingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
            EXPECT_EQ(e.host(), c.host) << c.what;
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(c.token)) << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": not a SignalingError: " << e.what();
        }
    }
}

TEST_F(Servers, TheConnectionTestNamesWhatIsWrongOrThatItWorks) {
    ManualClock clock;
    ConnectionTester tester(clock);
    for (const auto& c : failures()) {
        const auto outcome = runTask(tester.test(c.address, c.token));
        EXPECT_EQ(outcome.result, ConnectionTester::Outcome::Result::failed) << c.what;
        EXPECT_EQ(outcome.failure, c.kind) << c.what << ": " << outcome.detail.toStdString();
        EXPECT_EQ(outcome.host, c.host) << c.what;
    }
    const auto works = runTask(tester.test(workingAddress(), token()));
    EXPECT_EQ(works.result, ConnectionTester::Outcome::Result::works) << works.detail.toStdString();
    EXPECT_EQ(runTask(tester.test(QStringLiteral("not an address at all"), QString())).result,
              ConnectionTester::Outcome::Result::badAddress);
}

TEST(ConnectionTesterTest, AServerThatNeverAnswersIsUnreachableAfterTheTimeOut) {
    // Accepts the connection and then says nothing.
    test::FakeHttpServer silent;
    silent.setHandler([](int) {});
    ManualClock clock;
    ConnectionTester tester(clock);
    std::optional<ConnectionTester::Outcome> outcome;
    auto run = [&]() -> QCoro::Task<> {
        outcome = co_await tester.test(silent.url(QString()), QStringLiteral("t"));
    };
    auto task = run();
    ASSERT_TRUE(silent.waitForRequests(1));
    clock.advance(ConnectionTester::kTimeoutMs - 1);
    EXPECT_FALSE(outcome);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->failure, SignalingFailure::unreachable);
}

}  // namespace
}  // namespace orvanta
