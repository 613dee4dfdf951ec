/*
 * Shows a link status as a coloured label. setStatus stores the status, takes the words from
 * statusText and the colour from AppColors::forStatus, and rebuilds the style sheet from that one
 * colour. statusText is static, so the same wording can be had without a chip.
 */
#include "widgets/connection_status_chip.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"

namespace orvanta {

ConnectionStatusChip::ConnectionStatusChip(const AppLocalizations& l10n, DeviceRole station,
                                           QWidget* parent)
    : QLabel(parent), _l10n(l10n), _station(station) {
    setObjectName(QStringLiteral("connectionStatusChip"));
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Gives the new chip its text and colours; storing the idle status alone would leave it blank.
    setStatus(MonitorStatus::idle, QString());
}

QString ConnectionStatusChip::statusText(const AppLocalizations& l10n, DeviceRole station,
                                         MonitorStatus status, const QString& detail) {
    switch (status) {
    case MonitorStatus::idle: return l10n.statusIdle();
    case MonitorStatus::waitingPeer:
        return station == DeviceRole::parent ? l10n.statusWaitingForCamera()
                                             : l10n.statusWaitingPeer();
    case MonitorStatus::negotiating: return l10n.statusNegotiating();
    // Only this status uses `detail`; the others ignore it.
    case MonitorStatus::connected: return l10n.statusConnected(detail);
    case MonitorStatus::reconnecting: return l10n.statusReconnecting();
    case MonitorStatus::error: return l10n.statusError();
    }
    // Reached only by a value outside the listed statuses, which yields an empty text.
    return {};
}

// Runs in full even for an unchanged status, because `detail` may differ while the link stays
// connected.
void ConnectionStatusChip::setStatus(MonitorStatus status, const QString& detail) {
    _status = status;
    setText(statusText(_l10n, _station, status, detail));
    const QColor c = AppColors::forStatus(status);
    auto rgba = [&c](double alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
    };
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 10px;"
                                 " padding: 2px 10px; font-weight: 600; }")
                      .arg(c.name(), rgba(0.12), rgba(0.45)));
}

}  // namespace orvanta
