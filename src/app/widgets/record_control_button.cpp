/*
 * Paints a round record button in one of two looks, chosen by the flag that setRecording() stores.
 * It does not change that flag on a click; the owner has to call setRecording().
 */
#include "widgets/record_control_button.h"

#include "theme/app_theme.h"

#include <QPainter>

namespace orvanta {

RecordControlButton::RecordControlButton(bool onDark, QWidget* parent) : QAbstractButton(parent), _onDark(onDark) {
    setObjectName(QStringLiteral("recordControlButton"));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void RecordControlButton::setRecording(bool recording, const QString& label) {
    _recording = recording;
    setToolTip(label);
    setAccessibleName(label);
    update();
}

void RecordControlButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    // The floating-point centre of the 40 x 40 square is exactly (20, 20); the integer one would
    // be 19.
    const QPointF c = QRectF(rect()).center();
    const double ringWidth = 2.0;
    // The 26 x 26 ring, its stroke inside the square.
    const QRectF ring(c.x() - 13 + ringWidth / 2, c.y() - 13 + ringWidth / 2, 26 - ringWidth, 26 - ringWidth);
    if (_recording) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::errorRed);
        p.drawEllipse(QRectF(c.x() - 13, c.y() - 13, 26, 26));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(c.x() - 5, c.y() - 5, 10, 10), 1.5, 1.5);
        return;
    }
    if (_onDark) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 110));
        // The dark disc goes down first, so that the ring and the dot lie on top of it.
        p.drawEllipse(QRectF(c.x() - 13, c.y() - 13, 26, 26));
    }
    p.setPen(QPen(_onDark ? QColor(Qt::white) : AppColors::brandBlue, ringWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::errorRed);
    p.drawEllipse(c, 6, 6);
}

}  // namespace orvanta
