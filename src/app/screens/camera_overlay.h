#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>

class QLabel;
class QToolButton;
class QWidget;

namespace orvanta {

class AppLocalizations;
class CryAlertBanner;
class OrvantaApp;
class WebRtcController;

// What a camera's picture shows over it on the viewer: the alert banner across the top (while the
// household is armed and the camera's alert shows), the fullscreen button at the top right (moved
// down while the banner shows), the "no picture" note in the middle while the picture is stale, and
// a thin sound meter along the bottom edge. The widgets are children of `host`; the owner calls
// place() when the host's size changes and refresh() when the camera or the armed state changes.
class CameraOverlay final : public QObject {
    Q_OBJECT
public:
    CameraOverlay(OrvantaApp& app, WebRtcController& camera, QWidget* host, bool compactBanner,
                  std::function<void()> fullscreen);

    // Whether the banner should show: armed, the camera's alert on, and its link connected; an
    // offline alert shows whatever the link says, since a lost link is what it reports.
    static bool alertShows(OrvantaApp& app, const WebRtcController& camera);

    void refresh();
    void place();
    // The top of the row of corner buttons: 12 from the top (10 on a phone), 44 lower while the
    // banner shows.
    int buttonsTop() const;
    // The fullscreen button's left edge, or the host's right edge when there is none.
    int buttonsLeft() const;

    CryAlertBanner& banner() const { return *_banner; }

private:
    void paintMeter();

    OrvantaApp& _app;
    WebRtcController& _camera;
    QWidget* _host;
    CryAlertBanner* _banner = nullptr;
    QToolButton* _fullscreen = nullptr;
    QLabel* _staleNote = nullptr;
    QWidget* _meter = nullptr;
};

// The camera's label on the viewer: its name, or the default name of its place `index` in the
// session's list.
QString cameraLabel(const AppLocalizations& l10n, const WebRtcController& camera, int index);

// What a camera's picture shows until it comes: its PIN and that the viewer waits, and once no
// camera has answered in that room for a while, that none uses the PIN yet.
QString waitingPlaceholder(const AppLocalizations& l10n, const WebRtcController& camera);

// A small round dark button for use over video.
QToolButton* makeOverlayButton(QWidget* parent, const QString& objectName, const QIcon& icon, int size,
                               const QString& tooltip);

}  // namespace orvanta
