/*
 * Turns alerts raised by the session's viewer links into desktop notifications: the signal reaches
 * _onAlert, which decides whether to show it and puts a camera name under the alert's title.
 */
#include "providers/alert_notifications.h"

#include "l10n/app_localizations.h"
#include "models/device_role.h"
#include "platform/desktop_bus.h"
#include "providers/session_provider.h"
#include "services/security/security_mode_service.h"

namespace orvanta {

AlertNotifications::AlertNotifications(SessionProvider& session, SecurityModeService& security,
                                       SystemNotifier& notifier, const AppLocalizations& l10n,
                                       std::function<bool()> isMobile, QObject* parent)
    : QObject(parent), _security(security), _notifier(notifier), _l10n(l10n), _isMobile(std::move(isMobile)) {
    // Passing `this` as the context ends the connection with this object, so the lambda cannot run
    // on a destroyed one.
    QObject::connect(&session, &SessionProvider::alertRaised, this,
                     [this](WebRtcController* c, AlertKind reason) { _onAlert(c, reason); });
}

void AlertNotifications::_onAlert(WebRtcController* controller, AlertKind reason) {
    // Phones are told by their push notifications; only an armed viewer is told at all.
    if ((_isMobile && _isMobile()) || !_security.isArmed()) return;
    QString camera = controller->displayName().value_or(QString());
    // Without a name the camera goes by role and PIN: for PIN 123456, the role's label, a space
    // and 123456.
    if (camera.isEmpty()) camera = _l10n.roleLabel(DeviceRole::baby) + QStringLiteral(" ") + controller->pin().value_or(QString());
    _notifier.notify(_l10n.alertTitle(reason), camera);
}

}  // namespace orvanta
