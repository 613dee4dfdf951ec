/*
 * Pins down the manual clock: time moves only through advance(), which runs due callbacks and
 * resumes sleeping coroutines before it returns, and a timer lives only as long as its handle.
 */
#include "core/clock.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

#include <vector>

using orvanta::ManualClock;

TEST(ManualClockTest, FiresDueTimersInOrderAtTheirDueTime) {
    ManualClock clock(1000);
    std::vector<std::pair<int, qint64>> fired;
    auto a = clock.singleShot(300, [&] { fired.push_back({1, clock.nowMs()}); });
    auto b = clock.singleShot(100, [&] { fired.push_back({2, clock.nowMs()}); });
    auto c = clock.singleShot(100, [&] { fired.push_back({3, clock.nowMs()}); });
    auto d = clock.singleShot(500, [&] { fired.push_back({4, clock.nowMs()}); });

    // Due times are 1300, 1100, 1100 and 1500. Advancing to 1300 steps through them in order,
    // equal times by creation, and each callback sees its own due time as the current time.
    clock.advance(300);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0], std::make_pair(2, qint64{1100}));
    EXPECT_EQ(fired[1], std::make_pair(3, qint64{1100}));
    EXPECT_EQ(fired[2], std::make_pair(1, qint64{1300}));
    EXPECT_EQ(clock.nowMs(), 1300);
    EXPECT_TRUE(d->isActive());
    EXPECT_FALSE(a->isActive());
}

TEST(ManualClockTest, CancelledAndDestroyedTimersNeverFire) {
    ManualClock clock;
    int count = 0;
    auto a = clock.singleShot(10, [&] { ++count; });
    a->cancel();
    { auto b = clock.singleShot(10, [&] { ++count; }); }
    clock.advance(100);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(ManualClockTest, PeriodicTimerRepeatsAndTimersScheduledFromCallbacksFireWithinTheAdvance) {
    ManualClock clock(0);
    std::vector<qint64> ticks;
    std::unique_ptr<orvanta::TimerHandle> chained;
    auto p = clock.periodic(250, [&] {
        ticks.push_back(clock.nowMs());
        // Only the first tick, at 250, schedules the one-shot, due at 350; its negative entry
        // tells it from the periodic ticks.
        if (ticks.size() == 1) chained = clock.singleShot(100, [&] { ticks.push_back(-clock.nowMs()); });
    });
    clock.advance(1000);
    EXPECT_EQ(ticks, (std::vector<qint64>{250, -350, 500, 750, 1000}));
}

TEST(ManualClockTest, SleepCompletesOnlyWhenVirtualTimePasses) {
    ManualClock clock(0);
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        co_await clock.sleep(2000);
        done = true;
    };
    // QCoro tasks start at the call, so the sleep is already counting from 0 and falls due at
    // 2000.
    auto task = body();
    clock.advance(1999);
    EXPECT_FALSE(done);
    clock.advance(1);
    EXPECT_TRUE(done);
}
