/*
 * Shows one camera large, with zoom and pan, beside a column of thumbnails for the others.
 * setCameras() rebuilds the widgets when the list or the focused index changes and refreshes the
 * labels and overlay on each call. Mouse and wheel events of the large view and the thumbnails
 * come through eventFilter(), which changes the zoom or reports a chosen thumbnail. The view never
 * switches focus by itself: it emits selected() or back() and waits for the next setCameras().
 */
#include "screens/focus_layout.h"

#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "screens/camera_overlay.h"
#include "services/webrtc/webrtc_controller.h"
#include "widgets/icons.h"
#include "widgets/monitor_video.h"

#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {

// Ignores the mouse, so that a press on the tag reaches the widget under it and its event filter.
QLabel* makeNameTag(QWidget* parent, int pointSize) {
    auto* tag = new QLabel(parent);
    tag->setObjectName(QStringLiteral("nameTag"));
    tag->setAttribute(Qt::WA_TransparentForMouseEvents);
    tag->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0,0,0,140); border-radius: 6px;"
                                      " padding: 3px 8px; font-size: %1pt; }")
                           .arg(pointSize));
    return tag;
}

}  // namespace

FocusLayout::FocusLayout(OrvantaApp& app, QWidget* parent) : QWidget(parent), _app(app) {
    setObjectName(QStringLiteral("focusLayout"));
}

// The tooltip and fullscreen action are used only by a rebuild. With the same list and focus the
// new ones are dropped and the existing buttons keep theirs.
void FocusLayout::setCameras(const std::vector<WebRtcController*>& cameras, int focused, const QString& backTooltip,
                             std::function<void()> fullscreen) {
    if (cameras != _cameras || focused != _focused) {
        _cameras = cameras;
        _focused = focused;
        rebuild(backTooltip, std::move(fullscreen));
    }
    refresh();
}

void FocusLayout::rebuild(const QString& backTooltip, std::function<void()> fullscreen) {
    // Deleting the two containers takes their children along: video, back button, name tag,
    // overlay and thumbnails. refresh() and place() use `_main` as the sign that these children
    // exist, so it must be null until they are built again.
    delete _main;
    delete _column;
    _main = nullptr;
    _column = nullptr;
    _mainVideo = nullptr;
    _thumbs.clear();
    _thumbLabels.clear();
    // Leaves the view empty, for example with an index of -1, or 2 in a list of two cameras.
    if (_focused < 0 || _focused >= static_cast<int>(_cameras.size())) return;
    auto& camera = *_cameras[_focused];

    _main = new QWidget(this);
    _main->setObjectName(QStringLiteral("focusMain"));
    _main->setCursor(Qt::OpenHandCursor);
    _main->installEventFilter(this);
    _mainVideo = new MonitorVideo(camera.remoteRenderer(), false, QString(), _main);
    _back = makeOverlayButton(_main, QStringLiteral("focusBackButton"), appIcon(AppIcon::back, Qt::white), 40,
                              backTooltip);
    // Queued: going back may rebuild this view, button included.
    connect(_back, &QToolButton::clicked, this, &FocusLayout::back, Qt::QueuedConnection);
    _nameTag = makeNameTag(_main, 12);
    _overlay = new CameraOverlay(_app, camera, _main, true, std::move(fullscreen));
    _main->show();

    // With one camera there is no column, and place() gives the large view the full width.
    if (_cameras.size() > 1) {
        _column = new QWidget(this);
        _column->setObjectName(QStringLiteral("focusThumbnails"));
        auto* list = new QVBoxLayout(_column);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(6);
        for (int i = 0; i < static_cast<int>(_cameras.size()); ++i) {
            if (i == _focused) continue;
            auto* thumb = new QWidget(_column);
            thumb->setObjectName(QStringLiteral("focusThumbnail"));
            thumb->setCursor(Qt::PointingHandCursor);
            // Multiplies before dividing to keep the integer result at 16:9; a width of 160 would
            // give 90.
            thumb->setFixedSize(kThumbColumnWidth, kThumbColumnWidth * 9 / 16);
            // The place in the camera list, which differs from the place in the column: with three
            // cameras and the second focused, the thumbnails carry 0 and 2.
            thumb->setProperty("cameraIndex", i);
            thumb->installEventFilter(this);
            auto* video = new MonitorVideo(_cameras[i]->remoteRenderer(), false, QString(), thumb);
            // Lifts a minimum size that could keep the video larger than the thumbnail.
            video->setMinimumSize(0, 0);
            video->setGeometry(thumb->rect());
            auto* label = makeNameTag(thumb, 8);
            _thumbLabels.push_back(label);
            _thumbs.push_back(thumb);
            list->addWidget(thumb);
        }
        list->addStretch(1);
        _column->show();
    }
    place();
}

void FocusLayout::refresh() {
    if (!_main) return;
    const auto& l10n = _app.l10n();
    _nameTag->setText(cameraLabel(l10n, *_cameras[_focused], _focused));
    // Thumbnails have a fixed size, so their labels are positioned here and not again on each
    // resize.
    for (std::size_t t = 0; t < _thumbs.size(); ++t) {
        const int i = _thumbs[t]->property("cameraIndex").toInt();
        _thumbLabels[t]->setText(cameraLabel(l10n, *_cameras[i], i));
        _thumbLabels[t]->adjustSize();
        _thumbLabels[t]->move(3, _thumbs[t]->height() - _thumbLabels[t]->height() - 3);
    }
    _overlay->refresh();
    place();
}

void FocusLayout::resizeEvent(QResizeEvent*) { place(); }

void FocusLayout::place() {
    if (!_main) return;
    const int columnWidth = _column ? kThumbColumnWidth + 6 : 0;
    // The main view is sized first, because the overlay and the name tag are placed from its size.
    // The 6 in the column's width is the gap between the two.
    _main->setGeometry(0, 0, width() - columnWidth, height());
    if (_column) _column->setGeometry(width() - kThumbColumnWidth, 0, kThumbColumnWidth, height());
    _mainVideo->setGeometry(_main->rect());
    _overlay->place();
    // Level with the fullscreen button, and so moved down with it while the banner shows. Raised
    // after the overlay's place(), which puts the banner on top.
    _back->move(12, _overlay->buttonsTop());
    _back->raise();
    _nameTag->adjustSize();
    _nameTag->move(10, _main->height() - _nameTag->height() - 10);
    _nameTag->raise();
}

// Returning true consumes the event. Other events on the watched widgets go on to their usual
// handling.
bool FocusLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _main && _mainVideo) {
        switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            // One notch of a common wheel is 120; finer devices give fractions of a step.
            const double steps = wheel->angleDelta().y() / 120.0;
            // A purely horizontal scroll is consumed without zooming.
            if (steps == 0) return true;
            // Zoom around the pointer: the point under it stays put as far as the edges allow.
            const QPointF at(wheel->position().x() / _main->width(), wheel->position().y() / _main->height());
            const double zoom = _mainVideo->zoom();
            const QPointF centre = _mainVideo->zoomCentre();
            // `at` is the pointer as a fraction of the view, and the view shows 1 / zoom of the
            // picture. From zoom 1 and centre 0.5, a pointer at 0.75 points at 0.75. One notch to
            // 1.25 moves the centre to 0.75 - 0.25 / 1.25 = 0.55, which keeps 0.75 under the
            // pointer.
            const QPointF pointed(centre.x() + (at.x() - 0.5) / zoom, centre.y() + (at.y() - 0.5) / zoom);
            const double next = std::clamp(zoom * std::pow(1.25, steps), 1.0, MonitorVideo::kMaxZoom);
            _mainVideo->setZoom(next, QPointF(pointed.x() - (at.x() - 0.5) / next, pointed.y() - (at.y() - 0.5) / next));
            return true;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            _dragFrom = mouse->position().toPoint();
            _dragging = true;
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!_dragging) break;
            const QPoint now = mouse->position().toPoint();
            const QPoint moved = now - _dragFrom;
            // Each move is measured from the one before, not from the press.
            _dragFrom = now;
            const double zoom = _mainVideo->zoom();
            const QPointF centre = _mainVideo->zoomCentre();
            // The centre moves against the drag, so the picture follows the pointer. In a view 800
            // wide at zoom 2, a drag of 80 shifts the centre by 80 / 1600 = 0.05.
            _mainVideo->setZoom(zoom, QPointF(centre.x() - moved.x() / (_main->width() * zoom),
                                              centre.y() - moved.y() / (_main->height() * zoom)));
            return true;
        }
        case QEvent::MouseButtonRelease:
            _dragging = false;
            return true;
        case QEvent::MouseButtonDblClick:
            // Back to the whole picture. The second press of a double click arrives as this event,
            // so it starts no drag.
            _mainVideo->setZoom(1.0, QPointF(0.5, 0.5));
            return true;
        default:
            break;
        }
    }
    // Meant for the thumbnails; releases on the main view have already returned above. Letting go
    // outside the thumbnail selects nothing.
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* thumb = qobject_cast<QWidget*>(watched);
        if (thumb && mouse->button() == Qt::LeftButton && thumb->rect().contains(mouse->position().toPoint())) {
            // Selecting rebuilds the column, thumbnail included: not from inside its own event.
            const int index = thumb->property("cameraIndex").toInt();
            // The index is captured by value, as the thumbnail may be gone when this runs. With
            // `this` as context, the call is dropped if the layout is destroyed first.
            QMetaObject::invokeMethod(this, [this, index] { Q_EMIT selected(index); }, Qt::QueuedConnection);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace orvanta
