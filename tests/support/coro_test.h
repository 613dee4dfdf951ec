#pragma once

// Helpers for driving coroutines from tests.

#include "app/core/run_blocking.h"

#include <QElapsedTimer>

namespace orvanta::test {

using orvanta::EventPump;

// Runs the event loop until `task` finishes (or `timeoutMs` of real time pass, a safety net
// against hangs), and returns its result or rethrows its error.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 30000) {
    return runBlocking(std::move(task), timeoutMs);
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

// Keeps the event loop running for `ms` of real time (child processes keep being read).
inline void waitMs(int ms) {
    waitUntil([] { return false; }, ms);
}

}  // namespace orvanta::test
