/*
 * Shows the cameras side by side on black with the controls laid over them. setCameras() builds
 * the widgets anew when the list or the tablet form changes, and refresh() then writes the current
 * state into them and ends in place(). Status, talk and light controls belong to the first camera,
 * while the banner shows the first camera with an alert. With an empty camera list the controls do
 * not exist, so the methods that use them check for that first.
 */
#include "screens/fullscreen_monitor.h"

#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "screens/camera_overlay.h"
#include "services/webrtc/webrtc_controller.h"
#include "widgets/app_buttons.h"
#include "screens/baby_light_controls.h"
#include "widgets/connection_status_chip.h"
#include "widgets/cry_alert_banner.h"
#include "widgets/icons.h"
#include "widgets/monitor_video.h"
#include "widgets/ptt_button.h"
#include "widgets/record_control_button.h"
#include "widgets/recording_badge.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvanta {

FullscreenMonitor::FullscreenMonitor(OrvantaApp& app, Actions actions, QWidget* parent)
    : QWidget(parent), _app(app), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("fullscreenMonitor"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // Lets the widget take the focus by click as well as by Tab, which keyPressEvent() needs to
    // receive Escape.
    setFocusPolicy(Qt::StrongFocus);
    _videoLayer = new QWidget(this);
    // Clicks on the pictures go to this widget, not to the videos.
    _videoLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    _videoRow = new QHBoxLayout(_videoLayer);
    _videoRow->setContentsMargins(0, 0, 0, 0);
    _videoRow->setSpacing(2);
}

void FullscreenMonitor::setCameras(const std::vector<WebRtcController*>& cameras, bool anyRecording,
                                   qint64 elapsedMs, const QString& exitTooltip, bool tablet) {
    if (cameras != _cameras || tablet != _tablet) {
        // Stored first, because rebuild() reads the new list. The exit tooltip is used only there,
        // so a new text alone does not reach the button.
        _cameras = cameras;
        _tablet = tablet;
        rebuild(exitTooltip);
    }
    refresh(anyRecording, elapsedMs);
}

void FullscreenMonitor::rebuild(const QString& exitTooltip) {
    for (auto* video : _videos) delete video;
    _videos.clear();
    // Deleting null is harmless, which covers the first build. The light controls lie inside _side
    // or are the same object, and the record and talk buttons were handed to them, so those three
    // are only set to null below.
    delete _chip;
    delete _exit;
    delete _hangUp;
    delete _badge;
    delete _banner;
    delete _side;
    _chip = nullptr;
    _exit = _hangUp = nullptr;
    _badge = nullptr;
    _banner = nullptr;
    // Must not keep pointing at a camera that has left the list.
    _bannerCamera = nullptr;
    _side = nullptr;
    _lights = nullptr;
    _record = nullptr;
    _talk = nullptr;
    if (_cameras.empty()) return;

    const auto& l10n = _app.l10n();
    const bool mobile = _app.platform().isMobile();
    auto& first = *_cameras.front();
    const bool single = _cameras.size() == 1;
    for (auto* camera : _cameras) {
        const QString placeholder = single ? waitingPlaceholder(l10n, *camera) : QString();
        auto* video = new MonitorVideo(camera->remoteRenderer(), false, placeholder, _videoLayer);
        _videoRow->addWidget(video, 1);
        _videos.push_back(video);
    }

    _chip = new ConnectionStatusChip(l10n, DeviceRole::parent, this);
    _chip->setObjectName(QStringLiteral("fullscreenStatus"));
    auto makeExit = [&](int size) {
        auto* b = makeOverlayButton(this, QStringLiteral("exitFullscreenButton"),
                                    appIcon(AppIcon::fullscreenExit, Qt::white), size, exitTooltip);
        // Queued, as the action may lead to a rebuild that deletes this very button while it is
        // still handling the click.
        connect(b, &QToolButton::clicked, this, [this] { _actions.exit(); }, Qt::QueuedConnection);
        return b;
    };
    auto makeHangUp = [&](int size) {
        auto* b = makeIconButton(this, QStringLiteral("fullscreenHangUpButton"), appIcon(AppIcon::hangUp, Qt::white),
                                 l10n.fullscreenHangUpTooltip(), QStringLiteral("hangup"));
        b->setFixedSize(size, size);
        connect(b, &QToolButton::clicked, this, [this] { _actions.hangUp(); }, Qt::QueuedConnection);
        return b;
    };
    _record = new RecordControlButton(true, this);
    _record->setObjectName(QStringLiteral("fullscreenRecordButton"));
    connect(_record, &QAbstractButton::clicked, this, [this] { _actions.record(); }, Qt::QueuedConnection);
    _talk = new PttButton(mobile, mobile ? 42 : 48, this);
    _talk->setObjectName(QStringLiteral("fullscreenTalkButton"));
    _talk->setToolTip(mobile ? l10n.holdToTalk() : l10n.tapToTalk());
    // Captures the controller's address. The connection lasts until a rebuild deletes the button,
    // and a change of the first camera changes the list and so causes one.
    connect(_talk, &PttButton::talkRequested, this, [camera = &first](bool on) {
        detach(camera->setPushToTalk(on), lcApp(), QStringLiteral("Talking failed"));
    });

    auto* tail = new QWidget;
    auto* tailColumn = new QVBoxLayout(tail);
    tailColumn->setContentsMargins(0, 0, 0, 0);
    tailColumn->setSpacing(mobile ? 6 : 8);
    // Adding the two buttons to this layout makes them children of the tail widget instead of the
    // monitor.
    tailColumn->addWidget(_record, 0, Qt::AlignHCenter);
    tailColumn->addWidget(_talk, 0, Qt::AlignHCenter);

    if (mobile) {
        // One dark panel: exit, hang-up, the light controls, record and talk.
        _exit = makeExit(42);
        _hangUp = makeHangUp(42);
        auto* lead = new QWidget;
        auto* leadColumn = new QVBoxLayout(lead);
        leadColumn->setContentsMargins(0, 0, 0, 0);
        leadColumn->setSpacing(6);
        leadColumn->addWidget(_exit, 0, Qt::AlignHCenter);
        leadColumn->addWidget(_hangUp, 0, Qt::AlignHCenter);
        _lights = new BabyLightControls(_app, first, LightControlsStyle{true, true, 42, 20, 6}, lead, tail);
        _side = new QWidget(this);
        _side->setObjectName(QStringLiteral("mobileFullscreenControls"));
        _side->setStyleSheet(QStringLiteral("QWidget#mobileFullscreenControls { background: rgba(0,0,0,150);"
                                            " border-radius: 16px; }"));
        auto* panel = new QVBoxLayout(_side);
        panel->setContentsMargins(8, 8, 8, 8);
        panel->addWidget(_lights);
    } else {
        _exit = makeExit(40);
        _hangUp = makeHangUp(40);
        _lights = new BabyLightControls(_app, first, LightControlsStyle{true, true, std::nullopt, 22, 8}, nullptr, tail);
        _side = _lights;
        // setParent() leaves a widget hidden, so the loop at the end has to show it.
        _side->setParent(this);
    }
    _lights->setObjectName(QStringLiteral("fullscreenLightControls"));

    _badge = new RecordingBadge(true, this);
    _badge->setObjectName(QStringLiteral("fullscreenRecordingBadge"));
    _banner = new CryAlertBanner(l10n, true, this);
    _banner->setObjectName(QStringLiteral("fullscreenAlertBanner"));
    connect(_banner, &CryAlertBanner::dismissed, this, [this] {
        // Looked up at the click, since refresh() may have chosen another camera after the build.
        if (_bannerCamera) _bannerCamera->dismissSecurityAlert();
    });
    // Children made while the monitor is on screen start hidden. The badge is left out, because
    // refresh() decides whether it shows.
    for (QWidget* w : {static_cast<QWidget*>(_chip), static_cast<QWidget*>(_exit), static_cast<QWidget*>(_hangUp),
                       _side})
        if (w) w->show();
    place();
}

void FullscreenMonitor::refresh(bool anyRecording, qint64 elapsedMs) {
    if (_cameras.empty()) return;
    auto& first = *_cameras.front();
    const auto& l10n = _app.l10n();
    _chip->setStatus(first.status(), first.icePath());
    if (_cameras.size() == 1) _videos.front()->setPlaceholder(waitingPlaceholder(l10n, first));
    _record->setRecording(anyRecording, anyRecording ? l10n.stopRecording() : l10n.record());
    _talk->setTalking(first.pushToTalkActive());
    _lights->refresh();
    _badge->setVisible(anyRecording);
    _badge->setElapsedMs(elapsedMs);
    // The first camera whose alert shows.
    _bannerCamera = nullptr;
    // With alerts on the second and third camera the second is shown; once its alert is gone, the
    // next refresh picks the third.
    for (auto* camera : _cameras) {
        if (CameraOverlay::alertShows(_app, *camera)) {
            _bannerCamera = camera;
            break;
        }
    }
    _banner->setInput(_bannerCamera != nullptr,
                      _bannerCamera ? _bannerCamera->securityAlertReason() : std::optional<AlertKind>());
    place();
}

void FullscreenMonitor::setElapsedMs(qint64 elapsedMs) {
    // No badge exists while the camera list is empty.
    if (!_badge) return;
    _badge->setElapsedMs(elapsedMs);
    // Placed by hand, not by a layout: from an hour on its text is longer.
    _badge->adjustSize();
}

QMargins FullscreenMonitor::controlInsets() const {
    if (!_app.platform().isMobile()) return {16, 12, 16, 8};
    // A window has no system bars here; the phone and tablet forms keep their minimum margins.
    const QMargins view = window()->contentsMargins();
    // The tablet form takes the larger of the two margins, the phone form below adds them: a
    // window margin of 30 on the left gives 30 here and 42 there.
    if (_tablet)
        return {std::max(view.left(), 12), std::max(view.top(), 12), std::max(view.right(), 12),
                std::max(view.bottom(), 12)};
    return {view.left() + 12, view.top(), view.right() + 12, view.bottom() + 8};
}

void FullscreenMonitor::resizeEvent(QResizeEvent*) { place(); }

void FullscreenMonitor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !_cameras.empty()) {
        // Called directly, unlike the buttons' queued calls; nothing of this object is touched
        // afterwards, since the action may remove it.
        _actions.exit();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FullscreenMonitor::place() {
    _videoLayer->setGeometry(rect());
    if (_cameras.empty()) return;
    const bool mobile = _app.platform().isMobile();
    const QMargins in = controlInsets();
    _chip->adjustSize();
    _chip->move(in.left(), in.top());
    int right = width() - in.right();
    if (!mobile) {
        // At a width of 1280 the right edge is 1264, so the 40-wide hang-up button starts at 1224
        // and the exit button at 1224 - 8 - 40 = 1176.
        _hangUp->move(right - _hangUp->width(), in.top());
        _exit->move(_hangUp->x() - 8 - _exit->width(), in.top());
        _exit->raise();
        _hangUp->raise();
    }
    const int belowBar = mobile ? 36 : 52;
    _badge->adjustSize();
    _badge->move(in.left(), belowBar);
    _badge->raise();
    const int bannerTop = mobile ? 40 : 52;
    // A visible badge 24 high moves a desktop banner from 52 to 82. The width leaves out both
    // insets and the side controls with a gap of 12, so the banner ends before them.
    _banner->place(QPoint(in.left(), bannerTop + (_badge->isVisible() ? _badge->height() + 6 : 0)),
                   width() - in.left() - in.right() - (_side ? _side->sizeHint().width() + 12 : 0));
    _banner->raise();
    if (_side) {
        QSize s = _side->sizeHint();
        const int available = height() - in.top() - in.bottom();
        // On a desktop 720 high, 720 - 12 - 8 = 700 is available: controls 300 high start at 12 +
        // 200 = 212, while taller ones than 700 are cut to it and start at 12.
        s.setHeight(std::min(s.height(), available));
        _side->resize(s);
        _side->move(right - s.width(), in.top() + (available - s.height()) / 2);
        _side->raise();
    }
    // The last widget raised lies on top, so the chip stays visible where the banner or the side
    // controls reach it.
    _chip->raise();
}

}  // namespace orvanta
