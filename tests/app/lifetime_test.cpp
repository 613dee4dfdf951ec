// The owner's lifetime token: waits bound to an owner end when it goes, with nothing of the owner
// running afterwards; bounded waits end on time; the blocking runner survives a task that outlives
// its time-out.

#include "core/async.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "core/logging.h"
#include "support/coro_test.h"
#include "app/signaling/signaling_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using test::runTask;
using test::waitUntil;

// An owner with one wait of each kind. `steps` records what ran after each wait: after the owner
// goes nothing may be added.
struct Owner {
    explicit Owner(Clock& c) : clock(c) {}
    ~Owner() { lifetime.end(); }

    QCoro::Task<> waitOnPending(Pending<int> reply) {
        Pending<int> bound = reply;
        const int value = co_await bound;
        steps.push_back("reply " + std::to_string(value));
    }
    QCoro::Task<> waitOnTask(QCoro::Task<int> inner) {
        const int value = co_await guarded(lifetime.token(), std::move(inner));
        steps.push_back("task " + std::to_string(value));
    }
    QCoro::Task<> waitOnDelay() {
        co_await delay(lifetime.token(), clock, 1000);
        steps.push_back("delay");
    }

    Clock& clock;
    Lifetime lifetime;
    std::vector<std::string> steps;
};

// Settles when told to: stands for a reply that arrives late.
QCoro::Task<int> lateValue(Pending<int> source) {
    Pending<int> p = source;
    co_return co_await p;
}

struct PendingCase {
    const char* name;
    // Starts the owner's wait; returns a way to settle what it waits for (no-op when time does).
    std::function<std::function<void()>(Owner&, std::exception_ptr&)> start;
};

class OwnerGoesWhilePending : public ::testing::TestWithParam<PendingCase> {};

QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr& error, bool& done) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

TEST_P(OwnerGoesWhilePending, WaitEndsWithOwnerGoneAndNothingRunsAfterwards) {
    ManualClock clock;
    auto owner = std::make_unique<Owner>(clock);
    std::exception_ptr error;
    bool done = false;
    std::function<void()> settleLater;
    {
        Pending<int> reply(owner->lifetime.token());
        Pending<int> innerSource;  // belongs to nobody: the inner work outlives the owner
        const std::string name = GetParam().name;
        QCoro::Task<> wait = name == "reply"  ? owner->waitOnPending(reply)
                             : name == "task" ? owner->waitOnTask(lateValue(innerSource))
                                              : owner->waitOnDelay();
        capture(std::move(wait), error, done);
        settleLater = [reply, innerSource] {
            reply.resolve(7);
            innerSource.resolve(7);
        };
    }
    clock.advance(10);
    ASSERT_FALSE(done) << "the wait must still be pending before the owner goes";

    owner.reset();  // destructor ends the lifetime
    EXPECT_FALSE(done) << "a waiter is resumed from the event loop, not from inside end()";
    ASSERT_TRUE(waitUntil([&] { return done; }, 5000));
    EXPECT_TRUE(isOwnerGone(error));

    // What the wait waited for arrives after all; it finds nobody.
    settleLater();
    clock.advance(5000);
    QCoreApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnerGoesWhilePending,
                         ::testing::Values(PendingCase{"reply", {}}, PendingCase{"task", {}},
                                           PendingCase{"delay", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A wait on a clock's time ends when the clock goes first: time has stopped for it, and it would
// otherwise stay suspended for good. Its owner, if it has one, is still there.
TEST(LifetimeTest, AWaitOnTimeEndsWhenItsClockGoes) {
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "delay" : "sleep");
        auto clock = std::make_unique<ManualClock>();
        Lifetime owner;
        std::exception_ptr error;
        bool done = false;
        capture(owned ? delay(owner.token(), *clock, 1000) : clock->sleep(1000), error, done);
        clock->advance(10);
        ASSERT_FALSE(done);
        clock.reset();
        ASSERT_TRUE(waitUntil([&] { return done; }, 5000));
        EXPECT_TRUE(isOwnerGone(error));
    }
}

TEST(LifetimeTest, WaitsStartedAfterTheOwnerWentEndAtOnce) {
    ManualClock clock;
    Lifetime lifetime;
    lifetime.end();
    EXPECT_THROW(runTask(delay(lifetime.token(), clock, 100)), OwnerGone);
    auto value = []() -> QCoro::Task<int> { co_return 1; };
    EXPECT_THROW(runTask(guarded(lifetime.token(), value())), OwnerGone);
}

TEST(LifetimeTest, GuardedPassesResultsAndErrorsThroughWhileTheOwnerLives) {
    Lifetime lifetime;
    auto value = []() -> QCoro::Task<int> { co_return 42; };
    EXPECT_EQ(runTask(guarded(lifetime.token(), value())), 42);
    auto failing = []() -> QCoro::Task<> {
        throw AppError("Signaling not connected");
        co_return;
    };
    try {
        runTask(guarded(lifetime.token(), failing()));
        FAIL() << "expected the inner error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "Signaling not connected");
    }
}

TEST(LifetimeTest, WithTimeoutEndsAWaitThatNeverCompletesOnTheClock) {
    ManualClock clock;
    Lifetime lifetime;
    Pending<int> never;
    std::exception_ptr error;
    bool done = false;
    auto wrap = [](QCoro::Task<int> t) -> QCoro::Task<> { co_await std::move(t); };
    capture(wrap(withTimeout(lifetime.token(), clock, 2000, QStringLiteral("createOffer"), lateValue(never))),
            error, done);
    clock.advance(1999);
    EXPECT_FALSE(done);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return done; }, 5000));
    try {
        std::rethrow_exception(error);
    } catch (const WaitTimedOut& e) {
        EXPECT_EQ(e.message(), "createOffer timed out");
    }
    never.resolve(1);  // too late: dropped
    QCoreApplication::processEvents();
}

TEST(LifetimeTest, DetachedWorkEndsSilentlyWhenItsOwnerWentAndLogsRealFailures) {
    test::LogCapture log("orvanta.app");
    ManualClock clock;
    auto owner = std::make_unique<Owner>(clock);
    detach(owner->waitOnDelay(), lcApp(), QStringLiteral("Delayed work"));
    owner.reset();
    clock.advance(2000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("Delayed work")).isEmpty());

    auto failing = []() -> QCoro::Task<> {
        throw AppError("boom");
        co_return;
    };
    detach(failing(), lcApp(), QStringLiteral("Failing work"));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("Failing work")), QStringList{QStringLiteral("Failing work: boom")});
}

TEST(RunBlockingTest, ATaskThatOutlivesItsTimeOutFinishesLaterWithoutHarm) {
    Pending<int> source;
    auto late = lateValue(source);
    EXPECT_THROW(runBlocking(std::move(late), 20), std::runtime_error);
    // The task finishes after the runner gave up; its result has somewhere to go.
    source.resolve(5);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // And the runner still works for the next caller.
    auto value = []() -> QCoro::Task<int> { co_return 9; };
    EXPECT_EQ(runBlocking(value(), 1000), 9);
}

}  // namespace
}  // namespace orvanta
