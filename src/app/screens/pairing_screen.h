#pragma once

#include "core/lifetime.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvanta {

class BusySpinner;
class OrvantaApp;

// Connects a viewer to a camera by the PIN the camera shows (also to add one more camera from
// the monitor), with a one-tap rejoin of the last room; in the camera role it explains the PIN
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

private:
    bool _cameraMode() const;
    bool _savedRoomShown() const;
    void _rebuildSavedRoom();
    // Shows which of the session's rooms no camera has answered in yet.
    void _refreshNoCamera();
    void _setBusy(bool busy);
    void _setError(const QString& text);
    void _onMainButton();
    QCoro::Task<> _connectPin(QString pin, QString name, bool fromRejoin = false);
    QCoro::Task<> _forgetSavedRoom();
    // Camera mode: starts the camera's session (a new PIN, its room joined) and shows its screen.
    QCoro::Task<> _startBaby();

    OrvantaApp& _app;
    const bool _addingCamera;
    bool _busy = false;
    QWidget* _savedRoom = nullptr;
    QVBoxLayout* _savedRoomLayout = nullptr;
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
