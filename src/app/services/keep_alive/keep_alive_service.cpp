#include "services/keep_alive/keep_alive_service.h"

#include "platform/desktop_bus.h"
#include "services/settings/settings_service.h"

namespace orvanta {

QCoro::Task<> KeepAliveService::start() {
    if (_settings.keepScreenOn()) _wakeLock.acquire(QStringLiteral("Camera is serving its viewers"));
    co_return;
}

QCoro::Task<> KeepAliveService::stop() {
    _wakeLock.release();
    co_return;
}

}  // namespace orvanta
