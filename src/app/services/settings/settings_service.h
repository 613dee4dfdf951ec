#pragma once

#include "config/build_config.h"
#include "core/observable.h"
#include "models/alert_sensitivity.h"
#include "models/video_quality.h"
#include "platform/preference_store_opener.h"
#include "services/settings/connection_settings.h"

#include <rtc/rtc_types.h>

#include <QList>

#include <qcoro/qcorotask.h>

namespace orvanta {

class PreferenceStore;
class SecretStore;

// The user's settings (live video quality, cry alerts and their sensitivity, keep the screen on) and the fixed network
// configuration. Reads before init fall back to the defaults.
class SettingsService final : public Observable {
    Q_OBJECT
public:
    SettingsService(PreferenceStoreOpener opener, BuildConfig config, QObject* parent = nullptr);
    // The window's settings: the connection the user chose applies too, its secrets in `secrets`
    // (not owned). Without a secret store only the configuration (file, environment) applies.
    SettingsService(PreferenceStoreOpener opener, BuildConfig config, SecretStore* secrets,
                    QObject* parent = nullptr);

    static inline const QString kVideoQualityKey = QStringLiteral("video_quality");
    static inline const QString kCryAlertsKey = QStringLiteral("cry_alerts_enabled");
    static inline const QString kKeepScreenOnKey = QStringLiteral("keep_screen_on");
    static inline const QString kAlertSensitivityKey = QStringLiteral("alert_sensitivity");
    static inline const QString kConnectionModeKey = QStringLiteral("connection_mode");
    static inline const QString kServerAddressKey = QStringLiteral("connection_server");
    static inline const QString kTurnHostKey = QStringLiteral("connection_turn_host");
    static inline const QString kTurnUserKey = QStringLiteral("connection_turn_user");
    // Names of the secrets in the secret store.
    static inline const QString kTokenSecret = QStringLiteral("signaling_token");
    static inline const QString kTurnCredentialSecret = QStringLiteral("turn_credential");

    QCoro::Task<> init();

    VideoQuality videoQuality() const;
    bool cryAlertsEnabled() const;
    bool keepScreenOn() const;
    AlertSensitivity alertSensitivity() const;

    QCoro::Task<> setVideoQuality(VideoQuality quality);
    QCoro::Task<> setCryAlertsEnabled(bool enabled);
    QCoro::Task<> setKeepScreenOn(bool on);
    // Like the other flags, read when needed (the detector reads it on every sample): no notice.
    QCoro::Task<> setAlertSensitivity(AlertSensitivity sensitivity);

    // The server's endpoint with its token: the configured one, or the window's server.
    QString signalingUrl() const;
    // Where a station made now signals: the configuration's server when the config file or the
    // environment names one (they win), else the window's choice (home by default). Without a
    // secret store: always the configuration's server.
    SignalingEndpoint endpoint() const;
    // The connection as the user chose it in the window (secrets included once init has run).
    ConnectionSettings connection() const;
    // The config file or the environment names the server: the window's choice does not apply.
    bool connectionSetOutside() const;
    bool usesWindowConnection() const { return _secrets != nullptr; }
    // The secrets sit in a file of the user's own because no keyring runs.
    bool secretsInFile() const;
    // Stores the choice (the secrets in the secret store) and announces connectionChanged().
    // Stations made from then on use it; running ones keep theirs. Fails when a store fails.
    QCoro::Task<> setConnection(ConnectionSettings connection);
    // A fresh list on every call: the TURN server over UDP and TCP with its user and credential,
    // the public STUN servers, and the STUN service of the TURN host. An entry whose host is not
    // configured is left out.
    QList<rtc::IceServer> iceServers() const;
    const BuildConfig& config() const { return _config; }
    // The preference store the settings live in, for the small stores that share it.
    const PreferenceStoreOpener& storeOpener() const { return _opener; }

Q_SIGNALS:
    // The connection choice changed; not a changed(), which tells the live sessions about the
    // video quality.
    void connectionChanged();

private:
    void ensureStore();

    PreferenceStoreOpener _opener;
    BuildConfig _config;
    PreferenceStore* _prefs = nullptr;
    SecretStore* _secrets = nullptr;
    QString _token;           // from the secret store
    QString _turnCredential;  // from the secret store
    bool _secretsLoaded = false;
};

}  // namespace orvanta
