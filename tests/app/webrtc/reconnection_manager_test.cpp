/*
 * Checks when ReconnectionManager starts its attempts, using a manual clock so that minutes pass
 * without real waiting. The fixture's callback notes each start time and can be made slow or
 * failing. Each test arms the manager, advances the clock and compares the recorded seconds.
 */
#include "core/clock.h"
#include "core/errors.h"
#include "services/webrtc/reconnection_manager.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvanta;

namespace {
// Records when each attempt starts, in seconds after the test's start.
class ReconnectionTest : public ::testing::Test {
protected:
    ManualClock clock{0};
    std::vector<qint64> startedAt;
    bool fail = false;
    qint64 attemptDurationMs = 0;
    // Declared last because its callback uses the members above: they are built before it and
    // destroyed after it.
    ReconnectionManager manager{clock, [this]() -> QCoro::Task<> {
                                    startedAt.push_back(clock.nowMs() / 1000);
                                    if (attemptDurationMs > 0) co_await clock.sleep(attemptDurationMs);
                                    // Thrown after the sleep, so a slow attempt fails at its end,
                                    // not at its start.
                                    if (fail) throw AppError("no route");
                                }};
};
}  // namespace

TEST_F(ReconnectionTest, AttemptsFollowTheBackOffSchedule) {
    manager.arm(QStringLiteral("failed"));
    clock.advance(130'000);
    // The pauses are 2, 4, 8 and 16 s, then 20 s each: 2, 2+4=6, 6+8=14, 14+16=30, 30+20=50 and so
    // on.
    EXPECT_EQ(startedAt, (std::vector<qint64>{2, 6, 14, 30, 50, 70, 90, 110, 130}));
    EXPECT_EQ(manager.attempt(), 9);
}

TEST_F(ReconnectionTest, FailingAttemptsKeepTheSameSchedule) {
    fail = true;
    manager.arm(QStringLiteral("failed"));
    clock.advance(50'000);
    EXPECT_EQ(startedAt, (std::vector<qint64>{2, 6, 14, 30, 50}));
}

TEST_F(ReconnectionTest, ArmingAgainWhileWaitingDoesNotReschedule) {
    manager.arm(QStringLiteral("failed"));
    clock.advance(1'000);
    manager.arm(QStringLiteral("disconnected"));
    clock.advance(1'000);
    // Restarting the pause at 1 s would have moved this attempt to 3 s.
    EXPECT_EQ(startedAt, (std::vector<qint64>{2}));
}

TEST_F(ReconnectionTest, DisarmDuringThePauseResetsTheCount) {
    manager.arm(QStringLiteral("failed"));
    clock.advance(7'000);  // attempts at 2 and 6; the next would be at 14
    manager.disarm();
    clock.advance(30'000);
    EXPECT_EQ(startedAt, (std::vector<qint64>{2, 6}));
    manager.arm(QStringLiteral("failed"));  // at 37 s: starts again with the 2 s pause
    clock.advance(2'000);
    // 37+2=39; had the count survived, the third pause of 8 s would have given 45.
    EXPECT_EQ(startedAt, (std::vector<qint64>{2, 6, 39}));
}

TEST_F(ReconnectionTest, DisarmDuringAnAttemptLetsItFinishAndSchedulesNothing) {
    attemptDurationMs = 5'000;
    manager.arm(QStringLiteral("failed"));
    clock.advance(3'000);
    // The attempt runs from 2 s to 7 s, so at 3 s it is under way.
    ASSERT_TRUE(manager.inFlight());
    manager.disarm();
    clock.advance(60'000);
    EXPECT_EQ(startedAt, (std::vector<qint64>{2}));
    EXPECT_FALSE(manager.timerPending());
}

TEST_F(ReconnectionTest, ArmDuringAnAttemptWaitsForItToEnd) {
    attemptDurationMs = 5'000;
    manager.arm(QStringLiteral("failed"));
    clock.advance(3'000);
    manager.arm(QStringLiteral("ice-connect-timeout"));
    EXPECT_FALSE(manager.timerPending());
    clock.advance(4'000);  // attempt ends at 7 s, next pause is 4 s
    clock.advance(4'000);
    // The 4 s pause counts from the end of the attempt, 7+4=11, not from its start.
    EXPECT_EQ(startedAt, (std::vector<qint64>{2, 11}));
}

TEST(ReconnectionDelayTest, DelaysAreBounded) {
    const std::vector<qint64> expected{2000, 4000, 8000, 16000, 20000, 20000};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ReconnectionManager::delayMsForAttempt(i), expected[i]);
    // Doubling 2000 a thousand times would overflow 64 bits, so the limit must hold for large
    // counts too.
    EXPECT_EQ(ReconnectionManager::delayMsForAttempt(1000), 20000);
}
