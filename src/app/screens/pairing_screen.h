#pragma once

#include "core/lifetime.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvanta {

class BusySpinner;
class HomeCameraChooser;
class OrvantaApp;
struct RememberedCamera;

// Connects a viewer to a camera by the PIN the camera shows (also to add one more camera from
// the monitor), with a one-tap rejoin of each remembered camera not watched now; in the camera role it explains the PIN
// the camera will get.
class PairingScreen final : public QWidget {
    Q_OBJECT
public:
    PairingScreen(OrvantaApp& app, bool addingCamera, QWidget* parent = nullptr);

    bool addingCamera() const { return _addingCamera; }
    bool busy() const { return _busy; }
    // The red error line's text, empty when there is none.
    QString errorMessage() const;
    // As if the user typed `pin` and pressed the button (a PIN given at start).
    void connectPin(const QString& pin);
    // Camera mode: as if the user pressed "Start camera".
    void startCamera();
    // Puts `widget` (owned from then on) in the place above the PIN field, for ways of choosing a
    // camera other than typing its PIN (cameras found on the network). Viewer only.
    void placeAbovePin(QWidget* widget);
    // At home: the list of the cameras on this network; null with a server.
    HomeCameraChooser* homeChooser() const { return _homeChooser; }

private:
    bool _cameraMode() const;
    // The remembered cameras the session does not watch now, oldest first.
    std::vector<RememberedCamera> _rejoinable() const;
    void _rebuildSavedRoom();
    // Shows which of the session's rooms no camera has answered in yet.
    void _refreshNoCamera();
    void _setBusy(bool busy);
    void _setError(const QString& text);
    void _onMainButton();
    QCoro::Task<> _connectPin(QString pin, QString name);
    QCoro::Task<> _rejoin(QString pin);
    QCoro::Task<> _forgetSavedRoom(QString pin);
    // Ends a failed link of `pin` still trying, and checks the PIN is not watched and there is
    // room for one more camera; false (the error shown) when not.
    QCoro::Task<bool> _makeRoomFor(QString pin);
    // After a camera was added: the monitor.
    void _showAdded();
    // Camera mode: starts the camera's session (a new PIN, its room joined) and shows its screen.
    QCoro::Task<> _startBaby();

    OrvantaApp& _app;
    const bool _addingCamera;
    bool _busy = false;
    QWidget* _savedRoom = nullptr;
    QVBoxLayout* _savedRoomLayout = nullptr;
    QWidget* _abovePin = nullptr;
    HomeCameraChooser* _homeChooser = nullptr;
    QLineEdit* _pin = nullptr;
    QLineEdit* _name = nullptr;
    QLabel* _error = nullptr;
    QLabel* _noCamera = nullptr;
    QPushButton* _mainButton = nullptr;
    BusySpinner* _spinner = nullptr;
    QString _mainButtonText;
    Lifetime _lifetime;
};

}  // namespace orvanta
