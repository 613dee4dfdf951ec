#include "widgets/icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace orvanta {

namespace {

// The stroke across an icon that says "off".
void slash(QPainter& p) { p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5)); }

// The outline runs clockwise from the top tip and is symmetrical about x = 12, so a point moved on
// one side needs its twin moved too: 19.5 and 4.5 both lie 7.5 from the middle. closeSubpath()
// draws the last edge, from (4.5, 5.5) back to the tip.
QPainterPath shield() {
    QPainterPath path;
    path.moveTo(12, 2.5);
    path.lineTo(19.5, 5.5);
    path.lineTo(19.5, 11);
    path.cubicTo(19.5, 16, 16, 19.8, 12, 21.5);
    path.cubicTo(8, 19.8, 4.5, 16, 4.5, 11);
    path.lineTo(4.5, 5.5);
    path.closeSubpath();
    return path;
}

// A rounded box with two bold letters (HQ, HD).
void letterBox(QPainter& p, const QString& letters) {
    p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2.5, 2.5);
    QFont f;
    // A pixel size is scaled by the painter like any other length, so the letters keep their
    // proportion to the box: 9 units become 9 pixels in a 24-pixel icon and 18 in a 48-pixel one.
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(2.5, 5, 19, 14), Qt::AlignCenter, letters);
}

// The two halves of a chain link; `joined` adds the bar between them.
void chain(QPainter& p, bool joined) {
    QPainterPath left;
    left.moveTo(10, 8);
    left.lineTo(7, 8);
    // Qt measures arc angles counterclockwise from three o'clock. This one starts at the top, (7,
    // 8), and turns 180 degrees through the left to (7, 16), where the lower line carries on. The
    // right half uses -180 to bulge the other way.
    left.arcTo(QRectF(3, 8, 8, 8), 90, 180);
    left.lineTo(10, 16);
    QPainterPath right;
    right.moveTo(14, 8);
    right.lineTo(17, 8);
    right.arcTo(QRectF(13, 8, 8, 8), 90, -180);
    right.lineTo(14, 16);
    p.drawPath(left);
    p.drawPath(right);
    // The halves end at x = 10 and x = 14, so the bar from 8.5 to 15.5 bridges the gap and reaches
    // into both.
    if (joined) p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
}

// Draws on a 24 x 24 grid.
void draw(QPainter& p, AppIcon icon, const QColor& color) {
    // The pen is two grid units wide, so a shape's ink reaches one unit beyond its coordinates;
    // points closer than that to 0 or 24 would be cut off. The brush starts empty, and a case that
    // wants a filled shape sets it itself. An icon without a case here would come out fully
    // transparent.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case AppIcon::fullscreen:
    case AppIcon::fullscreenExit: {
        // Four corners, pointing out (enter) or in (exit).
        const bool out = icon == AppIcon::fullscreen;
        // sx and sy choose the quarter of the grid, and both arms start from the tip. For the top
        // left, -1 and -1, entering puts the tip at (4, 5) with arms to (9, 5) and (4, 9.5),
        // towards the middle. Leaving puts it at (8.5, 9.5) with arms to (3.5, 9.5) and (8.5, 5),
        // towards the edges.
        for (int sx : {-1, 1}) {
            for (int sy : {-1, 1}) {
                const QPointF corner(12 + sx * 8, 12 + sy * 7);
                const QPointF inner(12 + sx * 3.5, 12 + sy * 2.5);
                const QPointF tip = out ? corner : inner;
                const double dx = out ? -sx * 5 : sx * 5;
                const double dy = out ? -sy * 4.5 : sy * 4.5;
                p.drawPolyline(QPolygonF({QPointF(tip.x() + dx, tip.y()), tip, QPointF(tip.x(), tip.y() + dy)}));
            }
        }
        break;
    }
    case AppIcon::grid:
        // Two columns by two rows: tiles of 7.5 starting at 3.5 and 13 span 3.5 to 20.5, which
        // centres the block on the grid.
        for (double x : {3.5, 13.0})
            for (double y : {3.5, 13.0}) p.drawRoundedRect(QRectF(x, y, 7.5, 7.5), 1.5, 1.5);
        break;
    case AppIcon::history:
        // drawArc() counts in sixteenths of a degree, hence the factor 16. From 200 degrees the
        // arc goes 310 clockwise to 250, leaving a 50-degree gap at the lower left.
        p.drawArc(QRectF(3.5, 3.5, 17, 17), 200 * 16, -310 * 16);
        p.drawPolyline(QPolygonF({QPointF(2.5, 7.5), QPointF(4.2, 10.8), QPointF(7.5, 9.3)}));
        p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
        break;
    case AppIcon::settings: {
        for (int i = 0; i < 8; ++i) {
            // Eight teeth, 45 degrees apart; each runs from radius 6.5, on the ring drawn below,
            // out to 9.5.
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)),
                       QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
        p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
        break;
    }
    case AppIcon::videocam:
    case AppIcon::videocamOff:
    case AppIcon::addCamera: {
        p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
        QPainterPath lens;
        // The path stays open because it begins and ends on the body's right edge, x = 2.5 + 13 =
        // 15.5, which already closes it.
        lens.moveTo(15.5, 10.5);
        lens.lineTo(21.5, 7.5);
        lens.lineTo(21.5, 16.5);
        lens.lineTo(15.5, 13.5);
        p.drawPath(lens);
        if (icon == AppIcon::addCamera) {
            // The plus is centred on the body at (9, 12), not on the grid.
            p.drawLine(QPointF(9, 9.5), QPointF(9, 14.5));
            p.drawLine(QPointF(6.5, 12), QPointF(11.5, 12));
        }
        if (icon == AppIcon::videocamOff) slash(p);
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
        // The pen still strokes the filled shape, which rounds its corners and widens it by one
        // unit all round.
        p.setBrush(color);
        p.drawPath(handset);
        break;
    }
    case AppIcon::shieldOutlined:
        p.drawPath(shield());
        break;
    case AppIcon::shieldFilled:
        p.setBrush(color);
        p.drawPath(shield());
        break;
    case AppIcon::timer:
        // The dial sits below the grid's middle, its top at y = 6, to leave room for the button
        // above.
        p.drawEllipse(QPointF(12, 13.5), 7.5, 7.5);
        p.drawLine(QPointF(12, 13.5), QPointF(12, 9.5));
        p.drawLine(QPointF(9.5, 2.5), QPointF(14.5, 2.5));
        p.drawLine(QPointF(18.2, 6.8), QPointF(19.6, 5.4));
        break;
    case AppIcon::mic:
    case AppIcon::micFilled:
        if (icon == AppIcon::micFilled) p.setBrush(color);
        p.drawRoundedRect(QRectF(9, 2.5, 6, 11.5), 3, 3);
        p.setBrush(Qt::NoBrush);
        // The lower half of a circle, from nine o'clock through the bottom to three o'clock. Its
        // lowest point is (12, 18), where the stem begins.
        p.drawArc(QRectF(5.5, 5, 13, 13), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 18), QPointF(12, 21.5));
        p.drawLine(QPointF(8.5, 21.5), QPointF(15.5, 21.5));
        break;
    case AppIcon::lensSwitch: {
        QPainterPath body;
        body.moveTo(2.5, 8.5);
        body.lineTo(7.5, 8.5);
        body.lineTo(9.5, 5.5);
        body.lineTo(14.5, 5.5);
        body.lineTo(16.5, 8.5);
        body.lineTo(21.5, 8.5);
        body.lineTo(21.5, 19.5);
        body.lineTo(2.5, 19.5);
        body.closeSubpath();
        p.drawPath(body);
        // Two arrows chasing each other round the lens.
        const QRectF lens(8, 10, 8, 8);
        // The arcs cover 20 to 160 and 200 to 340 degrees, leaving 40-degree gaps at the right and
        // left for the arrowheads.
        p.drawArc(lens, 20 * 16, 140 * 16);
        p.drawArc(lens, 200 * 16, 140 * 16);
        p.drawPolyline(QPolygonF({QPointF(14.6, 9.8), QPointF(15.8, 12.2), QPointF(17.8, 10.6)}));
        p.drawPolyline(QPolygonF({QPointF(9.4, 18.2), QPointF(8.2, 15.8), QPointF(6.2, 17.4)}));
        break;
    }
    case AppIcon::torchOn:
    case AppIcon::torchOff: {
        QPainterPath torch;
        torch.moveTo(7, 2.5);
        torch.lineTo(17, 2.5);
        torch.lineTo(17, 7);
        torch.lineTo(15, 10);
        torch.lineTo(15, 21.5);
        torch.lineTo(9, 21.5);
        torch.lineTo(9, 10);
        torch.lineTo(7, 7);
        torch.closeSubpath();
        if (icon == AppIcon::torchOn) {
            p.setBrush(color);
            p.drawPath(torch);
            p.setPen(QPen(Qt::transparent));
            // Clear mode makes the covered pixels transparent whatever the brush colour, so the
            // button and the band become holes through which the background shows. This relies on
            // the target having an alpha channel, as the pixmaps of appIcon() do.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.drawEllipse(QPointF(12, 14), 1.4, 1.4);
            p.drawRect(QRectF(7.5, 6, 9, 1.2));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            p.drawPath(torch);
            p.drawLine(QPointF(7, 7), QPointF(17, 7));
            slash(p);
        }
        break;
    }
    case AppIcon::eye:
    case AppIcon::hiddenEye: {
        QPainterPath eye;
        eye.moveTo(2, 12);
        // The curve gets only halfway to its control point: with 12 at the ends and 3 in the
        // middle, the lid peaks at y = 7.5. The lower lid mirrors it at 16.5.
        eye.quadTo(12, 3, 22, 12);
        eye.quadTo(12, 21, 2, 12);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (icon == AppIcon::hiddenEye) slash(p);
        break;
    }
    case AppIcon::openInNew:
        // A box with an arrow leaving it at the top right.
        p.drawPolyline(QPolygonF({QPointF(11, 4.5), QPointF(4.5, 4.5), QPointF(4.5, 19.5), QPointF(19.5, 19.5),
                                  QPointF(19.5, 13)}));
        p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
        p.drawLine(QPointF(20, 4), QPointF(11, 13));
        break;
    case AppIcon::moon: {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 8.5, 8.5);
        QPainterPath bite;
        bite.addEllipse(QPointF(17, 7.5), 7.5, 7.5);
        // Cutting the second circle out of the disc leaves a crescent open to the upper right,
        // outlined as one shape.
        p.drawPath(disc.subtracted(bite));
        break;
    }
    case AppIcon::memoryCard:
        p.drawPolygon(QPolygonF({QPointF(9.5, 2.5), QPointF(18, 2.5), QPointF(18, 21.5), QPointF(6, 21.5), QPointF(6, 6)}));
        for (double x : {10.0, 12.5, 15.0}) p.drawLine(QPointF(x, 6), QPointF(x, 9));
        break;
    case AppIcon::hq:
        letterBox(p, QStringLiteral("HQ"));
        break;
    case AppIcon::hd:
        letterBox(p, QStringLiteral("HD"));
        break;
    case AppIcon::link:
        chain(p, true);
        break;
    case AppIcon::linkOff:
        chain(p, false);
        slash(p);
        break;
    case AppIcon::runningPerson:
        p.setBrush(color);
        p.drawEllipse(QPointF(14.5, 4.2), 2, 2);
        p.setBrush(Qt::NoBrush);
        // The torso joins the shoulder (13.2, 8.5) to the hip (11, 14). The arms pass through the
        // first point and both legs start at the second, so these points must move together.
        p.drawLine(QPointF(13.2, 8.5), QPointF(11, 14));
        p.drawPolyline(QPolygonF({QPointF(8.5, 10.5), QPointF(13.2, 8.5), QPointF(16.5, 11.5), QPointF(19, 11)}));
        p.drawPolyline(QPolygonF({QPointF(11, 14), QPointF(14, 17), QPointF(13, 21.5)}));
        p.drawPolyline(QPolygonF({QPointF(11, 14), QPointF(8.5, 18), QPointF(4.5, 18)}));
        break;
    case AppIcon::loudspeaker:
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(3, 9.5), QPointF(7, 9.5), QPointF(12, 5), QPointF(12, 19), QPointF(7, 14.5),
                                 QPointF(3, 14.5)}));
        p.setBrush(Qt::NoBrush);
        // Both sound waves are centred on three o'clock: starting at -50 and sweeping 100 degrees
        // ends at +50.
        p.drawArc(QRectF(9, 8, 8, 8), -50 * 16, 100 * 16);
        p.drawArc(QRectF(5, 4.5, 15, 15), -55 * 16, 110 * 16);
        break;
    case AppIcon::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case AppIcon::check:
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)}));
        break;
    }
}

}  // namespace

AppIcon alertIcon(std::optional<AlertKind> reason) {
    if (!reason) return AppIcon::loudspeaker;
    switch (*reason) {
        case AlertKind::sound:
            return AppIcon::loudspeaker;
        case AlertKind::motion:
            return AppIcon::runningPerson;
        case AlertKind::offline:
            return AppIcon::videocamOff;
    }
    return AppIcon::loudspeaker;
}

// The icon holds one pixmap of `size` and one of twice that, so QIcon has a sharper source when a
// larger picture is needed. At size 24 the painter's scale is 1, then 2.
QIcon appIcon(AppIcon icon, const QColor& color, int size) {
    QIcon out;
    for (int scale : {1, 2}) {
        QPixmap pm(size * scale, size * scale);
        // A new pixmap's content is undefined, so it has to be cleared before anything is drawn.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size * scale / 24.0, size * scale / 24.0);
        draw(p, icon, color);
        // Painting ends before the pixmap is shared with the icon.
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

}  // namespace orvanta
