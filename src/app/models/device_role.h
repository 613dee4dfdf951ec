#pragma once

#include <QString>

#include <optional>

namespace orvanta {

// The two kinds of station; the name travels as `fromRole`.
enum class DeviceRole { baby, parent };

QString deviceRoleName(DeviceRole role);
// "baby" or "parent" exactly; anything else is no role.
std::optional<DeviceRole> deviceRoleFromName(const QString& name);

}  // namespace orvanta
