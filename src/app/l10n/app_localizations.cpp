#include "l10n/app_localizations.h"

#include "core/errors.h"
#include "l10n/locale_resolution.h"

namespace orvanta {

QString AppLocalizations::connectFailureMessage(const std::exception& error) const {
    if (const auto* state = dynamic_cast<const StateError*>(&error)) {
        if (state->bareMessage() == QLatin1String("camera_already_connected"))
            return cameraAlreadyConnected();
        if (state->bareMessage() == QLatin1String("max_cameras")) return cameraLimitReached();
    }
    return connectionStartFailed(errorText(error));
}

QString AppLocalizations::recordingErrorMessage(const QString& code) const {
    if (code == QLatin1String("recording_busy")) return recordingBusy();
    if (code == QLatin1String("recording_stop_failed")) return recordingStopFailed();
    if (code == QLatin1String("baby_not_connected")) return connectToCameraFirst();
    if (code.isEmpty()) return recordingFailed();
    return recordingFailed() + QStringLiteral(": ") + code;
}

QString AppLocalizations::statusConnected(const QString& detail) const {
    const QString route = detail.trimmed();
    if (route.isEmpty() || route == QLatin1String("-")) return connected();
    return connected() + QStringLiteral(" \u00B7 ") + route;
}

QString AppLocalizations::alertLineForReason(const QString& reason) const {
    if (reason == QLatin1String("motion")) return motionDetected();
    if (reason == QLatin1String("sound")) return loudSoundDetected();
    return motionOrLoudSoundDetected();
}

QString AppLocalizations::alertBannerForReason(const QString& reason) const {
    if (reason == QLatin1String("motion")) return alertBannerMotion();
    if (reason == QLatin1String("sound")) return alertBannerSound();
    if (reason == QLatin1String("offline")) return alertBannerOffline();
    return alertBannerOther();
}

QString AppLocalizations::alertNotificationTitle(const QString& reason) const {
    if (reason == QLatin1String("offline")) return cameraOffline();
    return alertLineForReason(reason);
}

QString AppLocalizations::pinEnding(const QString& pin) {
    return pin.size() < 2 ? QStringLiteral("\u2022\u2022") : pin.right(2);
}

const AppLocalizations& lookupAppLocalizations(QStringView locale) {
    static const AppLocalizationsEn english;
    static const AppLocalizationsSk slovak;
    const QString language = canonicalLanguageCode(locale);
    if (language == QLatin1String("en")) return english;
    if (language == QLatin1String("sk")) return slovak;
    throw AppError(QStringLiteral("No texts for locale \"") + locale.toString() +
                   QStringLiteral("\": the app speaks en and sk only"));
}

}  // namespace orvanta
