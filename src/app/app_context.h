#pragma once

#include "config/build_config.h"
#include "platform/preference_store_opener.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace orvanta {

class Clock;
class EventLogService;
class PreferenceStore;
class PushNotificationService;
class RememberedCameras;
class SecretStore;
class SecurityModeService;
class SettingsService;

// Owns the process-wide services, creates each once, and initialises them in the fixed start-up
// order. Everything else receives the services by reference.
class AppContext {
public:
    // `secrets` (not owned): the window's secret store, which makes the connection chosen in the
    // window apply and keeps the watched cameras' PINs; null for stations and tools, which follow
    // the configuration only and remember no camera past their run.
    AppContext(Clock& clock, PreferenceStoreOpener opener, BuildConfig config,
               SecretStore* secrets = nullptr);
    ~AppContext();

    // The real store (a file in the user's config directory), opened on first use.
    static PreferenceStoreOpener fileStoreOpener(QString path = QString());

    // Runs every service's init in order, each awaited before the next. The first failure
    // propagates and stops the sequence.
    QCoro::Task<> init();
    // Names of the services whose init completed, in order.
    const QStringList& initialised() const { return _initialised; }

    Clock& clock() { return _clock; }
    SettingsService& settings() { return *_settings; }
    EventLogService& eventLog() { return *_eventLog; }
    RememberedCameras& rememberedCameras() { return *_rememberedCameras; }
    SecurityModeService& securityMode() { return *_securityMode; }
    PushNotificationService& push() { return *_push; }

private:
    Clock& _clock;
    std::unique_ptr<SettingsService> _settings;
    std::unique_ptr<EventLogService> _eventLog;
    std::unique_ptr<SecurityModeService> _securityMode;
    std::unique_ptr<RememberedCameras> _rememberedCameras;
    std::unique_ptr<PushNotificationService> _push;
    QStringList _initialised;
};

}  // namespace orvanta
