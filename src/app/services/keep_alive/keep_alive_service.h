#pragma once

#include <qcoro/qcorotask.h>

namespace orvanta {

class SettingsService;
class WakeLock;

// Keeps a serving camera awake: holds the wake lock while the camera serves, when the
// keep-screen-on setting asks for it.
class KeepAliveService {
public:
    KeepAliveService(SettingsService& settings, WakeLock& wakeLock) : _settings(settings), _wakeLock(wakeLock) {}

    QCoro::Task<> start();
    QCoro::Task<> stop();

private:
    SettingsService& _settings;
    WakeLock& _wakeLock;
};

}  // namespace orvanta
