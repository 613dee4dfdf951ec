/*
 * Maps a role to its wire name and back, and picks its localized texts. The name literals in both
 * directions must change together, or a sent role would no longer be read back.
 */
#include "models/device_role.h"

#include "l10n/app_localizations.h"

namespace orvanta {

QString deviceRoleName(DeviceRole role) {
    return role == DeviceRole::baby ? QStringLiteral("baby") : QStringLiteral("parent");
}

std::optional<DeviceRole> deviceRoleFromName(const QString& name) {
    if (name == QLatin1String("baby")) return DeviceRole::baby;
    if (name == QLatin1String("parent")) return DeviceRole::parent;
    return std::nullopt;
}

QString label(DeviceRole role, const AppLocalizations& l10n) {
    return role == DeviceRole::baby ? l10n.roleCameraLabel() : l10n.roleViewerLabel();
}

QString subtitle(DeviceRole role, const AppLocalizations& l10n) {
    return role == DeviceRole::baby ? l10n.roleCameraSubtitle() : l10n.roleViewerSubtitle();
}

}  // namespace orvanta
