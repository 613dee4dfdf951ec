#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QToolButton;

namespace orvanta {

class BabyLightControls;
class ConnectionStatusChip;
class CryAlertBanner;
class MonitorVideo;
class OrvantaApp;
class PttButton;
class RecordControlButton;
class RecordingBadge;
class WebRtcController;

// The viewer's pictures on black, filling the window: one camera's picture, or several side by
// side. Its controls act on the first camera: its connection status, exit and hang-up at the top
// (desktop), its light controls with the record and talk buttons at the right edge (on a phone in
// one dark panel with exit and hang-up), the recording badge under the top bar and the alert
// banner of the first camera whose alert shows.
class FullscreenMonitor final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> exit;
        std::function<void()> hangUp;
        std::function<void()> record;
    };

    FullscreenMonitor(OrvantaApp& app, Actions actions, QWidget* parent = nullptr);

    void setCameras(const std::vector<WebRtcController*>& cameras, bool anyRecording, qint64 elapsedMs,
                    const QString& exitTooltip, bool tablet);
    // The recording badge's time alone, as a recording's second moves it on.
    void setElapsedMs(qint64 elapsedMs);
    const std::vector<WebRtcController*>& cameras() const { return _cameras; }
    const std::vector<MonitorVideo*>& videos() const { return _videos; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild(const QString& exitTooltip);
    void refresh(bool anyRecording, qint64 elapsedMs);
    void place();
    QMargins controlInsets() const;

    OrvantaApp& _app;
    Actions _actions;
    std::vector<WebRtcController*> _cameras;
    bool _tablet = false;
    QWidget* _videoLayer = nullptr;
    QHBoxLayout* _videoRow = nullptr;
    std::vector<MonitorVideo*> _videos;
    ConnectionStatusChip* _chip = nullptr;
    QToolButton* _exit = nullptr;
    QToolButton* _hangUp = nullptr;
    RecordingBadge* _badge = nullptr;
    CryAlertBanner* _banner = nullptr;
    WebRtcController* _bannerCamera = nullptr;
    QWidget* _side = nullptr;  // light controls, record and talk (a dark panel on a phone)
    BabyLightControls* _lights = nullptr;
    RecordControlButton* _record = nullptr;
    PttButton* _talk = nullptr;
};

}  // namespace orvanta
