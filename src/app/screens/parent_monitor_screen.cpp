/*
 * Builds the viewer's monitor and keeps it in step with the session's cameras. The constructor
 * creates the lasting widgets; changes of the session or security mode, selections and fullscreen
 * switches then lead to _rebuild(), which shows the fullscreen monitor or the page, and on the
 * page the empty label, grid or focus view. `_selected` is empty for the grid, while the status
 * row and bottom panel still follow one camera, the first. Recording time takes a shorter path
 * through _refreshRecordingTime(). Hanging up sets `_hangingUp`, which stops both refreshes while
 * the views release their cameras and the session ends.
 */
#include "screens/parent_monitor_screen.h"

#include "app_context.h"
#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "providers/session_provider.h"
#include "screens/camera_grid.h"
#include "screens/events_sheet.h"
#include "screens/focus_layout.h"
#include "screens/fullscreen_monitor.h"
#include "screens/pairing_screen.h"
#include "services/push/push_notification_service.h"
#include "services/security/security_mode_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "theme/app_theme.h"
#include "widgets/app_buttons.h"
#include "widgets/armed_mode_chip.h"
#include "screens/baby_light_controls.h"
#include "widgets/connection_status_chip.h"
#include "widgets/icons.h"
#include "widgets/navigation_stack.h"
#include "widgets/ptt_button.h"
#include "widgets/record_control_button.h"
#include "widgets/recording_badge.h"
#include "widgets/safe_bottom.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta {

namespace {

// The time the badges show: the longest running recording of the session's cameras.
qint64 longestRecordingMs(const std::vector<WebRtcController*>& cameras) {
    // Stays 0 when nothing records. Recordings of 12 and 40 seconds give 40000.
    qint64 elapsed = 0;
    for (auto* camera : cameras)
        if (camera->isRecording()) elapsed = std::max(elapsed, camera->recordingElapsedMs());
    return elapsed;
}

}  // namespace

ParentMonitorScreen::ParentMonitorScreen(OrvantaApp& app, QWidget* parent) : QWidget(parent), _app(app) {
    setObjectName(QStringLiteral("ParentMonitorScreen"));
    const auto& l10n = app.l10n();
    // Holds two pages, of which one shows at a time: the normal page and the fullscreen monitor.
    // _rebuild() also reads the current one to tell whether a switch is needed.
    _modes = new QStackedLayout(this);
    _modes->setContentsMargins(0, 0, 0, 0);

    _page = new QWidget(this);
    _page->setObjectName(QStringLiteral("monitorPage"));
    _page->setAutoFillBackground(true);
    QPalette pal = _page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    _page->setPalette(pal);
    auto* column = new QVBoxLayout(_page);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    // Header: title, back to the grid (focus view), record, add camera, hang up.
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel(l10n.viewerTitle(), _page);
    title->setObjectName(QStringLiteral("title"));
    makeHeading(title, 1.2);
    title->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #D0D7E2; border-radius: 10px; padding: 6px 12px; }"));
    header->addWidget(title);
    header->addStretch(1);
    _gridButton = makeIconButton(_page, QStringLiteral("gridButton"), appIcon(AppIcon::grid, AppColors::darkBlue),
                                 l10n.backToAllCameras(), QStringLiteral("header"));
    connect(_gridButton, &QToolButton::clicked, this, [this] { _select(std::nullopt); });
    header->addWidget(_gridButton);
    _record = new RecordControlButton(false, _page);
    _record->setObjectName(QStringLiteral("recordButton"));
    connect(_record, &QAbstractButton::clicked, this,
            [this] { detach(toggleRecord(), lcApp(), QStringLiteral("Recording failed")); });
    header->addWidget(_record);
    _add = makeIconButton(_page, QStringLiteral("addCameraButton"), appIcon(AppIcon::addCamera, AppColors::brandBlue),
                          l10n.addCamera(), QStringLiteral("header"));
    connect(_add, &QToolButton::clicked, this, &ParentMonitorScreen::_openAddCamera);
    header->addWidget(_add);
    _hangUpButton = makeIconButton(_page, QStringLiteral("hangUpButton"), appIcon(AppIcon::hangUp, Qt::white),
                                   QString(), QStringLiteral("hangup"));
    connect(_hangUpButton, &QToolButton::clicked, this,
            [this] { detach(_hangUp(), lcApp(), QStringLiteral("Hanging up failed")); });
    header->addWidget(_hangUpButton);
    column->addLayout(header);

    // Status row of the current camera.
    _statusRow = new QWidget(_page);
    _statusRow->setObjectName(QStringLiteral("statusRow"));
    auto* status = new QHBoxLayout(_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    _status = new ConnectionStatusChip(l10n, DeviceRole::parent, _statusRow);
    _status->setObjectName(QStringLiteral("statusChip"));
    // Its own width, cut short only when the row is narrower than the three together.
    _status->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    _status->setMinimumWidth(60);
    status->addWidget(_status);
    status->addStretch(1);
    _armed = new ArmedModeChip(l10n, _statusRow);
    _armed->setObjectName(QStringLiteral("armedChip"));
    connect(_armed, &QToolButton::clicked, this,
            [this] { detach(_toggleArmed(), lcApp(), QStringLiteral("Arming failed")); });
    status->addWidget(_armed);
    _events = makeIconButton(_statusRow, QStringLiteral("eventsButton"), appIcon(AppIcon::history, AppColors::darkBlue),
                             l10n.eventHistory(), QStringLiteral("header"));
    connect(_events, &QToolButton::clicked, this,
            [this] { detach(_openEvents(), lcApp(), QStringLiteral("Opening the events failed")); });
    status->addWidget(_events);
    column->addWidget(_statusRow);

    // Video area: black, rounded, filling the rest.
    auto* area = new QFrame(_page);
    area->setObjectName(QStringLiteral("videoArea"));
    area->setStyleSheet(QStringLiteral("QFrame#videoArea { background: black; border-radius: 14px; }"));
    // Three pages again: the empty label, the grid and the focus view. All are created here and
    // stay alive, so switching between them builds nothing anew.
    _videoArea = new QStackedLayout(area);
    _noCamera = new QLabel(l10n.noCamera(), area);
    _noCamera->setObjectName(QStringLiteral("noCamera"));
    _noCamera->setAlignment(Qt::AlignCenter);
    _noCamera->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
    _grid = new CameraGrid(app, area);
    connect(_grid, &CameraGrid::selected, this, [this](int i) { _select(i); });
    _focus = new FocusLayout(app, area);
    connect(_focus, &FocusLayout::selected, this, [this](int i) { _select(i); });
    connect(_focus, &FocusLayout::back, this, [this] { _select(std::nullopt); });
    _videoArea->addWidget(_noCamera);
    _videoArea->addWidget(_grid);
    _videoArea->addWidget(_focus);
    column->addWidget(area, 1);

    // Bottom panel of the current camera.
    _bottom = new QWidget(_page);
    _bottom->setObjectName(QStringLiteral("bottomPanel"));
    _bottomColumn = new QVBoxLayout(_bottom);
    // The page's column already leaves 12 below this panel, so that is taken off again. With a
    // safe inset of 34 the margin is 34 + 8 - 12 = 30, and the content ends 42 above the edge, the
    // inset plus 8.
    _bottomColumn->setContentsMargins(0, 0, 0, SafeBottom::safeBottom(this) + 8 - 12);
    _bottomColumn->setSpacing(4);
    _badge = new RecordingBadge(false, _bottom);
    _badge->setObjectName(QStringLiteral("recordingBadge"));
    _bottomColumn->addWidget(_badge, 0, Qt::AlignHCenter);
    _recordingPlace = new QLabel(_bottom);
    _recordingPlace->setObjectName(QStringLiteral("recordingPlace"));
    _recordingPlace->setAlignment(Qt::AlignCenter);
    _recordingPlace->setStyleSheet(QStringLiteral("QLabel { color: #607D8B; font-size: 9pt; }"));
    _bottomColumn->addWidget(_recordingPlace);
    _errorLine = new QPushButton(_bottom);
    _errorLine->setObjectName(QStringLiteral("recordingErrorLine"));
    _errorLine->setFlat(true);
    _errorLine->setCursor(Qt::PointingHandCursor);
    _errorLine->setStyleSheet(QStringLiteral("QPushButton { color: #D93025; border: none; font-size: 9pt; }"));
    connect(_errorLine, &QPushButton::clicked, this, [this] {
        // The line belongs to the camera the panel was built for, so that camera's error is
        // cleared, not those of the others. With no camera the pointer is null.
        if (_bottomCamera) _bottomCamera->clearRecordingError();
    });
    _bottomColumn->addWidget(_errorLine, 0, Qt::AlignHCenter);
    column->addWidget(_bottom);

    _fullscreenMonitor = new FullscreenMonitor(
        app, {[this] { _exitFullscreen(); }, [this] { detach(_hangUp(), lcApp(), QStringLiteral("Hanging up failed")); },
              [this] { detach(toggleRecord(), lcApp(), QStringLiteral("Recording failed")); }},
        this);
    _modes->addWidget(_page);
    _modes->addWidget(_fullscreenMonitor);

    // F11 switches fullscreen as in other desktop programs; Escape leaves it (the monitor's own key).
    auto* fullscreenKey = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullscreenKey, &QShortcut::activated, this, [this] {
        // Leaving works at any time, but entering needs a camera: without one _rebuild() would
        // keep showing the page although the window had gone fullscreen.
        if (_fullscreen)
            _exitFullscreen();
        else if (!_app.session().parentControllers().empty())
            _enterFullscreen();
    });

    connect(&app.session(), &Observable::changed, this, &ParentMonitorScreen::_rebuild);
    // Kept apart from `changed`, so a tick of the recording time updates one label and does not
    // run the whole _rebuild().
    connect(&app.session(), &SessionProvider::recordingElapsedChanged, this,
            &ParentMonitorScreen::_refreshRecordingTime);
    connect(&app.context().securityMode(), &Observable::changed, this, &ParentMonitorScreen::_rebuild);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &ParentMonitorScreen::_onApplicationStateChanged);
    // Comes after all the widgets above exist, as it fills them from the cameras the session
    // already holds; no signal announces those.
    _rebuild();
    // Once the screen shows: the household's armed state from the server.
    QTimer::singleShot(0, this, [this] { detach(_syncArmedFromServer(), lcApp(), QStringLiteral("Armed state sync failed")); });
}

ParentMonitorScreen::~ParentMonitorScreen() {
    // The window can outlive this screen, so it must not be left filling the display for the
    // screen shown next.
    if (_fullscreen) _restoreSystemUi();
}

// Judged by the size of the whole window, not of this widget.
bool ParentMonitorScreen::_tablet() const { return AppPlatform::isTablet(QSizeF(window()->size())); }

QCoro::Task<> ParentMonitorScreen::_stopOne(WebRtcController* camera) {
    // Exists so that _finalizeLocalRecordingIfNeeded() can start a stop without waiting for it.
    auto stopping = camera->setRecording(false);
    co_await guarded(_lifetime.token(), std::move(stopping));
}

bool ParentMonitorScreen::effectiveFullscreen() const {
    // Desktop and tablet follow the flag alone. On a phone the shape counts too: at 800 by 400
    // this is true even with the flag off, so _exitFullscreen() on a phone held sideways still
    // leaves the fullscreen monitor showing.
    if (!_app.platform().isMobile() || _tablet()) return _fullscreen;
    return _fullscreen || width() > height();
}

WebRtcController* ParentMonitorScreen::_current(const std::vector<WebRtcController*>& cameras) const {
    if (cameras.empty()) return nullptr;
    // No selection, or one past the end, falls back to the first camera. In the grid the status
    // row, talk button and lights therefore act on the first camera.
    if (_selected && *_selected >= 0 && *_selected < static_cast<int>(cameras.size())) return cameras[*_selected];
    return cameras.front();
}

void ParentMonitorScreen::_select(std::optional<int> index) {
    // An empty index means the grid, a number the focus view of that camera.
    _selected = index;
    _rebuild();
}

void ParentMonitorScreen::resizeEvent(QResizeEvent* event) {
    // The base class goes first. The rebuild below runs when the page on show differs from the one
    // the new shape asks for, so ordinary resizes stay cheap.
    QWidget::resizeEvent(event);
    // A phone turned on its side shows the fullscreen monitor.
    if (_app.platform().isMobile() && (_modes->currentWidget() == _fullscreenMonitor) != effectiveFullscreen()) _rebuild();
}

void ParentMonitorScreen::_refreshRecordingTime() {
    if (_hangingUp) return;
    const qint64 elapsed = longestRecordingMs(_app.session().parentControllers());
    // Only the visible badge is updated. The other one gets its time from _rebuild(), which runs
    // on each switch between the two.
    if (_modes->currentWidget() == _fullscreenMonitor)
        _fullscreenMonitor->setElapsedMs(elapsed);
    else
        _badge->setElapsedMs(elapsed);
}

void ParentMonitorScreen::_rebuild() {
    // While hanging up, the session may still report changes. Rebuilding then would hand the
    // cameras back to views that _hangUp() has just emptied.
    if (_hangingUp) return;
    ++_rebuilds;
    const auto& l10n = _app.l10n();
    const auto cameras = _app.session().parentControllers();
    const int count = static_cast<int>(cameras.size());
    // A selection past the end goes to the first camera, not to the nearest: with index 2 of three
    // selected and one camera leaving, count is 2 and the selection becomes 0. With none left it
    // is cleared.
    if (_selected && *_selected >= count) _selected = count > 0 ? std::optional<int>(0) : std::nullopt;
    WebRtcController* current = _current(cameras);

    // Points into the local `cameras`, which must stay unchanged until the place of the recording
    // is read from it further down.
    const auto firstRecording =
        std::find_if(cameras.begin(), cameras.end(), [](auto* camera) { return camera->isRecording(); });
    const bool anyRecording = firstRecording != cameras.end();
    const qint64 elapsed = longestRecordingMs(cameras);

    // Without a camera the normal page shows even when fullscreen is wanted, since it holds the
    // "no camera" label and the button to add one.
    if (effectiveFullscreen() && current) {
        _fullscreenMonitor->setCameras(cameras, anyRecording, elapsed, l10n.exitFullscreen(), _tablet());
        if (_modes->currentWidget() != _fullscreenMonitor) {
            _modes->setCurrentWidget(_fullscreenMonitor);
            // Given only on the switch, so the monitor's own keys work at once and later rebuilds
            // do not pull the focus away from something else.
            _fullscreenMonitor->setFocus();
        }
        return;
    }
    if (_modes->currentWidget() != _page) _modes->setCurrentWidget(_page);
    // The hidden fullscreen monitor lets go of cameras that left.
    if (_fullscreenMonitor->cameras() != cameras) _fullscreenMonitor->setCameras({}, false, 0, QString(), false);

    const bool canAdd = count < SessionProvider::kMaxCameras;
    _gridButton->setVisible(_selected.has_value() && current);
    _record->setVisible(current != nullptr);
    // One button stands for all the cameras: it offers to stop as soon as any of them records,
    // which matches what toggleRecord() does.
    _record->setRecording(anyRecording, anyRecording ? l10n.stopRecording() : l10n.record());
    _add->setEnabled(canAdd);

    _statusRow->setVisible(current != nullptr);
    if (current) {
        _status->setStatus(current->status(), current->icePath());
        _armed->setState(_app.context().securityMode().state());
    }

    // The grid always follows the list (its pictures keep running while the focus view shows);
    // the focus view lets go of its cameras once the list changes under it.
    auto enterFullscreen = [this] { _enterFullscreen(); };
    _grid->setCameras(cameras, canAdd, [this] { _openAddCamera(); }, enterFullscreen);
    if (current && _selected) {
        _focus->setCameras(cameras, *_selected, l10n.backToAllCameras(), enterFullscreen);
    } else if (_focus->cameras() != cameras) {
        _focus->setCameras({}, -1, QString(), nullptr);
    }
    _videoArea->setCurrentWidget(!current ? static_cast<QWidget*>(_noCamera)
                                 : _selected ? static_cast<QWidget*>(_focus)
                                             : static_cast<QWidget*>(_grid));

    _bottom->setVisible(current != nullptr);
    // Must run before the lines below that use `_talk` and `_lights`: it creates them for a new
    // camera, and they are null without one.
    _rebuildBottomPanel(current);
    if (current) {
        _badge->setVisible(anyRecording);
        _badge->setElapsedMs(elapsed);
        _recordingPlace->setVisible(anyRecording);
        if (anyRecording)
            _recordingPlace->setText((*firstRecording)->recordingSink() == RecordingSink::parentLocal
                                         ? l10n.recordingOnThisComputer()
                                         : l10n.recordingOnCameraPhone());
        const auto& error = current->recordingError();
        // A "not connected" error is out of date once the camera can be controlled again, so it is
        // hidden though the camera still holds it. Errors of other kinds stay until they are
        // cleared.
        const bool showError = error && !(error->kind == RecordingErrorKind::babyNotConnected &&
                                          current->canControlBabyStation());
        _errorLine->setVisible(showError);
        if (showError) _errorLine->setText(l10n.recordingErrorMessage(*error));
        // The button shows what the camera reports, so it also follows talking that ended without
        // a press.
        _talk->setTalking(current->pushToTalkActive());
        _lights->refresh();
    }
}

void ParentMonitorScreen::_rebuildBottomPanel(WebRtcController* current) {
    // _rebuild() runs on every change of the session. Keeping the widgets for the same camera
    // means a talk button being held is not destroyed under the finger.
    if (current == _bottomCamera) return;
    // Only the pointer to the talk button is cleared, as the button was handed to the light
    // controls when they were built. Both are tied to one camera and so are replaced together.
    delete _lights;
    _lights = nullptr;
    _talk = nullptr;
    _bottomCamera = current;
    if (!current) return;
    const bool mobile = _app.platform().isMobile();
    _talk = new PttButton(mobile, 48);
    _talk->setObjectName(QStringLiteral("talkButton"));
    _talk->setToolTip(mobile ? _app.l10n().holdToTalk() : _app.l10n().tapToTalk());
    _talk->setAccessibleName(_talk->toolTip());
    // The camera is captured, not looked up on the press, so speech goes to the one this panel was
    // built for. The connection ends when the button is deleted.
    connect(_talk, &PttButton::talkRequested, this, [current](bool on) {
        detach(current->setPushToTalk(on), lcApp(), QStringLiteral("Talking failed"));
    });
    _lights = new BabyLightControls(_app, *current, LightControlsStyle{}, _talk, nullptr, _bottom);
    _lights->setObjectName(QStringLiteral("lightControls"));
    _bottomColumn->addWidget(_lights);
}

void ParentMonitorScreen::_openAddCamera() {
    // Checked again although _rebuild() disables the header button at the limit, because the grid
    // is given a callback that leads here as well.
    if (static_cast<int>(_app.session().parentControllers().size()) >= SessionProvider::kMaxCameras) {
        _app.showSnackBar(_app.l10n().cameraLimitReached());
        return;
    }
    auto* pairing = new PairingScreen(_app, true);
    // Once the pairing screen closes, the new camera learns the household's armed state and its
    // room is registered with the server.
    connect(pairing, &QObject::destroyed, this,
            [this] { detach(_afterCameraAdded(), lcApp(), QStringLiteral("Armed state sync failed")); });
    _app.navigator().push(pairing);
}

QCoro::Task<> ParentMonitorScreen::_afterCameraAdded() {
    // The server's answer is awaited first, so the session's follow-up runs with the state that
    // came back and not the one from before.
    auto syncing = _syncArmedFromServer();
    co_await guarded(_lifetime.token(), std::move(syncing));
    _app.session().onSecurityModeChanged();
}

QCoro::Task<> ParentMonitorScreen::_openEvents() {
    auto showing = showEventsSheet(_app, this);
    co_await guarded(_lifetime.token(), std::move(showing));
}

QCoro::Task<> ParentMonitorScreen::_toggleArmed() {
    auto& security = _app.context().securityMode();
    // Only the disarmed state asks to arm; any other state asks to disarm.
    auto setting = security.setArmed(security.state() == ArmState::disarmed);
    co_await guarded(_lifetime.token(), std::move(setting));
    // The state is read anew, since the request may not have brought the wanted change. Alerts are
    // cleared whenever the result is not armed, and kept when it is.
    if (security.state() != ArmState::armed)
        for (auto* camera : _app.session().parentControllers()) camera->clearSecurityAlert();
}

QCoro::Task<> ParentMonitorScreen::_syncArmedFromServer() {
    // The session asks the server about the rooms of its cameras that have a full PIN and applies
    // the answer; no answer keeps the current state.
    auto syncing = _app.session().syncArmedFromServer();
    co_await guarded(_lifetime.token(), std::move(syncing));
}

QCoro::Task<> ParentMonitorScreen::_hangUp() {
    if (_hangingUp) co_return;
    // Set before the first await: it turns away a second press and stops _rebuild() from here on.
    // Nothing in this class sets it back, as the screen is left at the end.
    _hangingUp = true;
    auto& session = _app.session();
    for (auto* camera : session.parentControllers()) {
        // Recordings are stopped one by one while their cameras still exist; ending the session
        // comes only after the last has been waited for.
        if (!camera->isRecording()) continue;
        auto stopping = camera->setRecording(false);
        co_await guarded(_lifetime.token(), std::move(stopping));
    }
    _restoreSystemUi();
    // The pictures let go of the cameras before the session ends them.
    _grid->setCameras({}, false, nullptr, nullptr);
    _focus->setCameras({}, -1, QString(), nullptr);
    _fullscreenMonitor->setCameras({}, false, 0, QString(), false);
    // The light controls were built with a reference to their camera, so they have to be deleted
    // before the session ends it.
    _rebuildBottomPanel(nullptr);
    auto ending = session.endSession();
    co_await guarded(_lifetime.token(), std::move(ending));
    // Comes last because it leaves this screen, which may be deleted by it; no member should be
    // used after this call.
    _app.navigator().popToFirst();
}

void ParentMonitorScreen::_enterFullscreen() {
    _fullscreen = true;
    // On the desktop the window itself fills the screen.
    if (!_app.platform().isMobile()) {
        QWidget* w = window();
        // Read before showFullScreen(), which clears the maximised state. _restoreSystemUi() needs
        // it to bring a maximised window back maximised.
        _windowWasMaximized = w->isMaximized();
        if (!w->isFullScreen()) w->showFullScreen();
    }
    _rebuild();
}

void ParentMonitorScreen::_exitFullscreen() {
    // Cleared before _rebuild(), which reads it through effectiveFullscreen() to choose the page.
    _fullscreen = false;
    _restoreSystemUi();
    _rebuild();
}

void ParentMonitorScreen::_restoreSystemUi() {
    if (_app.platform().isMobile()) return;
    QWidget* w = window();
    // Does nothing when the window is not fullscreen, so it can be called from hanging up, leaving
    // fullscreen and the destructor alike. When this screen is itself the window, it is left as it
    // is.
    if (w && w != this && w->isFullScreen()) {
        if (_windowWasMaximized)
            w->showMaximized();
        else
            w->showNormal();
    }
}

void ParentMonitorScreen::_onApplicationStateChanged(Qt::ApplicationState state) {
    // The armed state may have been changed elsewhere while the app was away, so it is fetched
    // again on each return. An app that is merely inactive, such as behind another window,
    // triggers nothing here.
    if (state == Qt::ApplicationActive) {
        detach(_syncArmedFromServer(), lcApp(), QStringLiteral("Armed state sync failed"));
        return;
    }
    // A phone may stop an app in the background: a recording to this device is finished first.
    // On the desktop a hidden or minimised window keeps recording; quitting finishes the files.
    if (_app.platform().isMobile() && (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden))
        _finalizeLocalRecordingIfNeeded();
}

void ParentMonitorScreen::_finalizeLocalRecordingIfNeeded() {
    // Recordings kept on the camera's side are left running, as they do not depend on this app.
    // The stops are started without waiting, so one that is slow does not hold up the next.
    for (auto* camera : _app.session().parentControllers()) {
        if (camera->isRecording() && camera->recordingSink() == RecordingSink::parentLocal) {
            detach(_stopOne(camera), lcApp(), QStringLiteral("Finishing a recording failed"));
        }
    }
}

}  // namespace orvanta
