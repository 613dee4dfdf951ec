/*
 * Turns error objects, failure kinds and alert reasons into the texts shown to the user, and picks
 * the object that supplies them in English or Slovak. The mapping methods hold no wording of their
 * own beyond separators: they choose a case and call a text accessor, which the language class
 * implements. A connection error is first sorted by its C++ type, then by its failure kind, with
 * separate tables for home and server connections. The methods keep no state, and the two language
 * objects are created once and shared by all callers.
 */
#include "l10n/app_localizations.h"

#include "core/errors.h"
#include "l10n/locale_resolution.h"
#include "services/home/avahi_bus.h"
#include "services/home/home_camera_host.h"
#include "services/signaling/signaling_failure.h"

namespace orvanta {

// Pointer casts yield null on a mismatch, so an error falls through the tests until one fits. The
// tests need the error's dynamic type, so pass the caught exception by reference; a copy made as
// std::exception would lose it and reach the last line.
QString AppLocalizations::connectFailureMessage(const std::exception& error, bool home) const {
    if (const auto* host = dynamic_cast<const HomeHostError*>(&error))
        return homeHostFailed(host->message());
    if (const auto* state = dynamic_cast<const StateError*>(&error)) {
        // Matches the exact code. A StateError with any other message leaves this block and
        // normally ends as a general start failure with its text.
        if (state->bareMessage() == QLatin1String("camera_already_connected"))
            return cameraAlreadyConnected();
        if (state->bareMessage() == QLatin1String("max_cameras")) return cameraLimitReached();
    }
    // The server's own words help nobody once the kind is known; they stay in the log.
    if (const auto* signaling = dynamic_cast<const SignalingError*>(&error); signaling && home)
        return homeFailureMessage(signaling->kind(), signaling->host(), errorText(error));
    // Reached only when home is false. The flag changes the result: roomFull gives
    // cameraFull(host) at home, but the general start failure here.
    if (const auto* signaling = dynamic_cast<const SignalingError*>(&error))
        return signalingFailureMessage(signaling->kind(), signaling->host(), errorText(error));
    return connectionStartFailed(errorText(error));
}

QString AppLocalizations::signalingFailureMessage(SignalingFailure kind, const QString& host,
                                                  const QString& detail) const {
    switch (kind) {
        case SignalingFailure::unreachable:
            return serverUnreachable(host);
        case SignalingFailure::refused:
            return serverRefusedAccess(host);
        case SignalingFailure::notSignalingServer:
            return notASignalingServer(host);
        case SignalingFailure::tls:
            return secureConnectionFailed(host);
        case SignalingFailure::rateLimited:
            return tooManyAttempts();
        case SignalingFailure::noCamera:
            return noCameraWithPin(host);
        // A server's room holds more than one camera's viewers: its limit is no camera's.
        case SignalingFailure::roomFull:
        case SignalingFailure::other:
            break;
    }
    // The detail is used only on this path; the kinds with their own text drop it.
    return connectionStartFailed(detail);
}

QString AppLocalizations::homeFailureMessage(SignalingFailure kind, const QString& host,
                                             const QString& detail) const {
    switch (kind) {
        case SignalingFailure::unreachable:
            return homeCameraUnreachable(host);
        case SignalingFailure::noCamera:
            return noCameraWithPin(host);
        case SignalingFailure::roomFull:
            return cameraFull(host);
        case SignalingFailure::rateLimited:
            return tooManyWrongPins();
        case SignalingFailure::notSignalingServer:
        // Both kinds mean that whatever answered at this address did not behave as a camera's own
        // server, so they share one text.
        case SignalingFailure::tls:
            return notAnOrvantaCamera(host);
        case SignalingFailure::refused:
        case SignalingFailure::other:
            break;
    }
    return connectionStartFailed(detail);
}

QString AppLocalizations::discoveryProblemReason(DiscoveryProblem problem) const {
    switch (problem) {
        case DiscoveryProblem::noSystemBus:
            return noSystemBusReason();
        case DiscoveryProblem::avahiNotRunning:
            return avahiNotRunningReason();
        case DiscoveryProblem::avahiFailed:
            break;
    }
    // Outside the switch so that a value matching no enumerator still returns a text.
    return avahiFailedReason();
}

QString AppLocalizations::recordingErrorMessage(const RecordingError& error) const {
    switch (error.kind) {
        case RecordingErrorKind::busy:
            return recordingBusy();
        case RecordingErrorKind::stopFailed:
            return recordingStopFailed();
        case RecordingErrorKind::babyNotConnected:
            return connectToCameraFirst();
        case RecordingErrorKind::failed:
            break;
    }
    // Only the failed kind gets here, so a detail set with another kind is not shown. A detail of
    // "disk full" is appended after a colon and a space; an empty one leaves no dangling colon.
    if (error.detail.isEmpty()) return recordingFailed();
    return recordingFailed() + QStringLiteral(": ") + error.detail;
}

QString AppLocalizations::statusConnected(const QString& detail) const {
    // Trimming comes before both tests, so " - " counts as no route, while " relay " is shown as
    // "relay" after the dot.
    const QString route = detail.trimmed();
    if (route.isEmpty() || route == QLatin1String("-")) return connected();
    return connected() + QStringLiteral(" \u00B7 ") + route;
}

// No `default` in these switches: a new kind does not compile until it has its texts.
QString AppLocalizations::alertTitle(AlertKind reason) const {
    switch (reason) {
        case AlertKind::motion:
            return motionDetected();
        case AlertKind::sound:
            return loudSoundDetected();
        case AlertKind::offline:
            return cameraOffline();
    }
    return motionOrLoudSoundDetected();
}

QString AppLocalizations::alertLineForReason(std::optional<AlertKind> reason) const {
    return reason ? alertTitle(*reason) : motionOrLoudSoundDetected();
}

QString AppLocalizations::alertBannerForReason(std::optional<AlertKind> reason) const {
    // Must come before the switch, since dereferencing an empty optional is undefined behaviour.
    if (!reason) return alertBannerOther();
    switch (*reason) {
        case AlertKind::motion:
            return alertBannerMotion();
        case AlertKind::sound:
            return alertBannerSound();
        case AlertKind::offline:
            return alertBannerOffline();
    }
    return alertBannerOther();
}

// "123456" gives "56" and "7" gives two bullets, so a single character is not revealed; a
// two-character PIN comes back whole.
QString AppLocalizations::pinEnding(const QString& pin) {
    return pin.size() < 2 ? QStringLiteral("\u2022\u2022") : pin.right(2);
}

const AppLocalizations& lookupAppLocalizations(QStringView locale) {
    // Both objects are built on the first call, whichever language is asked for, and C++ makes
    // that initialisation thread-safe. Callers may keep the returned reference but must not delete
    // it.
    static const AppLocalizationsEn english;
    static const AppLocalizationsSk slovak;
    const QString language = canonicalLanguageCode(locale);
    if (language == QLatin1String("en")) return english;
    if (language == QLatin1String("sk")) return slovak;
    // Quotes the locale as the caller passed it, not the reduced language code, so the faulty
    // input can be traced.
    throw AppError(QStringLiteral("No texts for locale \"") + locale.toString() +
                   QStringLiteral("\": the app speaks en and sk only"));
}

}  // namespace orvanta
