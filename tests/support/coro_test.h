#pragma once

// Helpers for driving coroutines from tests.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace orvanta::test {

// Sleeps in the event loop until at least one event was handled. A 20 ms tick bounds the sleep:
// some conditions change on media threads without posting an event.
class EventPump {
public:
    EventPump() { _tick.start(20); }
    void once() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

private:
    QTimer _tick;
};

// Runs the event loop until `task` finishes (or `timeoutMs` of real time pass, a safety net
// against hangs), and returns its result or rethrows its error.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 30000) {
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
    while (!done && timer.elapsed() < timeoutMs) pump.once();
    if (!done) throw std::runtime_error("task did not finish in time");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Processes pending events until `pred` holds or `timeoutMs` of real time pass.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    EventPump pump;
    while (!pred()) {
        if (timer.elapsed() >= timeoutMs) return false;
        pump.once();
    }
    return true;
}

}  // namespace orvanta::test
