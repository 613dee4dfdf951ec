#pragma once

#include "models/enums.h"

namespace orvanta {

// How loud the nursery must get before the camera raises a sound alert. Unknown names read as
// medium.
enum class AlertSensitivity { low, medium, high };

inline constexpr std::array<const char*, 3> kAlertSensitivityNames{"low", "medium", "high"};

inline QString alertSensitivityName(AlertSensitivity s) { return enumName(kAlertSensitivityNames, s); }
inline AlertSensitivity alertSensitivityFromName(const QString& name) {
    return enumFromName(kAlertSensitivityNames, name, AlertSensitivity::medium);
}

}  // namespace orvanta
