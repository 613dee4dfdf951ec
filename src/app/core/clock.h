#pragma once

#include <QDateTime>
#include <QObject>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

namespace orvanta {

// A scheduled callback. Destroying the handle cancels it, so an owner that dies never gets
// called back.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Every service takes its time from a Clock: the real one in the product, a manual one in tests,
// so timed behaviour (time-outs, back-off, segments) is checked in virtual time.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since the Unix epoch.
    virtual qint64 nowMs() const = 0;
    // The current local date-time.
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
    // Milliseconds on a monotonic clock (arbitrary origin). Elapsed time is measured on this one:
    // a wall-clock step (NTP, the user setting the time) never shortens or stretches a wait.
    virtual qint64 elapsedMs() const = 0;

    [[nodiscard]] virtual std::unique_ptr<TimerHandle> singleShot(qint64 ms,
                                                                  std::function<void()> fn) = 0;
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> periodic(qint64 ms,
                                                                std::function<void()> fn) = 0;

    // Completes after `ms` milliseconds of this clock's time.
    QCoro::Task<> sleep(qint64 ms);
};

// Wraps QTimer and the system clock.
class RealClock final : public Clock {
public:
    qint64 nowMs() const override;
    qint64 elapsedMs() const override;
    std::unique_ptr<TimerHandle> singleShot(qint64 ms, std::function<void()> fn) override;
    std::unique_ptr<TimerHandle> periodic(qint64 ms, std::function<void()> fn) override;

    // The process-wide real clock.
    static RealClock& instance();
};

// Virtual time for tests: nothing fires until advance() moves the time past a timer's due time;
// due timers fire in due-time order (ties in scheduling order), each with now() at its due time.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000);
    ~ManualClock() override;

    qint64 nowMs() const override { return _now + _wallOffset; }
    qint64 elapsedMs() const override { return _now; }
    std::unique_ptr<TimerHandle> singleShot(qint64 ms, std::function<void()> fn) override;
    std::unique_ptr<TimerHandle> periodic(qint64 ms, std::function<void()> fn) override;

    // Moves time forward by `ms`, firing every timer that falls due on the way. Callbacks may
    // schedule further timers; those fire too when they fall due within the same advance. Queued
    // Qt events (coroutine resumptions) are processed after each firing.
    void advance(qint64 ms);
    // Sets the wall-clock time without firing anything (a clock jump): timers and elapsedMs()
    // keep running on the monotonic time.
    void setNowMs(qint64 ms) { _wallOffset = ms - _now; }
    // Number of timers still scheduled.
    int pendingTimers() const { return static_cast<int>(_timers.size()); }
    // Milliseconds until the next timer is due, or -1 when none is scheduled.
    qint64 nextDueIn() const;

private:
    struct Entry {
        qint64 due;
        qint64 interval;  // 0 for single shots
        std::function<void()> fn;
    };
    class Handle;
    friend class Handle;

    std::unique_ptr<TimerHandle> schedule(qint64 ms, qint64 interval, std::function<void()> fn);

    qint64 _now;  // monotonic time, on which timers fall due
    qint64 _wallOffset = 0;
    quint64 _nextId = 1;
    // Keyed by (due, id) so iteration order is firing order.
    std::map<std::pair<qint64, quint64>, Entry> _timers;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace orvanta
