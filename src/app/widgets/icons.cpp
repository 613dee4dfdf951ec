#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace orvanta {

namespace {

// Draws on a 24 x 24 grid.
void draw(QPainter& p, AppIcon icon, const QColor& color) {
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case AppIcon::settings: {
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)),
                       QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
        p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
        break;
    }
    case AppIcon::videocam:
    case AppIcon::addCamera: {
        p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
        QPainterPath lens;
        lens.moveTo(15.5, 10.5);
        lens.lineTo(21.5, 7.5);
        lens.lineTo(21.5, 16.5);
        lens.lineTo(15.5, 13.5);
        p.drawPath(lens);
        if (icon == AppIcon::addCamera) {
            p.drawLine(QPointF(9, 9.5), QPointF(9, 14.5));
            p.drawLine(QPointF(6.5, 12), QPointF(11.5, 12));
        }
        break;
    }
    case AppIcon::phone:
        p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2.5, 2.5);
        p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
        break;
    case AppIcon::desktop:
        p.drawRoundedRect(QRectF(2.5, 3.5, 19, 13), 1.5, 1.5);
        p.drawLine(QPointF(12, 16.5), QPointF(12, 20.5));
        p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
        break;
    case AppIcon::chevron:
        p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)}));
        break;
    case AppIcon::back:
        p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    case AppIcon::hangUp: {
        // A handset lying on its back.
        QPainterPath handset;
        handset.moveTo(3, 14.5);
        handset.cubicTo(7, 8.5, 17, 8.5, 21, 14.5);
        handset.lineTo(18, 16.5);
        handset.lineTo(15.5, 13.5);
        handset.cubicTo(13, 12.8, 11, 12.8, 8.5, 13.5);
        handset.lineTo(6, 16.5);
        handset.closeSubpath();
        p.setBrush(color);
        p.drawPath(handset);
        break;
    }
    case AppIcon::eye:
    case AppIcon::eyeOff: {
        QPainterPath lid;
        lid.moveTo(2, 12);
        lid.quadTo(12, 2, 22, 12);
        lid.quadTo(12, 22, 2, 12);
        p.drawPath(lid);
        p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
        if (icon == AppIcon::eyeOff) p.drawLine(QPointF(4, 3.5), QPointF(20, 20.5));
        break;
    }
    case AppIcon::cameraSwitch: {
        // A camera body with two arrows turning around its lens.
        p.drawRoundedRect(QRectF(2.5, 6.5, 19, 13), 2, 2);
        p.drawLine(QPointF(8.5, 6.5), QPointF(10, 4));
        p.drawLine(QPointF(10, 4), QPointF(14, 4));
        p.drawLine(QPointF(14, 4), QPointF(15.5, 6.5));
        p.drawArc(QRectF(8, 9, 8, 8), 30 * 16, 150 * 16);
        p.drawArc(QRectF(8, 9, 8, 8), 210 * 16, 150 * 16);
        p.drawPolyline(QPolygonF({QPointF(14.2, 9.6), QPointF(15.6, 11.4), QPointF(17.2, 10.1)}));
        p.drawPolyline(QPolygonF({QPointF(9.8, 16.4), QPointF(8.4, 14.6), QPointF(6.8, 15.9)}));
        break;
    }
    case AppIcon::fullscreen:
    case AppIcon::fullscreenExit: {
        // Four corners, pointing out (enter) or in (exit).
        const bool out = icon == AppIcon::fullscreen;
        for (const QPointF corner : {QPointF(4, 4), QPointF(20, 4), QPointF(4, 20), QPointF(20, 20)}) {
            const double sx = corner.x() < 12 ? 1 : -1;
            const double sy = corner.y() < 12 ? 1 : -1;
            const QPointF at = out ? corner : corner + QPointF(5 * sx, 5 * sy);
            const double dx = out ? 5 * sx : -5 * sx;
            const double dy = out ? 5 * sy : -5 * sy;
            p.drawPolyline(QPolygonF({at + QPointF(dx, 0), at, at + QPointF(0, dy)}));
        }
        break;
    }
    case AppIcon::openInNew:
        p.drawPolyline(QPolygonF({QPointF(11, 4.5), QPointF(4.5, 4.5), QPointF(4.5, 19.5), QPointF(19.5, 19.5),
                                  QPointF(19.5, 13)}));
        p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
        p.drawLine(QPointF(20, 4), QPointF(11, 13));
        break;
    }
}

}  // namespace

QIcon appIcon(AppIcon icon, const QColor& color, int size) {
    QIcon out;
    for (int scale : {1, 2}) {
        QPixmap pm(size * scale, size * scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size * scale / 24.0, size * scale / 24.0);
        draw(p, icon, color);
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

}  // namespace orvanta
