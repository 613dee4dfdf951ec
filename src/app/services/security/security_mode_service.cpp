#include "services/security/security_mode_service.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/logging.h"
#include "services/security/event_log_service.h"

namespace orvanta {

SecurityModeService::SecurityModeService(Clock& clock, EventLogService& eventLog, PreferenceStoreOpener opener,
                                         QObject* parent)
    : Observable(parent), _clock(clock), _eventLog(eventLog), _opener(std::move(opener)) {}

SecurityModeService::~SecurityModeService() = default;

QCoro::Task<> SecurityModeService::init() {
    // The handle is held for the settings that may join the mode later; nothing is read.
    if (!_prefs && _opener) _prefs = &_opener();
    co_return;
}

void SecurityModeService::_set(ArmState state) {
    ++_generation;
    _state = state;
    notifyListeners();
}

QCoro::Task<> SecurityModeService::setArmed(bool armed) {
    _armingTimer.reset();
    if (!armed) {
        const ArmState old = _state;
        _set(ArmState::disarmed);
        if (old != ArmState::disarmed) co_await _eventLog.add(EventKind::disarmed);
        co_return;
    }
    _set(ArmState::arming);
    const quint64 mine = _generation;
    co_await _eventLog.add(EventKind::arming);
    // A disarm (or the server's answer) that came while the entry was written wins.
    if (_generation != mine) co_return;
    _armingTimer = _clock.singleShot(kArmingMs, [this] {
        _armingTimer.reset();
        _set(ArmState::armed);
        detach(_eventLog.add(EventKind::armed), lcSecurity(), QStringLiteral("Event log write failed"));
    });
}

void SecurityModeService::applyServerArmed(bool armed) {
    _armingTimer.reset();
    const ArmState next = armed ? ArmState::armed : ArmState::disarmed;
    if (next == _state) return;
    _set(next);
}

}  // namespace orvanta
