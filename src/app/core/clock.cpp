#include "core/clock.h"

#include "core/lifetime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace orvanta {

namespace {

// Safe to destroy from inside its own callback (owners commonly drop their timer when it
// fires): the callback runs from a copy, and the QTimer is deleted later, not mid-emission.
class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(qint64 ms, bool repeat, std::function<void()> fn)
        : _timer(new QTimer), _fn(std::make_shared<std::function<void()>>(std::move(fn))) {
        _timer->setSingleShot(!repeat);
        _timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_timer, &QTimer::timeout, [fn = _fn] {
            auto call = *fn;
            call();
        });
        // QTimer takes an int, so a negative delay becomes 0 and one beyond 2147483647 ms (about
        // 24.8 days) is cut to that.
        _timer->start(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    }
    ~QtTimerHandle() override {
        _timer->stop();
        _timer->disconnect();
        _timer->deleteLater();
    }
    void cancel() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    // Has no parent, so the deleteLater() in the destructor is what frees it.
    QTimer* _timer;
    std::shared_ptr<std::function<void()>> _fn;
};

}  // namespace

QCoro::Task<> Clock::sleep(qint64 ms) {
    // Owned by nobody: it ends when the time has passed, or with OwnerGone when this clock is
    // destroyed first.
    return delay(LifetimeToken(), *this, ms);
}

qint64 RealClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

qint64 RealClock::elapsedMs() const {
    // The origin is the first call, which therefore returns about 0; only differences between
    // readings mean anything.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

std::unique_ptr<TimerHandle> RealClock::singleShot(qint64 ms, std::function<void()> fn) {
    return std::make_unique<QtTimerHandle>(ms, false, std::move(fn));
}

std::unique_ptr<TimerHandle> RealClock::periodic(qint64 ms, std::function<void()> fn) {
    return std::make_unique<QtTimerHandle>(ms, true, std::move(fn));
}

RealClock& RealClock::instance() {
    static RealClock clock;
    return clock;
}

class ManualClock::Handle final : public TimerHandle {
public:
    Handle(ManualClock* clock, std::weak_ptr<bool> alive, std::pair<qint64, quint64> key)
        : _clock(clock), _alive(std::move(alive)), _key(key), _id(key.second) {}
    ~Handle() override { cancel(); }
    void cancel() override {
        // The handle may outlive the clock, so the flag is checked before _clock is touched.
        if (auto a = _alive.lock(); a && *a) {
            auto& timers = _clock->_timers;
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                // Matches on the id alone because re-arming changes the due time: a periodic timer
                // first filed as (1000, 7) with interval 1000 becomes (2000, 7).
                if (it->first.second == _id) {
                    timers.erase(it);
                    break;
                }
            }
        }
    }
    bool isActive() const override {
        if (auto a = _alive.lock(); a && *a) {
            for (const auto& [key, entry] : _clock->_timers) {
                if (key.second == _id) return true;
            }
        }
        return false;
    }

private:
    ManualClock* _clock;
    std::weak_ptr<bool> _alive;
    std::pair<qint64, quint64> _key;
    quint64 _id;
};

ManualClock::ManualClock(qint64 startMs) : _now(startMs) {}

ManualClock::~ManualClock() { *_alive = false; }

std::unique_ptr<TimerHandle> ManualClock::schedule(qint64 ms, qint64 interval,
                                                   std::function<void()> fn) {
    // A negative delay means due now, though it still waits for advance(). Ids only rise, so
    // timers with equal due times fire in scheduling order.
    const auto key = std::make_pair(_now + std::max<qint64>(0, ms), _nextId++);
    _timers.emplace(key, Entry{key.first, interval, std::move(fn)});
    return std::make_unique<Handle>(this, _alive, key);
}

std::unique_ptr<TimerHandle> ManualClock::singleShot(qint64 ms, std::function<void()> fn) {
    return schedule(ms, 0, std::move(fn));
}

std::unique_ptr<TimerHandle> ManualClock::periodic(qint64 ms, std::function<void()> fn) {
    // The interval is at least 1 because 0 marks a single shot; the first firing still uses ms as
    // given.
    return schedule(ms, std::max<qint64>(1, ms), std::move(fn));
}

qint64 ManualClock::nextDueIn() const {
    if (_timers.empty()) return -1;
    return _timers.begin()->first.first - _now;
}

// With a 100 ms periodic timer set at time 0, advance(250) fires it at 100 and 200, leaves the
// next at 300 and ends at 250.
void ManualClock::advance(qint64 ms) {
    const qint64 target = _now + ms;
    // Coroutines already waiting to resume run first, so timers they schedule can still fire
    // within this advance.
    QCoreApplication::sendPostedEvents();
    while (!_timers.empty() && _timers.begin()->first.first <= target) {
        // Taken out before the call, so the callback can schedule or cancel timers without
        // disturbing the loop, and a single shot is already inactive while it runs.
        auto node = _timers.extract(_timers.begin());
        const auto id = node.key().second;
        Entry entry = std::move(node.mapped());
        _now = std::max(_now, entry.due);
        if (entry.interval > 0) {
            // Re-arm under the same id so the owner's handle still cancels it.
            _timers.emplace(std::make_pair(entry.due + entry.interval, id),
                            Entry{entry.due + entry.interval, entry.interval, entry.fn});
        }
        // The callback may destroy this clock. The local copy keeps the flag readable, and the
        // check after the call returns before any member is used.
        auto alive = _alive;
        entry.fn();
        if (!*alive) return;
        QCoreApplication::sendPostedEvents();
    }
    _now = target;
    QCoreApplication::sendPostedEvents();
}

}  // namespace orvanta
