#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QToolButton;

namespace orvanta {

class CameraOverlay;
class MonitorVideo;
class OrvantaApp;
class WebRtcController;

// One camera large, the others as a column of thumbnails on the right. The large picture zooms
// with the wheel (around the pointer), pans by dragging and returns to the whole picture on a
// double click; it carries a back button (to the grid), the name tag and the camera's overlay.
// A tap on a thumbnail focuses that camera.
class FocusLayout final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThumbColumnWidth = 96;

    FocusLayout(OrvantaApp& app, QWidget* parent = nullptr);

    // Shows `cameras` with the one at `focused` large. Rebuilt only when the list or the focused
    // camera changes; otherwise the labels and the overlay are refreshed.
    void setCameras(const std::vector<WebRtcController*>& cameras, int focused, const QString& backTooltip,
                    std::function<void()> fullscreen);
    const std::vector<WebRtcController*>& cameras() const { return _cameras; }
    MonitorVideo* mainVideo() const { return _mainVideo; }
    const std::vector<QWidget*>& thumbnails() const { return _thumbs; }

Q_SIGNALS:
    void selected(int index);
    void back();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild(const QString& backTooltip, std::function<void()> fullscreen);
    void refresh();
    void place();

    OrvantaApp& _app;
    std::vector<WebRtcController*> _cameras;
    int _focused = -1;
    QWidget* _main = nullptr;
    MonitorVideo* _mainVideo = nullptr;
    CameraOverlay* _overlay = nullptr;
    QToolButton* _back = nullptr;
    QLabel* _nameTag = nullptr;
    QWidget* _column = nullptr;
    std::vector<QWidget*> _thumbs;
    std::vector<QLabel*> _thumbLabels;
    QPoint _dragFrom;
    bool _dragging = false;
};

}  // namespace orvanta
