#include "app_context.h"

#include "core/clock.h"
#include "platform/preference_store.h"
#include "services/push/push_notification_service.h"
#include "services/security/event_log_service.h"
#include "services/security/security_mode_service.h"
#include "services/session/remembered_cameras.h"
#include "services/settings/settings_service.h"

namespace orvanta {

AppContext::AppContext(Clock& clock, PreferenceStoreOpener opener, BuildConfig config,
                       SecretStore* secrets)
    : _clock(clock),
      _settings(std::make_unique<SettingsService>(opener, std::move(config), secrets)),
      _eventLog(std::make_unique<EventLogService>(opener, clock)),
      _securityMode(std::make_unique<SecurityModeService>(clock, *_eventLog, opener)),
      _rememberedCameras(std::make_unique<RememberedCameras>(opener, clock, secrets)),
      _push(std::make_unique<PushNotificationService>(clock, [settings = _settings.get()] {
          return settings->signalingUrl();
      })) {}

AppContext::~AppContext() = default;

PreferenceStoreOpener AppContext::fileStoreOpener(QString path) {
    // Copies of the opener share this holder, so the file store is created once, on the first
    // call, and lives while a copy remains.
    auto store = std::make_shared<std::unique_ptr<FilePreferenceStore>>();
    return [store, path]() -> PreferenceStore& {
        if (!*store) {
            *store = std::make_unique<FilePreferenceStore>(path.isEmpty() ? FilePreferenceStore::defaultPath()
                                                                          : path);
        }
        return **store;
    };
}

QCoro::Task<> AppContext::init() {
    // Order matters: the event log reads the store the settings opened, security mode logs to
    // the event log, the window needs the remembered cameras before it shows, and push comes
    // last.
    co_await _settings->init();
    _initialised << QStringLiteral("SettingsService");
    co_await _eventLog->init();
    _initialised << QStringLiteral("EventLogService");
    co_await _securityMode->init();
    _initialised << QStringLiteral("SecurityModeService");
    co_await _rememberedCameras->init();
    _initialised << QStringLiteral("RememberedCameras");
    co_await _push->init();
    _initialised << QStringLiteral("PushNotificationService");
}

}  // namespace orvanta
