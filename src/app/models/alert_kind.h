#pragma once

#include "models/enums.h"

namespace orvanta {

// What an alert is about. A camera raises sound and motion and tells its viewers over signaling;
// a viewer raises offline itself when it has lost its camera while armed.
enum class AlertKind { sound, motion, offline };

// The names on the wire (the camera's alert message, the push report) and in the station's lines.
inline constexpr std::array<const char*, 3> kAlertKindNames{"sound", "motion", "offline"};

// Whether the table names every kind. The switch has no `default`: a kind added to the enum stops
// the build here until the table, and `last`, take it in.
constexpr bool alertKindNamesComplete() {
    constexpr AlertKind last = AlertKind::offline;
    switch (last) {
        case AlertKind::sound:
        case AlertKind::motion:
        case AlertKind::offline:
            break;
    }
    return kAlertKindNames.size() == static_cast<std::size_t>(last) + 1;
}
static_assert(alertKindNamesComplete());

inline QString alertKindName(AlertKind k) { return enumName(kAlertKindNames, k); }
// None for a name this build does not know: a newer camera's kind is not shown as another one.
inline std::optional<AlertKind> alertKindFromName(const QString& name) {
    return enumFromName<AlertKind>(kAlertKindNames, name);
}

}  // namespace orvanta
