#pragma once

#include "core/lifetime.h"
#include "models/alert_sensitivity.h"
#include "models/video_quality.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;

namespace orvanta {

class OrvantaApp;

// The user's settings (keep the screen on, security alerts, live video quality, how loud it
// must get for a sound alert), the product's web pages and the app's version. Every change shows
// at once and is then stored; a change the store refused shows what is really stored.
class SettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(OrvantaApp& app, QWidget* parent = nullptr);

    // "0.1.0+1": the build's version and build number; empty when the build names no version.
    QString versionText() const { return _versionText; }

private:
    QAbstractButton* _addSwitchRow(QWidget* list, const QString& name, const QString& title,
                                   const QString& subtitle, bool value,
                                   std::function<void(bool)> changed);
    QButtonGroup* _addSegments(QWidget* list, const QString& name, const QString& title,
                               const QString& subtitle, const QStringList& labels,
                               const std::array<const char*, 3>& keys, int selected,
                               std::function<void(int)> changed);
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
    Lifetime _lifetime;
};

}  // namespace orvanta
