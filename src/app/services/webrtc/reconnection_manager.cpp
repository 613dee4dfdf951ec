/*
 * Retries a caller-supplied asynchronous action with growing delays for as long as it stays armed.
 * Arming starts a one-shot timer, its expiry runs one attempt, and the finished attempt schedules
 * the next, whether it succeeded or failed; only disarming ends the cycle and resets the delay.
 */
#include "services/webrtc/reconnection_manager.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"

#include <algorithm>

namespace orvanta {

ReconnectionManager::ReconnectionManager(Clock& clock, Attempt onReconnect)
    : _clock(clock), _onReconnect(std::move(onReconnect)) {}

qint64 ReconnectionManager::delayMsForAttempt(int attempt) {
    // 2 × 2^attempt seconds, kept within 2..20 s (the shift is capped long before it overflows).
    const qint64 seconds = 2LL << std::min(attempt, 10);
    // Attempts 0, 1, 2 and 3 wait 2, 4, 8 and 16 s; from attempt 4 the 32 s result is cut to 20.
    return std::clamp<qint64>(seconds, 2, 20) * 1000;
}

bool ReconnectionManager::timerPending() const { return _timer && _timer->isActive(); }

void ReconnectionManager::arm(const QString& reason) {
    _armed = true;
    qCDebug(lcWebRtc).noquote() << QStringLiteral("Reconnection armed: %1 (attempt=%2)").arg(reason).arg(_attempt);
    // Arming again neither restarts a running countdown nor resets the attempt count.
    if (!timerPending() && !_inFlight) _schedule();
}

void ReconnectionManager::disarm() {
    _timer.reset();
    _attempt = 0;
    _armed = false;
    _inFlight = false;
}

void ReconnectionManager::_schedule() {
    _timer.reset();
    if (!_armed) return;
    _timer = _clock.singleShot(delayMsForAttempt(_attempt), [this] {
        _timer.reset();
        if (!_armed || _inFlight) return;
        detach(_runAttempt(), lcWebRtc(), QStringLiteral("Reconnect attempt failed"));
    });
}

QCoro::Task<> ReconnectionManager::_runAttempt() {
    _inFlight = true;
    // Counted before the action runs, so the following delay is already longer.
    ++_attempt;
    try {
        co_await guarded(_lifetime.token(), _onReconnect());
    } catch (const OwnerGone&) {
        // The owner is gone here, so members must not be touched.
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << SecretRegistry::mask(QStringLiteral("Reconnect attempt failed: ") + errorText(e));
    }
    _inFlight = false;
    if (_armed) _schedule();
}

}  // namespace orvanta
