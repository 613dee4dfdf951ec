#pragma once

#include "core/observable.h"
#include "models/arm_state.h"
#include "platform/preference_store_opener.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace orvanta {

class Clock;
class EventLogService;
class PreferenceStore;
class TimerHandle;

// The viewer's security mode, app-wide. Arming takes 30 s; the state is not stored on the device:
// every start begins disarmed and learns the armed state from the server.
class SecurityModeService final : public Observable {
    Q_OBJECT
public:
    static constexpr qint64 kArmingMs = 30'000;

    SecurityModeService(Clock& clock, EventLogService& eventLog, PreferenceStoreOpener opener,
                        QObject* parent = nullptr);
    ~SecurityModeService() override;

    QCoro::Task<> init();

    ArmState state() const { return _state; }
    // Counts every change of the state: an answer asked for before a change is stale after it.
    quint64 generation() const { return _generation; }
    bool isArmed() const { return _state == ArmState::armed; }

    // The user's arm (restarts the 30 s when already arming) and disarm; both log to the event log.
    QCoro::Task<> setArmed(bool armed);
    // The server's answer: armed or disarmed at once, a pending arming dropped, nothing logged.
    void applyServerArmed(bool armed);

private:
    void _set(ArmState state);

    Clock& _clock;
    EventLogService& _eventLog;
    PreferenceStoreOpener _opener;
    PreferenceStore* _prefs = nullptr;
    ArmState _state = ArmState::disarmed;
    std::unique_ptr<TimerHandle> _armingTimer;
    // Counts the user's and the server's changes, so an arming whose log write is overtaken by a
    // disarm does not start its timer afterwards.
    quint64 _generation = 0;
};

}  // namespace orvanta
