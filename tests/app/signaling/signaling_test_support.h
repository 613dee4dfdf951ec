#pragma once

// Small helpers shared by the signaling client's tests.

#include "core/errors.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace orvanta::test {

// Collects the debug lines of one logging category while it lives.
class LogCapture {
public:
    explicit LogCapture(const char* category = "orvanta.signaling");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const;
    QStringList linesStartingWith(const QString& prefix) const;
    void clear();
};

// The outcome of a task that runs while the test drives the clock.
struct Outcome {
    bool done = false;
    bool failed = false;
    QString error;
};

inline QCoro::Task<> trackInto(QCoro::Task<> task, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        outcome->failed = true;
        outcome->error = errorText(e);
    }
    outcome->done = true;
}

// Starts `task` and returns where its outcome will be written.
inline std::shared_ptr<Outcome> track(QCoro::Task<> task) {
    auto outcome = std::make_shared<Outcome>();
    trackInto(std::move(task), outcome);
    return outcome;
}

}  // namespace orvanta::test
