/*
 * Takes the wake lock at start() if the setting asks for it then, and releases it at stop()
 * whatever the setting says by that time.
 */
#include "services/keep_alive/keep_alive_service.h"

#include "platform/desktop_bus.h"
#include "services/settings/settings_service.h"

namespace orvanta {

QCoro::Task<> KeepAliveService::start(QString reasonArg) {
    const QString reason = std::move(reasonArg);
    if (_settings.keepScreenOn()) _wakeLock.acquire(reason);
    co_return;
}

QCoro::Task<> KeepAliveService::stop() {
    _wakeLock.release();
    co_return;
}

}  // namespace orvanta
