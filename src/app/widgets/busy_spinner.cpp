/*
 * Draws a three-quarter arc that a looping animation turns once every 900 ms. Showing the widget
 * starts the animation and hiding stops it, so a hidden spinner asks for no repaints.
 */
#include "widgets/busy_spinner.h"

#include <QPainter>

namespace orvanta {

BusySpinner::BusySpinner(QColor color, QWidget* parent) : QWidget(parent), _color(std::move(color)) {
    setObjectName(QStringLiteral("busySpinner"));
    setFixedSize(20, 20);
    // Clicks pass to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn.setStartValue(0);
    _turn.setEndValue(360);
    _turn.setDuration(900);
    _turn.setLoopCount(-1);
    connect(&_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void BusySpinner::showEvent(QShowEvent*) { _turn.start(); }
void BusySpinner::hideEvent(QHideEvent*) { _turn.stop(); }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_color, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Angles count in sixteenths of a degree, counter-clockwise; the minus makes it turn
    // clockwise, so 90 degrees gives -1440.
    const int start = -_turn.currentValue().toInt() * 16;
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), start, 270 * 16);
}

}  // namespace orvanta
