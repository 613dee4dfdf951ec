#pragma once

#include "core/lifetime.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvanta {

enum class AppIcon;
class BabyDisplayOverlay;
class ConnectionStatusChip;
class MonitorVideo;
class OrvantaApp;
class RecordingBadge;
class WebRtcController;

// The camera station's one screen while it monitors: its own picture, the PIN viewers type, the
// connection state, how many viewers watch, the alert line, and the camera's own controls
// (screen mode, lens, full screen, hang-up). It follows the session's camera and takes one of
// three layouts by device and orientation; while the camera's display mode is not normal, a
// black or night-light overlay covers everything.
class BabyMonitorScreen final : public QWidget {
    Q_OBJECT
public:
    enum class Layout { portrait, tabletLandscape, immersive, overlay };

    explicit BabyMonitorScreen(OrvantaApp& app, QWidget* parent = nullptr);
    ~BabyMonitorScreen() override;

    Layout currentLayout() const { return _shown; }
    bool fullscreen() const { return _fullscreen; }
    // The PIN as shown: the camera's PIN, or "------" while it has none.
    QString pinText() const;
    // How viewers at home find this camera; empty when it does not meet them at home.
    QString homeText() const { return _homeText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The parts of the page on show that follow the camera's state; null where the page has none.
    struct Parts {
        ConnectionStatusChip* chip = nullptr;
        QLabel* viewers = nullptr;
        QPushButton* pin = nullptr;
        QLabel* alert = nullptr;
        RecordingBadge* badge = nullptr;
        MonitorVideo* video = nullptr;
        QLabel* captureLost = nullptr;
        QLabel* home = nullptr;
        BabyDisplayOverlay* overlay = nullptr;
    };

    WebRtcController* _camera() const;
    Layout _chooseLayout(const WebRtcController& camera) const;
    void _rebuild();
    void _buildPage(Layout layout, WebRtcController& camera);
    QWidget* _buildPortrait(WebRtcController& camera, bool tabletLandscape);
    QWidget* _buildImmersive(WebRtcController& camera);
    QWidget* _buildVideoBox(WebRtcController& camera, QWidget* parent, bool withFullscreenButton);
    QToolButton* _headerButton(QWidget* parent, const QString& name, AppIcon icon,
                               const QString& tooltip);
    void _refresh(WebRtcController& camera);
    // How viewers on the home network reach this camera (by name, or by typing its address).
    void _refreshHome();

    void _copyPin();
    void _openScreenModeSheet();
    void _showCamera();
    void _switchCamera();
    void _enterFullscreen();
    void _exitFullscreen();
    void _restoreSystemUi();
    QCoro::Task<> _hangUp();
    // "New PIN": asks first, then moves the camera to a new room with a new kept PIN.
    QCoro::Task<> _askNewPin();

    OrvantaApp& _app;
    bool _fullscreen = false;
    // Whether full screen made the window itself full screen (so leaving gives it back).
    bool _windowMadeFullscreen = false;
    bool _hangingUp = false;
    Layout _shown = Layout::portrait;
    bool _shownMirrored = false;
    QPointer<QWidget> _page;
    Parts _parts;
    QString _homeText;
    bool _homeWarning = false;
    Lifetime _lifetime;
};

}  // namespace orvanta
