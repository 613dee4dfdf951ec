// The per-address limiter and the address key it counts under.
#include "client_address.h"
#include "rate_limiter.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace orvanta::server::test {
namespace {

// The tests pass the time in as an argument, so minutes of refilling are checked without sleeping.
// A limiter is built from a burst, the interval that gives one attempt back, and the number of
// keys it may track. take() spends an attempt, peek() only asks, and prune() drops refilled keys;
// addressKey() turns a client address into such a key.
TEST(RateLimiterTest, AllowsABurstThenOnePerInterval) {
    RateLimiter limiter(3, 10s, 100);
    std::chrono::steady_clock::time_point now{1h};
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.take("a", now).allowed) << i;
    auto refused = limiter.take("a", now);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.retryAfter, 10s);
    EXPECT_TRUE(limiter.take("b", now).allowed);
    // This refused attempt costs nothing: the one due at 10 s still arrives on time, and it is a
    // single one.
    EXPECT_FALSE(limiter.take("a", now + 9s).allowed);
    EXPECT_TRUE(limiter.take("a", now + 10s).allowed);
    EXPECT_FALSE(limiter.take("a", now + 10s).allowed);
    // After a long pause the whole burst is back, and the key is forgotten.
    limiter.prune(now + 1h);
    // The key was last emptied at 10 s, so its three attempts were back by 40 s, long before the
    // hour.
    EXPECT_EQ(limiter.trackedKeys(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.take("a", now + 1h).allowed) << i;
}

TEST(RateLimiterTest, FullTableRefusesNewKeysUntilOldOnesRefill) {
    RateLimiter limiter(1, 10s, 2);
    std::chrono::steady_clock::time_point now{1h};
    EXPECT_TRUE(limiter.take("a", now).allowed);
    EXPECT_TRUE(limiter.take("b", now).allowed);
    EXPECT_FALSE(limiter.take("c", now).allowed);
    // No prune() is called: take() itself finds room once "a" and "b" have refilled.
    EXPECT_TRUE(limiter.take("c", now + 10s).allowed);
}

TEST(RateLimiterTest, PeekTellsWhatATakeWouldAnswerAndTakesNothing) {
    RateLimiter limiter(2, 10s, 2);
    std::chrono::steady_clock::time_point now{1h};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.peek("a", now).allowed) << i;
    EXPECT_EQ(limiter.trackedKeys(), 0u);
    limiter.take("a", now);
    limiter.take("a", now);
    auto peeked = limiter.peek("a", now + 1s);
    EXPECT_FALSE(peeked.allowed);
    // Emptied at 0 s and asked at 1 s, so 9 s of the interval remain.
    EXPECT_EQ(peeked.retryAfter, 9s);
    EXPECT_TRUE(limiter.peek("a", now + 10s).allowed);
    // A full table refuses an unknown key until a known one has refilled.
    limiter.take("b", now + 5s);
    EXPECT_FALSE(limiter.peek("c", now + 5s).allowed);
    // "a" spent two attempts at 0 s and is full at 20 s; "b" spent one at 5 s and is full at 15 s.
    EXPECT_TRUE(limiter.peek("c", now + 20s).allowed);
}

TEST(RateLimiterTest, ZeroIntervalTurnsTheLimitOff) {
    RateLimiter limiter(1, 0s, 1);
    std::chrono::steady_clock::time_point now{1h};
    // A hundred different keys pass a table of one, so the table size does not limit either.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(limiter.take(std::to_string(i), now).allowed);
}

TEST(AddressKeyTest, GroupsAddressesAsOneSubscriberHoldsThem) {
    namespace ip = boost::asio::ip;
    // IPv4 counts per address, also when written as mapped IPv6. Other IPv6 addresses count by
    // their first 64 bits, so changing the lower half brings no new allowance.
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& c : cases) EXPECT_EQ(addressKey(ip::make_address(c.address)), c.key) << c.address;
}

}  // namespace
}  // namespace orvanta::server::test
