#pragma once

#include "core/lifetime.h"
#include "models/recording_quality.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace orvanta {

class ArmedModeChip;
class BabyLightControls;
class CameraGrid;
class ConnectionStatusChip;
class FocusLayout;
class FullscreenMonitor;
class OrvantaApp;
class PttButton;
class RecordControlButton;
class RecordingBadge;
class WebRtcController;

// The viewer's main screen: the header (title, back to the grid, record, add camera, hang up),
// the status row of the current camera (connection, armed mode, event history), the pictures of
// the session's cameras (up to 4) as a grid or one camera in focus, and the bottom panel of the
// current camera (recording badge, recording error, talk and light controls). Fullscreen shows
// only the pictures and their controls. It rebuilds whenever the session, one of its cameras or
// the security mode changes; a recording's second moves only the recording badge's time on.
class ParentMonitorScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ParentMonitorScreen(OrvantaApp& app, QWidget* parent = nullptr);
    ~ParentMonitorScreen() override;

    CameraGrid& grid() const { return *_grid; }
    FocusLayout& focusLayout() const { return *_focus; }
    FullscreenMonitor& fullscreenMonitor() const { return *_fullscreenMonitor; }
    std::optional<int> selectedIndex() const { return _selected; }
    bool effectiveFullscreen() const;
    // For tests: how many times the whole screen was brought up to date.
    int rebuildCount() const { return _rebuilds; }

    // The recording flow of the header's and the fullscreen monitor's record buttons, over all
    // cameras: stops every recording, or asks quality, cameras, place (and folder) and starts.
    QCoro::Task<> toggleRecord();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _rebuild();
    // The recording badges' time, alone: a recording's second changes nothing else.
    void _refreshRecordingTime();
    WebRtcController* _current(const std::vector<WebRtcController*>& cameras) const;
    void _select(std::optional<int> index);
    void _openAddCamera();
    QCoro::Task<> _afterCameraAdded();
    QCoro::Task<> _openEvents();
    QCoro::Task<> _toggleArmed();
    QCoro::Task<> _syncArmedFromServer();
    QCoro::Task<> _hangUp();
    void _enterFullscreen();
    void _exitFullscreen();
    void _restoreSystemUi();
    void _onApplicationStateChanged(Qt::ApplicationState state);
    void _finalizeLocalRecordingIfNeeded();
    QCoro::Task<> _stopOne(WebRtcController* camera);
    bool _tablet() const;
    void _rebuildBottomPanel(WebRtcController* current);

    // The recording flow.
    static bool _canRecord(const WebRtcController& camera);
    QCoro::Task<std::vector<WebRtcController*>> _pickCamerasToRecord(std::vector<WebRtcController*> cameras);
    QCoro::Task<> _startRecordingOn(std::vector<WebRtcController*> cameras, RecordingQuality quality);
    QCoro::Task<> _stopRecordingOn(std::vector<WebRtcController*> cameras);
    QCoro::Task<std::optional<QString>> _pickRecordingsFolder(WebRtcController& camera);
    QCoro::Task<> _recordWithQuality(RecordingQuality quality);

    OrvantaApp& _app;
    std::optional<int> _selected;
    bool _fullscreen = false;
    bool _windowWasMaximized = false;
    bool _recordFlowRunning = false;

    QStackedLayout* _modes = nullptr;
    QWidget* _page = nullptr;
    QToolButton* _gridButton = nullptr;
    RecordControlButton* _record = nullptr;
    QToolButton* _add = nullptr;
    QToolButton* _hangUpButton = nullptr;
    QWidget* _statusRow = nullptr;
    ConnectionStatusChip* _status = nullptr;
    ArmedModeChip* _armed = nullptr;
    QToolButton* _events = nullptr;
    QStackedLayout* _videoArea = nullptr;
    QLabel* _noCamera = nullptr;
    CameraGrid* _grid = nullptr;
    FocusLayout* _focus = nullptr;
    QWidget* _bottom = nullptr;
    QVBoxLayout* _bottomColumn = nullptr;
    RecordingBadge* _badge = nullptr;
    QLabel* _recordingPlace = nullptr;
    QPushButton* _errorLine = nullptr;
    BabyLightControls* _lights = nullptr;
    PttButton* _talk = nullptr;
    WebRtcController* _bottomCamera = nullptr;
    FullscreenMonitor* _fullscreenMonitor = nullptr;
    bool _hangingUp = false;
    int _rebuilds = 0;
    Lifetime _lifetime;
};

}  // namespace orvanta
