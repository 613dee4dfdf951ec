#pragma once

// Waiting for a coroutine where there is no event loop to return to: the start-up and shut-down
// of a command-line program, and tests.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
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

// Runs the event loop until `task` finishes and returns its result or rethrows its error. With
// a timeout (real milliseconds), a task still running then fails with std::runtime_error and is
// left to finish on a later event loop.
template <typename T>
T runBlocking(QCoro::Task<T> task, std::optional<int> timeoutMs = std::nullopt) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = wrapper();
    QElapsedTimer timer;
    timer.start();
    EventPump pump;
    while (!done && (!timeoutMs || timer.elapsed() < *timeoutMs)) pump.once();
    if (!done) throw std::runtime_error("task did not finish in time");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace orvanta
