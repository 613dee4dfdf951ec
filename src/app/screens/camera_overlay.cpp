/*
 * Puts the alert banner, stale-picture note, fullscreen button and sound meter over a camera's
 * picture, and holds helpers for labels and round buttons that other screens share. The widgets
 * are children of the host, so they are placed in its coordinates and die with it. refresh()
 * copies the controller's state and the armed state into them and then calls place(). Positions
 * depend on whether the banner is wanted, so its input is set before anything is placed.
 */
#include "screens/camera_overlay.h"

#include "app_context.h"
#include "l10n/app_localizations.h"
#include "models/camera_label.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "services/security/security_mode_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "theme/app_theme.h"
#include "widgets/cry_alert_banner.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {

// The camera's sound as a thin bar: green below the alert threshold, red above it, with a tick
// where an alert would start. The level is a linear amplitude; the bar shows its square root so
// quiet sounds are visible.
class SoundMeter final : public QWidget {
public:
    // Repaints on each level signal; with the meter as receiver the connection ends when it is
    // destroyed. A change of the threshold alone shows at the next repaint.
    SoundMeter(WebRtcController& camera, QWidget* parent) : QWidget(parent), _camera(camera) {
        setObjectName(QStringLiteral("soundMeter"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&camera, &WebRtcController::soundLevelChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double level = std::clamp(_camera.soundLevel(), 0.0, 1.0);
        const double threshold = std::clamp(_camera.alertThreshold(), 0.0, 1.0);
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 90));
        // A level of 0.25 on a meter 200 wide fills sqrt(0.25) * 200 = 100, and a threshold of
        // 0.09 puts the tick at 60. The colour compares the unscaled values, which gives the same
        // result because the root keeps their order.
        const int w = static_cast<int>(std::sqrt(level) * width());
        p.fillRect(QRect(0, 0, w, height()), level >= threshold ? AppColors::errorRed : AppColors::connectedGreen);
        const int tick = static_cast<int>(std::sqrt(threshold) * width());
        p.fillRect(QRect(tick, 0, 2, height()), QColor(255, 255, 255, 200));
    }

private:
    WebRtcController& _camera;
};

int cornerInset(const OrvantaApp& app) { return app.platform().isMobile() ? 10 : 12; }

}  // namespace

QString cameraLabel(const AppLocalizations& l10n, const WebRtcController& camera, int index) {
    return parentCameraLabel([&l10n](int n) { return l10n.defaultCameraName(n); }, camera.displayName(), index);
}

QString waitingPlaceholder(const AppLocalizations& l10n, const WebRtcController& camera) {
    QString text = l10n.waitingForCameraPlaceholder(camera.pin().value_or(QString()));
    if (camera.noCameraYet()) text += QStringLiteral("\n") + l10n.noCameraUsesThisPin();
    return text;
}

QToolButton* makeOverlayButton(QWidget* parent, const QString& objectName, const QIcon& icon, int size,
                               const QString& tooltip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(icon);
    // Multiplied before dividing, since 11 / 20 alone is 0 in integers: a 44 button gets a 24
    // icon, a 28 one gets 15. The corner radius of half the size makes the button round.
    b->setIconSize(QSize(size * 11 / 20, size * 11 / 20));
    b->setFixedSize(size, size);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,150); border: none; border-radius: %1px; }"
                                    "QToolButton:hover { background: rgba(0,0,0,200); }")
                         .arg(size / 2));
    return b;
}

CameraOverlay::CameraOverlay(OrvantaApp& app, WebRtcController& camera, QWidget* host, bool compactBanner,
                             std::function<void()> fullscreen)
    : QObject(host), _app(app), _camera(camera), _host(host) {
    const auto& l10n = app.l10n();
    _staleNote = new QLabel(l10n.pictureStale(), host);
    _staleNote->setObjectName(QStringLiteral("staleNote"));
    _staleNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    _staleNote->setStyleSheet(QStringLiteral(
        "QLabel { color: white; background: rgba(0,0,0,160); border-radius: 8px; padding: 6px 12px; }"));
    _staleNote->hide();
    _meter = new SoundMeter(camera, host);
    if (fullscreen) {
        _fullscreen = makeOverlayButton(host, QStringLiteral("fullscreenButton"),
                                        appIcon(AppIcon::fullscreen, Qt::white), 40, l10n.fullscreen());
        connect(_fullscreen, &QToolButton::clicked, this, [fullscreen = std::move(fullscreen)] { fullscreen(); });
    }
    _banner = new CryAlertBanner(l10n, compactBanner, host);
    _banner->setObjectName(QStringLiteral("cryAlertBanner"));
    connect(_banner, &CryAlertBanner::dismissed, this, [this] { _camera.dismissSecurityAlert(); });
    // Comes last, because refresh() uses the banner, note and meter without null checks; the
    // fullscreen button alone may be missing.
    refresh();
}

// FullscreenMonitor uses the same rule to pick whose alert to show, so a change here affects both
// views. Disarming hides a banner at the next refresh even if the camera's alert is still active.
bool CameraOverlay::alertShows(OrvantaApp& app, const WebRtcController& camera) {
    // Whatever the link's state: an alert arrives over signaling, also while the picture is
    // being repaired, and the camera's end takes it away.
    return app.context().securityMode().state() == ArmState::armed && camera.securityAlertActive();
}

void CameraOverlay::refresh() {
    // Set first, since the stale note and buttonsTop() ask the banner whether it is wanted.
    _banner->setInput(alertShows(_app, _camera), _camera.securityAlertReason());
    // A picture that stopped coming: said over the frozen frame, unless the banner already says
    // the camera is offline.
    _staleNote->setVisible(_camera.pictureStale() && !_banner->wanted());
    _meter->setVisible(_camera.status() == MonitorStatus::connected);
    place();
}

// On a desktop this is 12 without a banner and 56 with it; on a phone 10 and 54.
int CameraOverlay::buttonsTop() const { return cornerInset(_app) + (_banner->wanted() ? 44 : 0); }

// Reads the button's current x, so the value fits the present host width only after place().
int CameraOverlay::buttonsLeft() const { return _fullscreen ? _fullscreen->x() : _host->width(); }

void CameraOverlay::place() {
    const int w = _host->width();
    const int h = _host->height();
    _banner->place(QPoint(0, 0), w);
    if (_fullscreen) {
        _fullscreen->move(w - _fullscreen->width() - cornerInset(_app), buttonsTop());
        _fullscreen->raise();
    }
    _staleNote->adjustSize();
    // Stays centred when the host is too narrow: a note 160 wide in a host 100 wide starts at -30
    // and overhangs both sides equally.
    _staleNote->move((w - _staleNote->width()) / 2, (h - _staleNote->height()) / 2);
    _meter->setGeometry(0, h - 4, w, 4);
    // Raised last so that it covers the other overlay widgets where they meet.
    _banner->raise();
}

}  // namespace orvanta
