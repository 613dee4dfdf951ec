#include "app_context.h"

#include "core/clock.h"
#include "platform/preference_store.h"
#include "services/security/event_log_service.h"
#include "services/session/last_room_service.h"
#include "services/settings/settings_service.h"

namespace orvanta {

AppContext::AppContext(Clock& clock, PreferenceStoreOpener opener, BuildConfig config)
    : _clock(clock),
      _settings(std::make_unique<SettingsService>(opener, std::move(config))),
      _eventLog(std::make_unique<EventLogService>(opener, clock)),
      _lastRoom(std::make_unique<LastRoomService>(opener, clock)) {}

AppContext::~AppContext() = default;

PreferenceStoreOpener AppContext::fileStoreOpener(QString path) {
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
    // the event log, and the pairing screen needs the last room before it is shown.
    co_await _settings->init();
    _initialised << QStringLiteral("SettingsService");
    co_await _eventLog->init();
    _initialised << QStringLiteral("EventLogService");
    co_await _lastRoom->init();
    _initialised << QStringLiteral("LastRoomService");
}

}  // namespace orvanta
