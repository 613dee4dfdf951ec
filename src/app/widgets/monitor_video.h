#pragma once

#include <rtc/video_renderer.h>

#include <QPointer>
#include <QWidget>

namespace orvanta {

// A renderer's picture covering the whole box (cropped to fill, never letter-boxed), mirrored
// when asked; the placeholder text while the renderer has no stream, black while a stream has
// not yet given a frame. It repaints on every new frame and paints the renderer's own image,
// so a frame is never copied on the way to the screen. Takes no touches: taps go to the
// widget below.
class MonitorVideo final : public QWidget {
    Q_OBJECT
public:
    MonitorVideo(rtc::VideoRenderer& renderer, bool mirror, QString placeholder, QWidget* parent = nullptr);

    void setPlaceholder(const QString& text);
    // The text shown while the renderer has no stream.
    const QString& placeholder() const { return _placeholder; }
    const rtc::VideoRenderer* renderer() const { return _renderer; }
    // Whether the last paint showed a frame of the stream.
    bool showingVideo() const;
    // Paints that put a frame on the screen that no earlier paint had shown: the picture's real
    // frame rate, below the renderer's when frames arrive faster than the window repaints.
    quint64 paintedFrames() const { return _paintedFrames; }

    // Magnifies the picture `zoom` times (1 = the whole covering picture, up to kMaxZoom) around
    // `centre`, a point of the covering picture in fractions of its size; the view never leaves
    // the picture.
    void setZoom(double zoom, QPointF centre);
    double zoom() const { return _zoom; }
    QPointF zoomCentre() const { return _centre; }
    static constexpr double kMaxZoom = 4.0;

    // The part of a frame of `frame` size that covers a box of `box` size, centred.
    static QRectF coverSource(QSizeF frame, QSizeF box);
    // The part of `cover` seen at `zoom` around `centre` (fractions of `cover`), kept inside it.
    static QRectF zoomedSource(const QRectF& cover, double zoom, QPointF centre);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<rtc::VideoRenderer> _renderer;
    bool _mirror;
    QString _placeholder;
    double _zoom = 1.0;
    QPointF _centre{0.5, 0.5};
    qint64 _lastPaintedKey = 0;
    quint64 _paintedFrames = 0;
};

}  // namespace orvanta
