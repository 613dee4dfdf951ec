#include "screens/parent_monitor_screen.h"

#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "providers/session_provider.h"
#include "screens/camera_grid.h"
#include "screens/pairing_screen.h"
#include "services/webrtc/webrtc_controller.h"
#include "theme/app_theme.h"
#include "widgets/app_buttons.h"
#include "widgets/icons.h"
#include "widgets/navigation_stack.h"
#include "widgets/safe_bottom.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvanta {

ParentMonitorScreen::ParentMonitorScreen(OrvantaApp& app, QWidget* parent) : QWidget(parent), _app(app) {
    setObjectName(QStringLiteral("ParentMonitorScreen"));
    const auto& l10n = app.l10n();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, SafeBottom::safeBottom(this) + 8);
    column->setSpacing(10);

    // Header. The record button, the status row and the bottom panel with the camera controls
    // join this column between the header and the video area.
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel(l10n.viewerTitle(), this);
    title->setObjectName(QStringLiteral("title"));
    makeHeading(title, 1.2);
    title->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #D0D7E2; border-radius: 10px; padding: 6px 12px; }"));
    header->addWidget(title);
    header->addStretch(1);
    _add = makeIconButton(this, QStringLiteral("addCameraButton"), appIcon(AppIcon::addCamera, AppColors::brandBlue),
                        l10n.addCamera(), QStringLiteral("header"));
    connect(_add, &QToolButton::clicked, this, &ParentMonitorScreen::_openAddCamera);
    header->addWidget(_add);
    _hangUpButton = makeIconButton(this, QStringLiteral("hangUpButton"), appIcon(AppIcon::hangUp, Qt::white),
                                 QString(), QStringLiteral("hangup"));
    connect(_hangUpButton, &QToolButton::clicked, this,
            [this] { detach(_hangUp(), lcApp(), QStringLiteral("Hanging up failed")); });
    header->addWidget(_hangUpButton);
    column->addLayout(header);

    // Video area: black, rounded, filling the rest.
    auto* area = new QFrame(this);
    area->setObjectName(QStringLiteral("videoArea"));
    area->setStyleSheet(QStringLiteral("QFrame#videoArea { background: black; border-radius: 14px; }"));
    _videoArea = new QStackedLayout(area);
    _noCamera = new QLabel(l10n.noCamera(), area);
    _noCamera->setObjectName(QStringLiteral("noCamera"));
    _noCamera->setAlignment(Qt::AlignCenter);
    _noCamera->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
    _grid = new CameraGrid(app, area);
    _videoArea->addWidget(_noCamera);
    _videoArea->addWidget(_grid);
    column->addWidget(area, 1);

    connect(&app.session(), &Observable::changed, this, &ParentMonitorScreen::_rebuild);
    _rebuild();
}

ParentMonitorScreen::~ParentMonitorScreen() = default;

void ParentMonitorScreen::_rebuild() {
    if (_hangingUp) return;
    const auto cameras = _app.session().parentControllers();
    const bool canAdd = static_cast<int>(cameras.size()) < SessionProvider::kMaxCameras;
    _add->setEnabled(canAdd);
    _grid->setCameras(cameras, canAdd, [this] { _openAddCamera(); });
    _videoArea->setCurrentWidget(cameras.empty() ? static_cast<QWidget*>(_noCamera) : _grid);
}

void ParentMonitorScreen::_openAddCamera() {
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
    auto& session = _app.session();
    auto syncing = session.syncArmedFromServer();
    co_await guarded(_lifetime.token(), std::move(syncing));
    session.onSecurityModeChanged();
}

QCoro::Task<> ParentMonitorScreen::_hangUp() {
    if (_hangingUp) co_return;
    _hangingUp = true;
    auto& session = _app.session();
    for (auto* camera : session.parentControllers()) {
        if (!camera->isRecording()) continue;
        auto stopping = camera->setRecording(false);
        co_await guarded(_lifetime.token(), std::move(stopping));
    }
    // The panes let go of the cameras before the session ends them.
    _grid->setCameras({}, false, nullptr);
    auto ending = session.endSession();
    co_await guarded(_lifetime.token(), std::move(ending));
    _app.navigator().popToFirst();
}

}  // namespace orvanta
