/*
 * Turns presses or clicks into talk requests and paints the talk state it is told. The two
 * directions are separate: the mouse handlers and the click connection only emit talkRequested(),
 * and the look changes only when setTalking() is called. A hold is tracked in _holding, and
 * release, disabling and hiding all end it through cancelHold().
 */
#include "widgets/ptt_button.h"

#include "theme/app_theme.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace orvanta {

namespace {
// Blends each channel linearly: t = 0 gives a, 1 gives b, and 0.2 to 0.6 at t = 0.5 gives 0.4. The
// result is opaque, whatever the alpha of the inputs.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}
}  // namespace

PttButton::PttButton(bool holdToTalk, int size, QWidget* parent) : QAbstractButton(parent), _holdToTalk(holdToTalk) {
    setObjectName(QStringLiteral("pttButton"));
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    _look.setDuration(kAnimationMs);
    _look.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_look, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _talkLook = v.toDouble();
        update();
    });
    // On the desktop a click toggles; on a phone the press and the lift say it (mouse handlers).
    if (!_holdToTalk) connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT talkRequested(!_talking); });
}

void PttButton::setTalking(bool talking) {
    if (talking == _talking) return;
    _talking = talking;
    _look.stop();
    // Starting from the present look lets a change in mid-animation turn back without a jump.
    _look.setStartValue(_talkLook);
    _look.setEndValue(talking ? 1.0 : 0.0);
    if (isVisible()) {
        _look.start();
    } else {
        // A hidden button takes its final look at once, so it does not animate when it is next
        // shown.
        _talkLook = talking ? 1.0 : 0.0;
        update();
    }
}

void PttButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    QColor fill = mix(AppColors::brandBlue, AppColors::darkBlue, _talkLook);
    if (!isEnabled()) fill.setAlphaF(0.45f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    if (_talkLook > 0.0) {
        const double ring = 2.5;
        QColor white(Qt::white);
        white.setAlphaF(float(_talkLook));
        p.setPen(QPen(white, ring));
        p.setBrush(Qt::NoBrush);
        // Insetting by half the stroke keeps the ring's outer edge on the circle's edge.
        p.drawEllipse(box.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    }
    const int iconSide = qRound(side * 22.0 / 48.0);
    // The microphone switches as soon as _talking does, while the colours still fade.
    const QIcon mic = appIcon(_talking ? AppIcon::micFilled : AppIcon::mic, Qt::white, iconSide);
    const QRect iconBox(qRound(box.center().x() - iconSide / 2.0), qRound(box.center().y() - iconSide / 2.0), iconSide,
                        iconSide);
    mic.paint(&p, iconBox);
}

void PttButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    // The base class has to handle the press first, because it sets isDown(). _holding keeps a
    // second press from sending another request.
    if (_holdToTalk && event->button() == Qt::LeftButton && isDown() && !_holding) {
        _holding = true;
        Q_EMIT talkRequested(true);
    }
}

void PttButton::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    // Lifting the finger anywhere ends the hold, also off the button.
    if (event->button() == Qt::LeftButton) cancelHold();
}

void PttButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled()) cancelHold();
}

void PttButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    cancelHold();
}

void PttButton::cancelHold() {
    if (!_holding) return;
    // Cleared before the signal, so a listener that hides or disables the button in response does
    // not cause a second talkRequested(false).
    _holding = false;
    Q_EMIT talkRequested(false);
}

}  // namespace orvanta
