#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace orvanta::server {

// Per-key rate limit: a burst of `burst` events, then one more per `interval` (the generic cell
// rate algorithm, one time stamp per key). Not thread-safe; the relay serialises access.
class RateLimiter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    RateLimiter(std::size_t burst, std::chrono::milliseconds interval, std::size_t maxKeys);

    struct Decision {
        bool allowed = true;
        std::chrono::seconds retryAfter{0};  // when refused: the wait before the next success
    };
    // Takes one event for `key` at `now`.
    Decision take(const std::string& key, TimePoint now);
    // What take() would answer now, without taking anything.
    Decision peek(const std::string& key, TimePoint now) const;
    // Forgets keys whose allowance is full again (they behave as unknown keys would).
    void prune(TimePoint now);
    std::size_t trackedKeys() const { return _due.size(); }

private:
    Decision judge(TimePoint due, TimePoint now) const;
    Decision tableFull() const;

    std::size_t _burst;
    std::chrono::milliseconds _interval;
    std::size_t _maxKeys;
    // Per key: the time at which the allowance is full again.
    std::unordered_map<std::string, TimePoint> _due;
};

}  // namespace orvanta::server
