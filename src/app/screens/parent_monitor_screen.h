#pragma once

#include "core/lifetime.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class QLabel;
class QStackedLayout;
class QToolButton;

namespace orvanta {

class CameraGrid;
class OrvantaApp;
class WebRtcController;

// The viewer's main screen: a header with the title, the add-camera and hang-up buttons, and
// the live pictures of the session's cameras (up to 4). It rebuilds from the session whenever
// the session or one of its cameras changes.
class ParentMonitorScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ParentMonitorScreen(OrvantaApp& app, QWidget* parent = nullptr);
    ~ParentMonitorScreen() override;

    CameraGrid& grid() const { return *_grid; }

private:
    void _rebuild();
    void _openAddCamera();
    QCoro::Task<> _afterCameraAdded();
    QCoro::Task<> _hangUp();

    OrvantaApp& _app;
    QToolButton* _add = nullptr;
    QToolButton* _hangUpButton = nullptr;
    QStackedLayout* _videoArea = nullptr;
    QLabel* _noCamera = nullptr;
    CameraGrid* _grid = nullptr;
    bool _hangingUp = false;
    Lifetime _lifetime;
};

}  // namespace orvanta
