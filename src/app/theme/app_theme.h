#pragma once

#include "models/monitor_status.h"

#include <QColor>
#include <QPalette>
#include <QString>

namespace orvanta {

// The colours that carry meaning everywhere: green for a connected camera, red for errors,
// hang-up and recording, the brand blue for lit controls.
namespace AppColors {
inline const QColor brandBlue{0x1E, 0x6F, 0xE8};
inline const QColor darkBlue{0x1A, 0x3A, 0x7A};
inline const QColor connectedGreen{0x2E, 0x9E, 0x4F};
inline const QColor errorRed{0xD9, 0x30, 0x25};
inline const QColor orange{0xF0, 0x8C, 0x00};
inline const QColor deepOrange{0xE6, 0x51, 0x00};
inline const QColor greyBlue{0x60, 0x7D, 0x8B};
// The text colour of the connection chip for a status.
QColor forStatus(MonitorStatus status);
}  // namespace AppColors

// One look of the whole window: a palette and the style sheet that shapes the controls.
struct AppTheme {
    QString name;
    QPalette palette;

    static AppTheme light();
    static AppTheme dark();

    // The style sheet of the window's controls in this theme's colours.
    QString styleSheet() const;
    // The palette a fraction `t` (0..1) of the way from `from` to `to`.
    static QPalette blend(const QPalette& from, const QPalette& to, double t);
};

}  // namespace orvanta
