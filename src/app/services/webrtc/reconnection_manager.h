#pragma once

#include "core/lifetime.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace orvanta {

class Clock;
class TimerHandle;

// Retries a broken link with growing pauses (2, 4, 8, 16, then every 20 s) until someone disarms
// it: a link connected, the user hung up, or the controller ended.
class ReconnectionManager {
public:
    using Attempt = std::function<QCoro::Task<>()>;

    ReconnectionManager(Clock& clock, Attempt onReconnect);

    void arm(const QString& reason);
    void disarm();

    bool armed() const { return _armed; }
    bool inFlight() const { return _inFlight; }
    int attempt() const { return _attempt; }
    bool timerPending() const;

    // Pause before the attempt numbered `attempt` (counted from 0).
    static qint64 delayMsForAttempt(int attempt);

private:
    void _schedule();
    QCoro::Task<> _runAttempt();

    Clock& _clock;
    Attempt _onReconnect;
    std::unique_ptr<TimerHandle> _timer;
    int _attempt = 0;
    bool _armed = false;
    bool _inFlight = false;
    // Ended by the destructor: an attempt in flight then ends without touching this object.
    Lifetime _lifetime;
};

}  // namespace orvanta
