#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace orvanta::rtc::gst {

// A one-shot result that a coroutine on the main thread awaits and that a queued call from a
// media thread fills. Settle it on the main thread only. The waiter is resumed from the event
// loop, never from inside the code that settles it, so a settle inside a destructor or a
// close() cannot run the waiter's code while the settling object is half torn down.
template <typename T = std::monostate>
class PendingResult {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool settled = false;
    };

public:
    PendingResult() : _state(std::make_shared<State>()) {}

    bool settled() const { return _state->settled; }

    void resolve(T value) const {
        if (_state->settled) return;
        _state->value = std::move(value);
        settle();
    }
    void fail(std::exception_ptr error) const {
        if (_state->settled) return;
        _state->error = std::move(error);
        settle();
    }

    bool await_ready() const noexcept { return _state->settled; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { _state->waiter = waiter; }
    T await_resume() const {
        if (_state->error) std::rethrow_exception(_state->error);
        return std::move(*_state->value);
    }

private:
    void settle() const {
        _state->settled = true;
        if (!_state->waiter) return;
        auto state = _state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                auto waiter = std::exchange(state->waiter, {});
                if (waiter) waiter.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> _state;
};

}  // namespace orvanta::rtc::gst
