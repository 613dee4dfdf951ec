#pragma once

#include <qcoro/qcorotask.h>

namespace orvanta {

class SettingsService;
class WakeLock;

// Keeps a serving camera awake, and a viewer's screen on while it watches: holds the wake lock
// during a session, when the keep-screen-on setting asks for it.
class KeepAliveService {
public:
    KeepAliveService(SettingsService& settings, WakeLock& wakeLock)
        : _settings(settings), _wakeLock(wakeLock) {}

    static inline const QString kCameraReason = QStringLiteral("Camera is serving its viewers");
    static inline const QString kViewerReason = QStringLiteral("Watching the cameras");

    // `reason` is what the desktop shows for the held lock.
    QCoro::Task<> start(QString reason = kCameraReason);
    QCoro::Task<> stop();

private:
    SettingsService& _settings;
    WakeLock& _wakeLock;
};

}  // namespace orvanta
