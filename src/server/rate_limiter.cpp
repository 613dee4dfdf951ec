/*
 * Decides whether an event for a key may happen now, from one stored time per key. take and peek
 * share judge for known keys; only take moves the stored time. A new key needs a free place in the
 * table, which take tries to gain through prune.
 */
#include "rate_limiter.h"

#include <algorithm>

namespace orvanta::server {

RateLimiter::RateLimiter(std::size_t burst, std::chrono::milliseconds interval,
                         std::size_t maxKeys)
    : _burst(std::max<std::size_t>(burst, 1)), _interval(interval), _maxKeys(maxKeys) {}

RateLimiter::Decision RateLimiter::judge(TimePoint due, TimePoint now) const {
    // Each event pushes the refill time one interval further; the burst is how far ahead of
    // `now` it may run.
    const auto allowance = _interval * static_cast<long>(_burst - 1);
    // With burst 3 and an interval of 1000 ms the allowance is 2000 ms. Three events at time 0
    // move the due time to 3000; a fourth is 3000 ahead, so it is refused with a wait of 1 s.
    if (due - now > allowance) {
        return {false, std::chrono::ceil<std::chrono::seconds>(due - now - allowance)};
    }
    return {};
}

RateLimiter::Decision RateLimiter::tableFull() const {
    // Too many addresses at once (a distributed attempt): new ones wait for room.
    return {false, std::chrono::ceil<std::chrono::seconds>(_interval)};
}

RateLimiter::Decision RateLimiter::take(const std::string& key, TimePoint now) {
    if (_interval.count() <= 0) return {};
    auto it = _due.find(key);
    if (it == _due.end()) {
        // The sweep over the whole table is done only when it is full.
        if (_due.size() >= _maxKeys) prune(now);
        if (_due.size() >= _maxKeys) return tableFull();
        it = _due.emplace(key, now).first;
    }
    // A time in the past counts as now, so idle time never adds up to more than the burst.
    const TimePoint due = std::max(it->second, now);
    const Decision decision = judge(due, now);
    // A refused event leaves the time alone, so repeated attempts do not lengthen the wait.
    if (decision.allowed) it->second = due + _interval;
    return decision;
}

RateLimiter::Decision RateLimiter::peek(const std::string& key, TimePoint now) const {
    if (_interval.count() <= 0) return {};
    auto it = _due.find(key);
    if (it == _due.end()) {
        // Nothing may be erased here, so this asks whether prune would free a place.
        const bool room = _due.size() < _maxKeys ||
                          std::any_of(_due.begin(), _due.end(),
                                      [now](const auto& entry) { return entry.second <= now; });
        return room ? Decision{} : tableFull();
    }
    return judge(std::max(it->second, now), now);
}

void RateLimiter::prune(TimePoint now) {
    std::erase_if(_due, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace orvanta::server
