/*
 * Shows the cameras as panes of a grid. CameraGrid::setCameras builds new panes when the list or
 * the add permission changes and refreshes the panes on each call, which is how controller state
 * reaches the screen. A CamPane positions its children by hand in place(), run by refresh() and on
 * resizes. A tap travels from the pane's tapped() to the grid's selected() with the pane's index.
 * Tap and removal handlers are queued, because either may end with the pane deleted.
 */
#include "screens/camera_grid.h"

#include "app_context.h"
#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "providers/session_provider.h"
#include "screens/camera_overlay.h"
#include "services/session/remembered_cameras.h"
#include "services/webrtc/webrtc_controller.h"
#include "widgets/connection_status_chip.h"
#include "widgets/icons.h"
#include "widgets/monitor_video.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

namespace orvanta {

// The video is created first so that it lies beneath the siblings made after it, as Qt stacks
// children in creation order. An empty add or fullscreen function leaves out its button. The
// remove button comes later, from refresh(), since the need for it can arise while the pane is
// shown.
CamPane::CamPane(OrvantaApp& app, WebRtcController& camera, bool single, std::function<void()> add,
                 std::function<void()> fullscreen, QWidget* parent)
    : QWidget(parent), _app(app), _camera(camera), _single(single) {
    setObjectName(QStringLiteral("camPane"));
    setCursor(Qt::PointingHandCursor);
    const auto& l10n = app.l10n();
    _video =
        new MonitorVideo(camera.remoteRenderer(), false, waitingPlaceholder(l10n, camera), this);
    if (!single) _chip = new ConnectionStatusChip(l10n, DeviceRole::parent, this);
    _nameTag = new QLabel(this);
    _nameTag->setObjectName(QStringLiteral("nameTag"));
    _nameTag->setStyleSheet(QStringLiteral(
        "QLabel { color: white; background: rgba(0,0,0,140); border-radius: 6px; padding: 3px 8px; font-size: 12pt; }"));
    // Lets a tap on the name reach the pane, which then selects the camera.
    _nameTag->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (add) {
        _add = makeOverlayButton(this, QStringLiteral("paneAddButton"), appIcon(AppIcon::addCamera, Qt::white), 44,
                                 l10n.addCamera());
        connect(_add, &QToolButton::clicked, this, [add = std::move(add)] { add(); });
    }
    _overlay = new CameraOverlay(app, camera, this, !single, std::move(fullscreen));
}

bool CamPane::_removable() const {
    // The only pane stays, unless its link has no camera to show: a start that keeps failing or
    // a PIN no camera uses must not be a pane the user cannot get rid of.
    return !_single || _camera.startFailed() || _camera.noCameraYet();
}

// Makes the button at most once; after that refresh() shows or hides the one it has.
void CamPane::_ensureRemoveButton() {
    if (_remove || !_removable()) return;
    _remove = makeOverlayButton(this, QStringLiteral("paneRemoveButton"),
                                appIcon(AppIcon::close, Qt::white), 28, QString());
    // Queued: removing the camera rebuilds the grid, this pane and its button included.
    connect(
        _remove, &QToolButton::clicked, this,
        [this] {
            // Removed by the user: not watched again at the next start either.
            if (const auto pin = _camera.pin())
                detach(_app.context().rememberedCameras().forget(*pin), lcApp(),
                       QStringLiteral("Forgetting a camera failed"));
            auto removing = _app.session().removeParentCam(&_camera);
            detach(std::move(removing), lcApp(), QStringLiteral("Removing a camera failed"));
        },
        Qt::QueuedConnection);
    _remove->show();
}

void CamPane::refresh(int index) {
    const auto& l10n = _app.l10n();
    _ensureRemoveButton();
    if (_remove) _remove->setVisible(_removable());
    if (_chip) _chip->setStatus(_camera.status(), _camera.icePath());
    _nameTag->setText(cameraLabel(l10n, _camera, index));
    _video->setPlaceholder(waitingPlaceholder(l10n, _camera));
    _overlay->refresh();
    // The texts set above change the sizes of the chip and the name tag, and the banner moves the
    // buttons, so positions come last.
    place();
}

void CamPane::resizeEvent(QResizeEvent*) { place(); }

void CamPane::place() {
    const int m = 10;
    _video->setGeometry(rect());
    // The overlay goes first, because buttonsLeft() below reads the fullscreen button's actual
    // position.
    _overlay->place();
    if (_chip) {
        _chip->adjustSize();
        _chip->move(m, _overlay->buttonsTop());
    }
    _nameTag->adjustSize();
    _nameTag->move(m, height() - _nameTag->height() - m);
    if (_add) _add->move(width() - _add->width() - m, height() - _add->height() - m);
    if (_remove) {
        // Right of the fullscreen button's place, at its height.
        const bool hasFullscreen = _overlay->buttonsLeft() < width();
        // buttonsLeft() equals the pane's width when there is no fullscreen button. On a desktop
        // pane 400 wide that button starts at 400 - 40 - 12 = 348 and this one at 400 - 28 - 64 =
        // 308, ending at 336. Without a fullscreen button this one starts at 368.
        const int right = hasFullscreen ? (_app.platform().isMobile() ? 58 : 64) : 4;
        // Next to a 40-high button, a 28-high one placed 6 lower shares its centre line.
        _remove->move(width() - _remove->width() - right, _overlay->buttonsTop() + 6);
        _remove->raise();
    }
}

void CamPane::mouseReleaseEvent(QMouseEvent* event) {
    // A press that began here delivers its release here even when the pointer has left the pane;
    // the rect test drops such a release. The grid's connection is queued, so the pane still
    // exists for the base call below.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
    QWidget::mouseReleaseEvent(event);
}

CameraGrid::CameraGrid(OrvantaApp& app, QWidget* parent) : QWidget(parent), _app(app) {
    setObjectName(QStringLiteral("cameraGrid"));
    _layout = new QGridLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(4);
}

void CameraGrid::setCameras(const std::vector<WebRtcController*>& cameras, bool canAdd, std::function<void()> add,
                            std::function<void()> fullscreen) {
    // Compares pointers and their order, so a reordered list also rebuilds. When nothing changed,
    // the panes keep the callbacks they were built with and the ones passed now are dropped.
    if (cameras != _cameras || canAdd != _canAdd) {
        // The first pane's buttons and every pane's remove button depend on the list: new panes.
        for (auto* pane : _panes) delete pane;
        _panes.clear();
        _cameras = cameras;
        _canAdd = canAdd;
        const bool single = cameras.size() == 1;
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            // With three cameras and canAdd, pane 0 gets both actions, panes 1 and 2 get empty
            // functions and so no such buttons, and all three can be removed because single is
            // false.
            auto* pane = new CamPane(_app, *cameras[i], single, i == 0 && canAdd ? add : nullptr,
                                     i == 0 ? fullscreen : nullptr, this);
            // Queued: a selection may rebuild the grid, the tapped pane included.
            connect(
                pane, &CamPane::tapped, this, [this, i] { Q_EMIT selected(static_cast<int>(i)); },
                Qt::QueuedConnection);
            _panes.push_back(pane);
        }
        arrange();
    }
    for (std::size_t i = 0; i < _panes.size(); ++i) _panes[i]->refresh(static_cast<int>(i));
}

void CameraGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Of the arrangements only the pair depends on the shape: going from 800 x 600 to 500 x 700
    // moves the second pane from the right to below.
    if (_panes.size() == 2 && landscape() != _arrangedLandscape) arrange();
}

void CameraGrid::arrange() {
    for (auto* pane : _panes) _layout->removeWidget(pane);
    for (int i = 0; i < 2; ++i) {
        _layout->setRowStretch(i, 0);
        _layout->setColumnStretch(i, 0);
    }
    _arrangedLandscape = landscape();
    const auto n = _panes.size();
    if (n == 1) {
        _layout->addWidget(_panes[0], 0, 0);
    } else if (n == 2) {
        _layout->addWidget(_panes[0], 0, 0);
        if (_arrangedLandscape) {
            _layout->addWidget(_panes[1], 0, 1);
        } else {
            _layout->addWidget(_panes[1], 1, 0);
        }
    } else if (n >= 3) {
        _layout->addWidget(_panes[0], 0, 0);
        _layout->addWidget(_panes[1], 0, 1);
        if (n == 3) {
            _layout->addWidget(_panes[2], 1, 0, 1, 2);
        } else {
            _layout->addWidget(_panes[2], 1, 0);
            _layout->addWidget(_panes[3], 1, 1);
        }
    }
    // Only rows and columns that hold a pane share the space.
    const bool twoRows = n >= 3 || (n == 2 && !_arrangedLandscape);
    const bool twoColumns = n >= 3 || (n == 2 && _arrangedLandscape);
    for (int i = 0; i < 2; ++i) {
        // Stretch stays with a row or column even when its cells are empty. Two panes in portrait
        // give rows 1 and 1 but columns 1 and 0, so the unused column claims no share.
        _layout->setRowStretch(i, i == 0 || twoRows ? 1 : 0);
        _layout->setColumnStretch(i, i == 0 || twoColumns ? 1 : 0);
    }
    for (auto* pane : _panes) pane->show();
}

}  // namespace orvanta
