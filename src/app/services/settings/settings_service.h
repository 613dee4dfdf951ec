#pragma once

#include "config/build_config.h"
#include "core/observable.h"
#include "models/alert_sensitivity.h"
#include "models/video_quality.h"
#include "platform/preference_store_opener.h"

#include <QVariantList>

#include <qcoro/qcorotask.h>

namespace orvanta {

class PreferenceStore;

// The user's settings (live video quality, cry alerts and their sensitivity, keep the screen on) and the fixed network
// configuration. Reads before init fall back to the defaults.
class SettingsService final : public Observable {
    Q_OBJECT
public:
    SettingsService(PreferenceStoreOpener opener, BuildConfig config, QObject* parent = nullptr);

    static inline const QString kVideoQualityKey = QStringLiteral("video_quality");
    static inline const QString kCryAlertsKey = QStringLiteral("cry_alerts_enabled");
    static inline const QString kKeepScreenOnKey = QStringLiteral("keep_screen_on");
    static inline const QString kAlertSensitivityKey = QStringLiteral("alert_sensitivity");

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

    QString signalingUrl() const { return _config.signalingUrl(); }
    // A fresh list on every call: the TURN server over UDP and TCP with its user and credential,
    // the public STUN servers, and the STUN service of the TURN host. An entry whose host is not
    // configured is left out.
    QVariantList iceServers() const;
    const BuildConfig& config() const { return _config; }
    // The preference store the settings live in, for the small stores that share it.
    const PreferenceStoreOpener& storeOpener() const { return _opener; }

private:
    void ensureStore();

    PreferenceStoreOpener _opener;
    BuildConfig _config;
    PreferenceStore* _prefs = nullptr;
};

}  // namespace orvanta
