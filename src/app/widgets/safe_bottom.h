#pragma once

#include <QMargins>
#include <QWidget>

namespace orvanta {

// How far content keeps from the bottom edge and the system's navigation area.
class SafeBottom {
public:
    // The window's bottom inset when it has one, otherwise 12. Desktop windows have none.
    static int safeBottom(const QWidget* widget) {
        const int inset = widget && widget->window() ? widget->window()->contentsMargins().bottom() : 0;
        return inset > 0 ? inset : 12;
    }
    // 24 on the left, top and right; safeBottom + 16 at the bottom.
    static QMargins paddingAboveNav(const QWidget* widget) { return {24, 24, 24, safeBottom(widget) + 16}; }
};

}  // namespace orvanta
