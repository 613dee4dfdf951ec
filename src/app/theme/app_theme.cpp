/*
 * Supplies the colours of the user interface: one per monitor status, a light and a dark palette,
 * and a style sheet made from a palette. Both themes go through the same builder and differ only
 * in the colours they pass. The style sheet reads its colours back from the palette roles the
 * builder filled, so a role given another meaning there changes the widgets too. Blending works on
 * palettes alone and mixes two of them by a fraction.
 */
#include "theme/app_theme.h"

namespace orvanta {

QColor AppColors::forStatus(MonitorStatus status) {
    switch (status) {
    case MonitorStatus::idle: return greyBlue;
    case MonitorStatus::waitingPeer: return orange;
    case MonitorStatus::negotiating: return darkBlue;
    case MonitorStatus::connected: return connectedGreen;
    case MonitorStatus::reconnecting: return deepOrange;
    case MonitorStatus::error: return errorRed;
    }
    // Each listed status has returned by now; this covers a value outside the list and treats it
    // like idle.
    return greyBlue;
}

namespace {

// Spreads five colours over the palette roles. Highlight and tooltip colours are fixed, so they
// are the same in both themes.
QPalette makePalette(QColor window, QColor base, QColor text, QColor mutedText, QColor button) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, mutedText);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, AppColors::brandBlue);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ToolTipText, Qt::white);
    // styleSheet takes its muted colour from Mid, for borders, disabled controls and muted labels.
    p.setColor(QPalette::Mid, mutedText);
    // Setting a role without a group fills all groups, so these Disabled colours must come after
    // the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, mutedText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, mutedText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, mutedText);
    return p;
}

}  // namespace

AppTheme AppTheme::light() {
    return {QStringLiteral("light"), makePalette(QColor(0xF5, 0xF7, 0xFB), Qt::white, QColor(0x1B, 0x1F, 0x2A),
                                                 QColor(0x6B, 0x72, 0x80), QColor(0xE8, 0xEE, 0xF8))};
}

// The base is lighter than the window here as well, so input fields stand out from the background
// in both themes.
AppTheme AppTheme::dark() {
    return {QStringLiteral("dark"), makePalette(QColor(0x12, 0x14, 0x1A), QColor(0x1E, 0x22, 0x2B),
                                                QColor(0xEC, 0xEF, 0xF4), QColor(0x9A, 0xA3, 0xB2),
                                                QColor(0x2A, 0x30, 0x3C))};
}

QString AppTheme::styleSheet() const {
    // The six names fill %1 to %6 in the order base, text, muted, button, blue, red. In the dark
    // theme, for instance, %1 becomes #1e222b. A new colour needs a new number and a matching
    // argument at the end.
    const QString base = palette.color(QPalette::Base).name();
    const QString text = palette.color(QPalette::Text).name();
    const QString muted = palette.color(QPalette::Mid).name();
    const QString button = palette.color(QPalette::Button).name();
    const QString blue = AppColors::brandBlue.name();
    const QString red = AppColors::errorRed.name();
    // Property selectors let each screen mark what a control is without styling it itself.
    return QStringLiteral(
               "QPushButton[role=\"primary\"] { background: %5; color: white; border: none; border-radius: 12px;"
               " padding: 12px 18px; font-weight: 600; }"
               "QPushButton[role=\"primary\"]:disabled { background: %3; }"
               "QPushButton[role=\"outlined\"] { background: transparent; color: %5; border: 1px solid %5;"
               " border-radius: 12px; padding: 8px 14px; text-align: left; }"
               "QPushButton[role=\"outlined\"]:disabled { color: %3; border-color: %3; }"
               "QPushButton[role=\"text\"] { background: transparent; color: %5; border: none; padding: 4px 8px; }"
               "QPushButton[role=\"text\"]:disabled { color: %3; }"
               "QPushButton[role=\"card\"] { background: %4; border: none; border-radius: 18px; text-align: left; }"
               "QPushButton[role=\"card\"]:hover { background: %5; }"
               "QToolButton[role=\"icon\"] { background: transparent; border: none; border-radius: 20px; color: %2; }"
               "QToolButton[role=\"icon\"]:hover { background: %4; }"
               "QToolButton[role=\"hangup\"] { background: %6; color: white; border: none; border-radius: 20px; }"
               "QToolButton[role=\"header\"] { background: transparent; border: none; border-radius: 20px; color: %5; }"
               "QToolButton[role=\"header\"]:disabled { color: %3; }"
               "QToolButton[role=\"header\"]:hover { background: %4; }"
               "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 12px; padding: 10px; }"
               "QLineEdit:focus { border: 2px solid %5; }"
               "QLabel[role=\"error\"] { color: %6; }"
               "QLabel[role=\"muted\"] { color: %3; }")
        .arg(base, text, muted, button, blue, red);
}

// Gives from at t = 0 and to at t = 1. The fraction isn't clamped, so the caller has to keep it in
// that range.
QPalette AppTheme::blend(const QPalette& from, const QPalette& to, double t) {
    // Each channel moves in a straight line, alpha included: from 0.2 to 0.6 at t = 0.25 gives
    // 0.3.
    auto mix = [t](const QColor& a, const QColor& b) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    QPalette out = to;
    // All three groups are mixed; one left out would show the target colours from the first step
    // on.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto role = static_cast<QPalette::ColorRole>(r);
            // NoRole lies within the counted range but stands for no colour, so it is passed over.
            if (role == QPalette::NoRole) continue;
            out.setColor(group, role, mix(from.color(group, role), to.color(group, role)));
        }
    }
    return out;
}

}  // namespace orvanta
