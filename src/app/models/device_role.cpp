/*
 * Turns a station role into its wire name and back; both directions must spell the names alike.
 */
#include "models/device_role.h"

namespace orvanta {

QString deviceRoleName(DeviceRole role) {
    // Any role but baby, even one added later, is named "parent".
    return role == DeviceRole::baby ? QStringLiteral("baby") : QStringLiteral("parent");
}

std::optional<DeviceRole> deviceRoleFromName(const QString& name) {
    if (name == QLatin1String("baby")) return DeviceRole::baby;
    if (name == QLatin1String("parent")) return DeviceRole::parent;
    return std::nullopt;
}

}  // namespace orvanta
