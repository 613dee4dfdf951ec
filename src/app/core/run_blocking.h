#pragma once

// Waiting for a coroutine where there is no event loop to return to: the start-up and shut-down
// of a command-line program, and tests.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace orvanta {

// Sleeps in the event loop of the calling thread until at least one event was handled. A 20 ms
// tick bounds the sleep: some conditions change on media threads without posting an event.
class EventPump {
public:
    EventPump() { _tick.start(20); }
    void once() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

private:
    QTimer _tick;
};

namespace detail {
template <typename T>
struct BlockingState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
};

// Owns its state together with the caller: after a time-out the caller has gone, and the task
// finishing later must still have somewhere to write.
template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<BlockingState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->result = true;
        } else {
            state->result = co_await std::move(task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
}  // namespace detail

// Runs the event loop until `task` finishes and returns its result or rethrows its error. With
// a timeout (real milliseconds), a task still running then fails with std::runtime_error; the
// task is left to finish on a later event loop, and its result is dropped.
template <typename T>
T runBlocking(QCoro::Task<T> task, std::optional<int> timeoutMs = std::nullopt) {
    auto state = std::make_shared<detail::BlockingState<T>>();
    detail::runInto(std::move(task), state);
    QElapsedTimer timer;
    timer.start();
    EventPump pump;
    while (!state->done && (!timeoutMs || timer.elapsed() < *timeoutMs)) pump.once();
    if (!state->done) throw std::runtime_error("task did not finish in time");
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->result);
}

}  // namespace orvanta
