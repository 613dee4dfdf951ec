#pragma once

#include "core/lifetime.h"
#include "models/device_role.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace orvanta {

class OrvantaApp;

// The home screen: this device is the camera (the phone profile, or a computer with a video
// capture device) or a viewer.
class RoleSelectionScreen final : public QWidget {
    Q_OBJECT
public:
    explicit RoleSelectionScreen(OrvantaApp& app, QWidget* parent = nullptr);

    // Chooses the viewer role as its card does and pairs with `pin` on the pairing screen.
    QCoro::Task<> pairAsViewer(QString pin);
    // Chooses the camera role as its card does and starts the camera (its kept PIN); nothing on
    // a computer that cannot be one.
    QCoro::Task<> startAsCamera();

private:
    // A role card was tapped: ask for the role's permissions, choose the role, go to pairing.
    QCoro::Task<> _go(DeviceRole role);

    OrvantaApp& _app;
    Lifetime _lifetime;
};

}  // namespace orvanta
