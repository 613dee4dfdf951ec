#pragma once

#include "services/webrtc/monitor_status.h"

#include <QLabel>

namespace orvanta {

class AppLocalizations;

// A one-line pill in the status colour: the text in the colour on a 12 % tint with a 45 % border.
// A connected link shows its route after " · ".
class ConnectionStatusChip final : public QLabel {
    Q_OBJECT
public:
    ConnectionStatusChip(const AppLocalizations& l10n, QWidget* parent = nullptr);

    void setStatus(MonitorStatus status, const QString& detail);
    MonitorStatus status() const { return _status; }

    static QString statusText(const AppLocalizations& l10n, MonitorStatus status, const QString& detail);

private:
    const AppLocalizations& _l10n;
    MonitorStatus _status = MonitorStatus::idle;
};

}  // namespace orvanta
