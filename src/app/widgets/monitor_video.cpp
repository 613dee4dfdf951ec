/*
 * Paints the newest frame of a renderer, cropped to fill the widget. Each frameChanged signal only
 * schedules a repaint; paintEvent() then fetches the current frame, works out the visible part
 * with coverSource() and zoomedSource(), and draws it. The renderer is held by a QPointer, so once
 * it is destroyed the widget falls back to the placeholder.
 */
#include "widgets/monitor_video.h"

#include <rtc/video_renderer.h>

#include <QPainter>

#include <algorithm>

namespace orvanta {

MonitorVideo::MonitorVideo(rtc::VideoRenderer& renderer, bool mirror, QString placeholder, QWidget* parent)
    : QWidget(parent), _renderer(&renderer), _mirror(mirror), _placeholder(std::move(placeholder)) {
    setObjectName(QStringLiteral("monitorVideo"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // This promises Qt that every paint covers the whole widget; the black fill at the start of
    // paintEvent() keeps that promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 36);
    connect(&renderer, &rtc::VideoRenderer::frameChanged, this, qOverload<>(&QWidget::update));
}

void MonitorVideo::setPlaceholder(const QString& text) {
    if (text == _placeholder) return;
    _placeholder = text;
    update();
}

bool MonitorVideo::showingVideo() const {
    return _renderer && _renderer->srcObject() && !_renderer->currentFrame().isNull();
}

// The larger ratio wins, so the frame fills both directions and the surplus is cut equally from
// two sides. A 1920 x 1080 frame in a 400 x 400 box shows 1080 x 1080 pixels starting at x = 420.
QRectF MonitorVideo::coverSource(QSizeF frame, QSizeF box) {
    if (frame.isEmpty() || box.isEmpty()) return {};
    const double scale = std::max(box.width() / frame.width(), box.height() / frame.height());
    const QSizeF visible(box.width() / scale, box.height() / scale);
    return {QPointF((frame.width() - visible.width()) / 2, (frame.height() - visible.height()) / 2), visible};
}

void MonitorVideo::setZoom(double zoom, QPointF centre) {
    _zoom = std::clamp(zoom, 1.0, kMaxZoom);
    // The centre can only go where the magnified view still fits inside the picture.
    const double half = 0.5 / _zoom;
    // At zoom 2 the centre stays within 0.25 to 0.75; at zoom 1 only 0.5 is left.
    _centre = QPointF(std::clamp(centre.x(), half, 1.0 - half), std::clamp(centre.y(), half, 1.0 - half));
    update();
}

QRectF MonitorVideo::zoomedSource(const QRectF& cover, double zoom, QPointF centre) {
    if (zoom <= 1.0) return cover;
    const QSizeF size(cover.width() / zoom, cover.height() / zoom);
    // With a cover from x = 420, 1080 wide, zoom 2 and centre 0.9, the left edge would be 1122; it
    // is held at 1500 - 540 = 960.
    const double x = std::clamp(cover.left() + centre.x() * cover.width() - size.width() / 2, cover.left(),
                                cover.right() - size.width());
    const double y = std::clamp(cover.top() + centre.y() * cover.height() - size.height() / 2, cover.top(),
                                cover.bottom() - size.height());
    return {QPointF(x, y), size};
}

void MonitorVideo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!_renderer || !_renderer->srcObject()) {
        p.setPen(QColor(255, 255, 255, 200));
        p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, _placeholder);
        return;
    }
    // A shared handle on the renderer's image: no pixels are copied.
    const QImage frame = _renderer->currentFrame();
    if (frame.isNull()) return;
    // Fast scaling: a live picture changes too often for smooth filtering to be worth its cost.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (_mirror) {
        // Together these map x to width - x. The zoom centre stays in unmirrored frame
        // coordinates.
        p.translate(width(), 0);
        p.scale(-1, 1);
    }
    p.drawImage(QRectF(rect()), frame, zoomedSource(coverSource(frame.size(), size()), _zoom, _centre));
    // Repainting the same image, after a resize for example, does not count.
    if (frame.cacheKey() != _lastPaintedKey) {
        _lastPaintedKey = frame.cacheKey();
        ++_paintedFrames;
    }
}

}  // namespace orvanta
