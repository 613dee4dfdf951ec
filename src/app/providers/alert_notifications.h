#pragma once

#include "models/alert_kind.h"

#include <QObject>

#include <functional>

namespace orvanta {

class AppLocalizations;
class SecurityModeService;
class SessionProvider;
class SystemNotifier;
class WebRtcController;

// Alerts reach the person at a desktop: a desktop viewer has no push token, so while armed every
// alert its links accept (and every camera it loses) also shows as a system notification.
class AlertNotifications final : public QObject {
    Q_OBJECT
public:
    AlertNotifications(SessionProvider& session, SecurityModeService& security, SystemNotifier& notifier,
                       const AppLocalizations& l10n, std::function<bool()> isMobile, QObject* parent = nullptr);

private:
    void _onAlert(WebRtcController* controller, AlertKind reason);

    SecurityModeService& _security;
    SystemNotifier& _notifier;
    const AppLocalizations& _l10n;
    std::function<bool()> _isMobile;
};

}  // namespace orvanta
