#include "core/lifetime.h"

#include "core/clock.h"

namespace orvanta {

LifetimeSubscription LifetimeToken::onEnd(std::function<void()> fn) const {
    if (!_state) return {};
    if (_state->ended) {
        fn();
        return {};
    }
    const quint64 id = _state->nextId++;
    _state->onEnd.emplace(id, std::move(fn));
    return LifetimeSubscription(_state, id);
}

void Lifetime::end() {
    if (_state->ended) return;
    _state->ended = true;
    // Callbacks only settle waits (whose waiters resume later, from the event loop); take them out
    // first so one that unregisters another cannot invalidate the walk.
    auto callbacks = std::exchange(_state->onEnd, {});
    for (auto& [id, fn] : callbacks) fn();
}

namespace {
// Held by a timer's callback. When the last copy goes without the timer having fired, the
// clock dropped the timer (it was destroyed): time has stopped for this wait, which ends with
// OwnerGone instead of staying suspended for good.
struct TimerWait {
    explicit TimerWait(Pending<> p) : pending(std::move(p)) {}
    TimerWait(const TimerWait&) = delete;
    TimerWait& operator=(const TimerWait&) = delete;
    ~TimerWait() {
        if (!pending.settled()) pending.fail(std::make_exception_ptr(OwnerGone()));
    }
    Pending<> pending;
};
}  // namespace

QCoro::Task<> delay(LifetimeToken token, Clock& clock, qint64 ms) {
    Pending<> elapsed(std::move(token));
    std::unique_ptr<TimerHandle> timer;
    {
        auto wait = std::make_shared<TimerWait>(elapsed);
        timer = clock.singleShot(ms, [wait] { wait->pending.resolve({}); });
    }
    co_await elapsed;
}

bool isOwnerGone(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const OwnerGone&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace orvanta
