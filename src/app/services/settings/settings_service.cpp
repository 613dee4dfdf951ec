#include "services/settings/settings_service.h"

#include "platform/preference_store.h"

#include <QVariantMap>

namespace orvanta {

SettingsService::SettingsService(PreferenceStoreOpener opener, BuildConfig config, QObject* parent)
    : Observable(parent), _opener(std::move(opener)), _config(std::move(config)) {}

void SettingsService::ensureStore() {
    if (!_prefs) _prefs = &_opener();
}

QCoro::Task<> SettingsService::init() {
    ensureStore();
    co_return;
}

VideoQuality SettingsService::videoQuality() const {
    if (!_prefs) return VideoQuality::high;
    return videoQualityFromName(_prefs->getString(kVideoQualityKey).value_or(QString()));
}

bool SettingsService::cryAlertsEnabled() const {
    return _prefs ? _prefs->getBool(kCryAlertsKey).value_or(true) : true;
}

bool SettingsService::keepScreenOn() const {
    return _prefs ? _prefs->getBool(kKeepScreenOnKey).value_or(true) : true;
}

AlertSensitivity SettingsService::alertSensitivity() const {
    if (!_prefs) return AlertSensitivity::medium;
    return alertSensitivityFromName(_prefs->getString(kAlertSensitivityKey).value_or(QString()));
}

QCoro::Task<> SettingsService::setVideoQuality(VideoQuality quality) {
    co_await init();
    _prefs->setString(kVideoQualityKey, videoQualityName(quality));
    notifyListeners();
}

QCoro::Task<> SettingsService::setCryAlertsEnabled(bool enabled) {
    co_await init();
    _prefs->setBool(kCryAlertsKey, enabled);
}

QCoro::Task<> SettingsService::setKeepScreenOn(bool on) {
    co_await init();
    _prefs->setBool(kKeepScreenOnKey, on);
}

QCoro::Task<> SettingsService::setAlertSensitivity(AlertSensitivity sensitivity) {
    co_await init();
    _prefs->setString(kAlertSensitivityKey, alertSensitivityName(sensitivity));
}

QVariantList SettingsService::iceServers() const {
    QVariantList list;
    if (!_config.turnHost.isEmpty()) {
        const QString base = QStringLiteral("turn:%1:3478?transport=").arg(_config.turnHost);
        list << QVariantMap{
            {QStringLiteral("urls"), QStringList{base + QStringLiteral("udp"), base + QStringLiteral("tcp")}},
            {QStringLiteral("username"), _config.turnUser},
            {QStringLiteral("credential"), _config.turnCredential},
        };
    }
    if (!_config.stunHosts.isEmpty()) {
        QStringList urls;
        for (const auto& host : _config.stunHosts) urls << QStringLiteral("stun:%1:19302").arg(host);
        list << QVariantMap{{QStringLiteral("urls"), urls}};
    }
    if (!_config.turnHost.isEmpty()) {
        list << QVariantMap{
            {QStringLiteral("urls"), QStringList{QStringLiteral("stun:%1:3478").arg(_config.turnHost)}}};
    }
    return list;
}

}  // namespace orvanta
