#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;
class QLabel;
class QToolButton;

namespace orvanta {

class CameraOverlay;
class ConnectionStatusChip;
class MonitorVideo;
class OrvantaApp;
class WebRtcController;

// One camera of the viewer: its live picture covering the pane, its name at the bottom left, the
// add-camera button at the bottom right (first pane only, while adding is allowed), the overlay
// (alert banner, fullscreen button on the first pane, stale-picture note, sound meter) and, when it
// is not the only pane, its connection status at the top left. A button removes the camera when it
// is not the only pane, or when its link has no camera to show. A tap anywhere selects the camera.
class CamPane final : public QWidget {
    Q_OBJECT
public:
    CamPane(OrvantaApp& app, WebRtcController& camera, bool single, std::function<void()> add,
            std::function<void()> fullscreen, QWidget* parent = nullptr);

    WebRtcController& camera() const { return _camera; }
    MonitorVideo& video() const { return *_video; }
    CameraOverlay& overlay() const { return *_overlay; }
    // Redraws what the camera's state says; `index` is its place in the session's list.
    void refresh(int index);

Q_SIGNALS:
    void tapped();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void place();
    bool _removable() const;
    void _ensureRemoveButton();

    OrvantaApp& _app;
    WebRtcController& _camera;
    const bool _single;
    MonitorVideo* _video = nullptr;
    CameraOverlay* _overlay = nullptr;
    ConnectionStatusChip* _chip = nullptr;
    QLabel* _nameTag = nullptr;
    QToolButton* _add = nullptr;
    QToolButton* _remove = nullptr;
};

// The panes of all cameras: one fills the area; two sit side by side in landscape and one above
// the other in portrait; three or four make two rows, the top row cameras 1 and 2, the bottom
// row camera 3 (across the whole row) and camera 4.
class CameraGrid final : public QWidget {
    Q_OBJECT
public:
    CameraGrid(OrvantaApp& app, QWidget* parent = nullptr);

    // Shows these cameras. Panes of cameras that stay are kept (their pictures keep running).
    // Only the first pane gets the add action (while `canAdd`) and the fullscreen action.
    void setCameras(const std::vector<WebRtcController*>& cameras, bool canAdd, std::function<void()> add,
                    std::function<void()> fullscreen);
    const std::vector<CamPane*>& panes() const { return _panes; }

Q_SIGNALS:
    void selected(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    bool landscape() const { return width() >= height(); }

    OrvantaApp& _app;
    QGridLayout* _layout = nullptr;
    std::vector<WebRtcController*> _cameras;
    std::vector<CamPane*> _panes;
    bool _canAdd = false;
    bool _arrangedLandscape = true;
};

}  // namespace orvanta
