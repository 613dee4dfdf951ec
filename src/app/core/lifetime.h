#pragma once

// One lifetime and cancellation model for everything that suspends.
//
// An owner (controller, service, connection) holds a `Lifetime`; its dispose() or destructor calls
// end(). Coroutines of that owner wait only through awaits bound to the owner's token: when the
// owner goes, each such wait resumes (always from the event loop, never from inside end()) by
// throwing `OwnerGone` before any of the owner's code after the await runs. The exception unwinds
// the coroutine chain; fire-and-forget tasks (detach) end silently on it, and callers that waited
// see a clear "Bad state: disposed" error.
//
// Every wait is bounded: besides the owner going, `withTimeout` ends a wait after a time on the
// owner's clock.

#include "core/clock.h"
#include "core/errors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvanta {

// The wait's owner was disposed or destroyed while the wait was pending.
class OwnerGone : public StateError {
public:
    OwnerGone() : StateError(QStringLiteral("disposed")) {}
};

// A wait that took longer than its bound. what() names the operation, e.g. "createOffer timed out".
class WaitTimedOut : public AppError {
public:
    using AppError::AppError;
};

namespace detail {
struct LifetimeState {
    bool ended = false;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> onEnd;
};
}  // namespace detail

// Unregisters an end callback when destroyed.
class LifetimeSubscription {
public:
    LifetimeSubscription() = default;
    LifetimeSubscription(std::weak_ptr<detail::LifetimeState> state, quint64 id)
        : _state(std::move(state)), _id(id) {}
    LifetimeSubscription(LifetimeSubscription&& other) noexcept { *this = std::move(other); }
    LifetimeSubscription& operator=(LifetimeSubscription&& other) noexcept {
        if (this != &other) {
            reset();
            _state = std::move(other._state);
            _id = std::exchange(other._id, 0);
        }
        return *this;
    }
    LifetimeSubscription(const LifetimeSubscription&) = delete;
    LifetimeSubscription& operator=(const LifetimeSubscription&) = delete;
    ~LifetimeSubscription() { reset(); }

    void reset() {
        if (auto s = _state.lock(); s && _id) s->onEnd.erase(_id);
        _state.reset();
        _id = 0;
    }

private:
    std::weak_ptr<detail::LifetimeState> _state;
    quint64 _id = 0;
};

// A copyable view of an owner's lifetime. A default-constructed token belongs to no owner and
// never ends.
class LifetimeToken {
public:
    LifetimeToken() = default;
    explicit LifetimeToken(std::shared_ptr<detail::LifetimeState> state) : _state(std::move(state)) {}

    bool alive() const { return !_state || !_state->ended; }
    // Throws OwnerGone once the owner has gone.
    void check() const {
        if (!alive()) throw OwnerGone();
    }
    // Calls `fn` once when the owner goes (at once when it already has); destroying the
    // subscription first unregisters it.
    [[nodiscard]] LifetimeSubscription onEnd(std::function<void()> fn) const;

private:
    std::shared_ptr<detail::LifetimeState> _state;
};

class Lifetime {
public:
    Lifetime() : _state(std::make_shared<detail::LifetimeState>()) {}
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // Trips the token: pending waits of this owner end, new ones end at once. Idempotent.
    void end();
    bool ended() const { return _state->ended; }
    LifetimeToken token() const { return LifetimeToken(_state); }

private:
    std::shared_ptr<detail::LifetimeState> _state;
};

// A one-shot result that one coroutine awaits and other code settles (a reply, a timer, a signal).
// The waiter is always resumed from the event loop, so settling inside a destructor or a close()
// never runs the waiter's code while the settling object is half torn down. When the token's owner
// goes first, the wait ends with OwnerGone; a result that arrives after that is dropped. Settle
// it on the thread of the event loop that runs the waiter.
template <typename T = std::monostate>
class Pending {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool settled = false;
        LifetimeToken token;
        LifetimeSubscription onEnd;
        std::unique_ptr<TimerHandle> bound;
    };

public:
    explicit Pending(LifetimeToken token = {}) : _state(std::make_shared<State>()) {
        _state->token = token;
        std::weak_ptr<State> weak = _state;
        _state->onEnd = token.onEnd([weak] {
            if (auto s = weak.lock()) settle(s, nullptr, std::make_exception_ptr(OwnerGone()));
        });
    }

    bool settled() const { return _state->settled; }

    void resolve(T value) const { settle(_state, &value, nullptr); }
    void fail(std::exception_ptr error) const { settle(_state, nullptr, std::move(error)); }

    // Fails the wait with WaitTimedOut(`what` + " timed out") after `ms` of `clock`'s time.
    void bound(Clock& clock, qint64 ms, QString what) const;

    bool await_ready() const noexcept { return _state->settled; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { _state->waiter = waiter; }
    T await_resume() const {
        _state->token.check();
        if (_state->error) std::rethrow_exception(_state->error);
        return std::move(*_state->value);
    }

private:
    static void settle(const std::shared_ptr<State>& s, T* value, std::exception_ptr error) {
        if (s->settled) return;
        s->settled = true;
        if (value) {
            s->value = std::move(*value);
        } else {
            s->error = std::move(error);
        }
        s->onEnd.reset();
        s->bound.reset();
        if (!s->waiter) return;
        auto state = s;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> _state;
};

namespace detail {
template <typename T, typename P>
QCoro::Task<> feed(QCoro::Task<T> task, P pending) {
    // Never throws: every outcome goes into `pending`.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            pending.resolve(std::monostate{});
        } else {
            pending.resolve(co_await std::move(task));
        }
    } catch (...) {
        pending.fail(std::current_exception());
    }
}

template <typename T>
using PendingFor = Pending<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// The parameter is moved into a local first: this coroutine may throw before it ever suspends,
// and GCC 12 then destroys by-value parameters a second time (harmless only once moved from).
template <typename T>
QCoro::Task<T> awaitPending(PendingFor<T> parameter) {
    PendingFor<T> pending = std::move(parameter);
    if constexpr (std::is_void_v<T>) {
        co_await pending;
    } else {
        T value = co_await pending;
        co_return value;
    }
}
}  // namespace detail

template <typename T>
void Pending<T>::bound(Clock& clock, qint64 ms, QString what) const {
    std::weak_ptr<State> weak = _state;
    _state->bound = clock.singleShot(ms, [weak, what] {
        if (auto s = weak.lock()) {
            settle(s, nullptr, std::make_exception_ptr(WaitTimedOut(what + QStringLiteral(" timed out"))));
        }
    });
}

// Awaits `task` on behalf of the owner of `token`: ends with OwnerGone as soon as the owner goes,
// even while `task` still runs (it runs on to its own end, its result dropped), and when the owner
// went while the result was on its way.
template <typename T>
QCoro::Task<T> guarded(LifetimeToken token, QCoro::Task<T> task) {
    detail::PendingFor<T> pending(token);
    detail::feed(std::move(task), pending);
    return detail::awaitPending<T>(pending);
}

// Like guarded(), and also ends with WaitTimedOut(`what` + " timed out") after `ms` of `clock`'s
// time.
template <typename T>
QCoro::Task<T> withTimeout(LifetimeToken token, Clock& clock, qint64 ms, QString what, QCoro::Task<T> task) {
    detail::PendingFor<T> pending(token);
    pending.bound(clock, ms, std::move(what));
    detail::feed(std::move(task), pending);
    return detail::awaitPending<T>(pending);
}

// Completes after `ms` of `clock`'s time, or ends with OwnerGone when the owner goes first.
QCoro::Task<> delay(LifetimeToken token, Clock& clock, qint64 ms);

// Whether an exception is the quiet end of a wait whose owner went.
bool isOwnerGone(const std::exception_ptr& error);

}  // namespace orvanta
