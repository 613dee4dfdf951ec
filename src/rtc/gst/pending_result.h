#pragma once

#include "rtc/gst/lifetime.h"
#include "rtc/rtc_error.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace orvanta::rtc::gst {

// A one-shot result that a coroutine on the main thread awaits and that a queued call from a
// media thread (or a worker) fills. Settle it on the main thread only.
//
// Every wait is bound to its owner and bounded in time:
//  - when the owner's lifetime ends first, the waiter ends with RtcError(the owner's reason);
//    a result that arrived just before still ends that way, so the owner's code after the
//    await never runs on an owner that has gone;
//  - with a time-out, a result that does not come in time ends the wait with
//    RtcError("<what> timed out").
// The waiter is resumed from the event loop, never from inside the code that settles it, so a
// settle inside a destructor or a close() cannot run the waiter's code while the settling object
// is half torn down. Await it through a named variable (GCC 12 and temporary awaiters).
template <typename T = std::monostate>
class PendingResult {
    struct State final : LifetimeWaiter {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool settled = false;
        LifetimeToken owner;

        void settle() {
            settled = true;
            if (!waiter) return;
            // The owner may be what is going away: resume from the application object.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [waiter = std::exchange(waiter, {})] { waiter.resume(); }, Qt::QueuedConnection);
        }
        void fail(std::exception_ptr e) {
            if (settled) return;
            error = std::move(e);
            settle();
        }
        void ownerGone(const QString& reason) override { fail(std::make_exception_ptr(RtcError(reason))); }
    };

public:
    // `what` names the wait in the time-out error; `timeoutMs` 0 waits without a time-out (for
    // waits bounded some other way).
    PendingResult(LifetimeToken owner, const QString& what, int timeoutMs) : _state(std::make_shared<State>()) {
        _state->owner = std::move(owner);
        _state->owner.bind(_state);
        if (timeoutMs > 0) {
            QTimer::singleShot(timeoutMs, QCoreApplication::instance(), [weak = std::weak_ptr<State>(_state), what] {
                if (auto state = weak.lock()) {
                    state->fail(std::make_exception_ptr(RtcError(QStringLiteral("%1 timed out").arg(what))));
                }
            });
        }
    }

    bool settled() const { return _state->settled; }

    void resolve(T value) const {
        if (_state->settled) return;
        _state->value = std::move(value);
        _state->settle();
    }
    void fail(std::exception_ptr error) const { _state->fail(std::move(error)); }

    bool await_ready() const noexcept { return _state->settled && !_state->waiter; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { _state->waiter = waiter; }
    T await_resume() const {
        if (_state->owner.ended()) throw RtcError(_state->owner.reason());
        if (_state->error) std::rethrow_exception(_state->error);
        return std::move(*_state->value);
    }

private:
    std::shared_ptr<State> _state;
};

// Resolves after `ms` on the event loop, or ends with the owner.
inline PendingResult<> delay(LifetimeToken owner, int ms) {
    PendingResult<> tick(std::move(owner), QStringLiteral("delay"), 0);
    QTimer::singleShot(ms, QCoreApplication::instance(), [tick] { tick.resolve({}); });
    return tick;
}

}  // namespace orvanta::rtc::gst
