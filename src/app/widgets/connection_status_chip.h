#pragma once

#include "models/device_role.h"
#include "models/monitor_status.h"

#include <QLabel>

namespace orvanta {

class AppLocalizations;

// A one-line pill in the status colour: the text in the colour on a 12 % tint with a 45 % border.
// A connected link shows its route after " · ". `station` is the role of the station showing it,
// which says what it waits for: a camera for a viewer, a viewer for its camera.
class ConnectionStatusChip final : public QLabel {
    Q_OBJECT
public:
    ConnectionStatusChip(const AppLocalizations& l10n, DeviceRole station,
                         QWidget* parent = nullptr);

    void setStatus(MonitorStatus status, const QString& detail);
    MonitorStatus status() const { return _status; }

    static QString statusText(const AppLocalizations& l10n, DeviceRole station,
                              MonitorStatus status, const QString& detail);

private:
    const AppLocalizations& _l10n;
    const DeviceRole _station;
    MonitorStatus _status = MonitorStatus::idle;
};

}  // namespace orvanta
