/*
 * Turns a security state into the look of one tool button. The constructor sets what stays the
 * same, and setState picks colour, icon and text in one switch, then builds the tooltip,
 * accessibility texts and style sheet from them.
 */
#include "widgets/armed_mode_chip.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/icons.h"

namespace orvanta {

ArmedModeChip::ArmedModeChip(const AppLocalizations& l10n, QWidget* parent) : QToolButton(parent), _l10n(l10n) {
    setObjectName(QStringLiteral("armedModeChip"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Paint the disarmed look without waiting for the first state.
    _state = ArmState::armed;
    // The different state stored just before matters: setState returns early on an unchanged
    // state, and the chip would stay without text, icon or colours.
    setState(ArmState::disarmed);
}

void ArmedModeChip::setState(ArmState state) {
    if (state == _state) return;
    _state = state;
    QColor colour;
    AppIcon icon = AppIcon::shieldOutlined;
    QString text;
    switch (state) {
    case ArmState::disarmed:
        colour = AppColors::greyBlue;
        icon = AppIcon::shieldOutlined;
        text = _l10n.armedStateDisarmed();
        break;
    case ArmState::arming:
        colour = AppColors::orange;
        icon = AppIcon::timer;
        text = _l10n.armedStateArming();
        break;
    case ArmState::armed:
        colour = AppColors::errorRed;
        icon = AppIcon::shieldFilled;
        text = _l10n.armedStateArmed();
        break;
    }
    setText(text);
    setIcon(appIcon(icon, colour, 18));
    // Arming shares the armed tooltip; only the disarmed state has its own.
    const QString tip =
        state == ArmState::disarmed ? _l10n.armedChipTooltipDisarmed() : _l10n.armedChipTooltipArmed();
    setToolTip(tip);
    setAccessibleName(text);
    setAccessibleDescription(tip);
    // One base colour gives fill, border and hover by alpha alone: grey-blue at 0.10 becomes
    // rgba(96,125,139,0.1), so a new state needs just one colour in the switch.
    auto rgba = [&colour](double alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
    };
    setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; border-radius: 14px;"
                                 " padding: 3px 10px 3px 8px; font-weight: 600; }"
                                 "QToolButton:hover { background: %4; }")
                      .arg(colour.name(), rgba(0.10), rgba(0.45), rgba(0.18)));
}

}  // namespace orvanta
