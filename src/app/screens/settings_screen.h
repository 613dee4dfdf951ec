#pragma once

#include "core/lifetime.h"
#include "models/alert_sensitivity.h"
#include "models/video_quality.h"
#include "services/settings/connection_settings.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <span>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvanta {

class ConnectionTester;
class OrvantaApp;

// The user's settings (keep the screen on, security alerts, live video quality, how loud it
// must get for a sound alert), starting as the camera at login, the connection (at home or
// through a server, with a test that says what is wrong), the product's web pages and the app's
// version. Every change shows at once and is then stored; a change the store refused shows what
// is really stored.
class SettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(OrvantaApp& app, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // "0.1.0+1": the build's version and build number; empty when the build names no version.
    QString versionText() const { return _versionText; }

private:
    QAbstractButton* _addSwitchRow(QWidget* list, const QString& name, const QString& title,
                                   const QString& subtitle, bool value,
                                   std::function<void(bool)> changed);
    QButtonGroup* _addSegments(QWidget* list, const QString& name, const QString& title,
                               const QString& subtitle, const QStringList& labels,
                               std::span<const char* const> keys, int selected,
                               std::function<void(int)> changed);
    void _addConnection(QWidget* list);
    QLineEdit* _addField(QVBoxLayout* form, const QString& name, const QString& label, bool secret);
    // The server as the fields hold it.
    ServerConnection _typedServer() const;
    void _showMode(ConnectionMode mode);
    void _showResult(const QString& text, bool good);
    QCoro::Task<> _storeConnection(ConnectionSettings connection, bool sayWhenSaved);
    QCoro::Task<> _testConnection();
    void _setAutostart(bool on);
    void _addLinkRow(QWidget* list, const QString& name, const QString& title,
                     const QString& address);

    // Awaits a store write of a value already on screen; when the store refused it, the screen
    // shows the stored values again.
    QCoro::Task<> _store(QCoro::Task<> write);
    void _showStoredValues();
    void _open(const QString& address);

    OrvantaApp& _app;
    bool _keepScreenOn = true;
    bool _securityAlerts = true;
    VideoQuality _videoQuality = VideoQuality::high;
    AlertSensitivity _alertSensitivity = AlertSensitivity::medium;
    QString _versionText;
    QAbstractButton* _keepScreenOnSwitch = nullptr;
    QAbstractButton* _securityAlertsSwitch = nullptr;
    QButtonGroup* _quality = nullptr;
    QButtonGroup* _sensitivity = nullptr;
    QAbstractButton* _autostartSwitch = nullptr;
    QButtonGroup* _connectionMode = nullptr;
    QLabel* _connectionExplanation = nullptr;
    QWidget* _serverForm = nullptr;
    QLineEdit* _serverAddress = nullptr;
    QLineEdit* _token = nullptr;
    QLineEdit* _turnHost = nullptr;
    QLineEdit* _turnUser = nullptr;
    QLineEdit* _turnCredential = nullptr;
    QPushButton* _testButton = nullptr;
    QPushButton* _saveButton = nullptr;
    QLabel* _connectionResult = nullptr;
    QLabel* _secretsNote = nullptr;
    std::unique_ptr<ConnectionTester> _tester;
    Lifetime _lifetime;
};

}  // namespace orvanta
