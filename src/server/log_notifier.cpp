/*
 * Writes an alert as a single log line, masking the room and showing a fingerprint in place of
 * each device token.
 */
#include "log_notifier.h"

#include "server_log.h"

namespace orvanta::server {

void LogNotifier::notify(const MotionAlert& alert) {
    std::string line = "motion_alert room " + maskRoom(alert.roomId) + " reason " +
                       quoted(alert.reason);
    if (!alert.label.empty()) line += " label " + quoted(alert.label);
    line += " to " + std::to_string(alert.devices.size()) + " device(s)";
    // Goes before the first device and is then replaced by a comma, so without devices the line
    // ends after the count.
    const char* separator = ": ";
    for (const auto& device : alert.devices) {
        line += separator;
        line += (device.platform.empty() ? std::string("device") : quoted(device.platform)) +
                "#" + fingerprint(device.token);
        separator = ", ";
    }
    logLine(LogLevel::info, line);
}

}  // namespace orvanta::server
