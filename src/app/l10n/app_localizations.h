#pragma once

#include "models/alert_kind.h"
#include "models/device_role.h"
#include "models/recording_error.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <exception>

namespace orvanta {

enum class SignalingFailure;
enum class DiscoveryProblem;

// Every user-visible text of the app, one implementation per language (English, Slovak).
// Screens ask the active instance for a text and never build a sentence themselves; where a text
// is joined from fixed and variable parts, the accessor takes the variable parts.
//
// Texts that read the same in every language (the product name, the armed-state names, the
// recording badge, the PIN placeholders) are plain members of this class, so no language can
// drift from them. Times inside texts are U.S. English in every language (us_date_format.h).
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    virtual QString localeName() const = 0;  // "en" or "sk"

    // --- Shared ---------------------------------------------------------------------------
    QString appTitle() const { return QStringLiteral("Orvanta"); }
    // "Camera 3"; n is a positive whole number.
    virtual QString defaultCameraName(int n) const = 0;
    virtual QString addCamera() const = 0;   // pairing button, pane and header tooltips
    virtual QString fullscreen() const = 0;  // full-screen button tooltips
    virtual QString exitFullscreen() const = 0;
    virtual QString cameraLimitReached() const = 0;  // pairing error and monitor snack bar

    // --- Device roles (role cards) --------------------------------------------------------
    virtual QString roleCameraLabel() const = 0;
    virtual QString roleViewerLabel() const = 0;
    virtual QString roleCameraSubtitle() const = 0;
    virtual QString roleViewerSubtitle() const = 0;
    QString roleLabel(DeviceRole role) const {
        return role == DeviceRole::baby ? roleCameraLabel() : roleViewerLabel();
    }
    QString roleSubtitle(DeviceRole role) const {
        return role == DeviceRole::baby ? roleCameraSubtitle() : roleViewerSubtitle();
    }
    // The camera card on a computer that has a video capture device, and on one that has none.
    virtual QString roleCameraSubtitleDesktop() const = 0;
    virtual QString noCameraFound() const = 0;

    // --- Role selection screen ------------------------------------------------------------
    virtual QString settings() const = 0;  // settings button tooltip and settings screen title
    virtual QString roleSelectionSubtitleMobile() const = 0;
    virtual QString roleSelectionSubtitleDesktop() const = 0;
    virtual QString permissionsRequired() const = 0;

    // --- Pairing screen -------------------------------------------------------------------
    virtual QString pairingTitleAddingCamera() const = 0;
    virtual QString startCamera() const = 0;  // title and main button in camera mode
    virtual QString pairingTitleConnect() const = 0;
    virtual QString pairingIntroCamera() const = 0;
    virtual QString pairingIntroViewer() const = 0;
    virtual QString pairingNoteCamera() const = 0;
    QString pinFieldHint() const { return QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022"); }
    virtual QString cameraNameLabel() const = 0;
    virtual QString cameraNameHint() const = 0;
    // First line of the saved-room button: "Rejoin " + the room's title.
    virtual QString rejoinRoom(const QString& roomTitle) const = 0;
    // Second line: the last two digits of the PIN ("••" for a shorter PIN) and the saving time.
    virtual QString savedRoomDetail(const QString& pin, const QDateTime& savedAt) const = 0;
    virtual QString forgetSavedRoom() const = 0;
    virtual QString orEnterNewPin() const = 0;
    virtual QString connectButton() const = 0;
    virtual QString pinMustBe6Digits() const = 0;
    virtual QString cameraAlreadyConnected() const = 0;
    virtual QString rejoinFailed() const = 0;
    // A remembered camera at home refused its PIN (it was given a new one) and is forgotten.
    virtual QString rememberedPinRefused(const QString& name) const = 0;
    // The fixed part ends with a line break, then the error's own text.
    virtual QString connectionStartFailed(const QString& errorText) const = 0;
    // A failed connection attempt: the session's refusals ("camera_already_connected",
    // "max_cameras") by their own texts, anything else as a start failure with its text.
    // `home`: the camera was sought on the home network (its own server), not on a server.
    QString connectFailureMessage(const std::exception& error, bool home = false) const;
    // A failure of the signaling server named `host` ("signal.example.net:8787") in words by its
    // kind; a kind nobody can name gives the start failure with `detail`.
    QString signalingFailureMessage(SignalingFailure kind, const QString& host, const QString& detail) const;
    // What went wrong with the signaling server named `host`.
    virtual QString serverUnreachable(const QString& host) const = 0;
    virtual QString serverRefusedAccess(const QString& host) const = 0;
    virtual QString notASignalingServer(const QString& host) const = 0;
    virtual QString secureConnectionFailed(const QString& host) const = 0;
    virtual QString tooManyAttempts() const = 0;

    // --- Home network (cameras that are their own meeting point) ----------------------------
    // A failure of the camera at `host` ("192.168.1.20:41234") in words by its kind.
    QString homeFailureMessage(SignalingFailure kind, const QString& host, const QString& detail) const;
    virtual QString homeCameraUnreachable(const QString& host) const = 0;
    virtual QString noCameraWithPin(const QString& host) const = 0;  // error "no_camera"
    virtual QString cameraFull(const QString& host) const = 0;       // error "room_full"
    virtual QString tooManyWrongPins() const = 0;                    // error "rate_limited"
    virtual QString notAnOrvantaCamera(const QString& host) const = 0;
    // This computer cannot serve its camera to the home network; the detail line follows.
    virtual QString homeHostFailed(const QString& detail) const = 0;
    // Why cameras cannot be announced or found, as the end of a sentence.
    QString discoveryProblemReason(DiscoveryProblem problem) const;
    virtual QString noSystemBusReason() const = 0;
    virtual QString avahiNotRunningReason() const = 0;
    virtual QString avahiFailedReason() const = 0;
    // The pairing screen's list of the cameras announced on this network.
    virtual QString camerasOnThisNetwork() const = 0;
    virtual QString lookingForCameras() const = 0;
    virtual QString noCamerasFoundYet() const = 0;
    virtual QString camerasNotFindable(const QString& reason) const = 0;
    virtual QString typeAnAddress() const = 0;
    QString cameraAddressHint() const { return QStringLiteral("192.168.1.20:41234"); }
    virtual QString cameraAddressInvalid() const = 0;
    virtual QString chooseACamera() const = 0;
    // The camera's screen: how viewers on this network reach it.
    virtual QString cameraAnnouncedAs(const QString& name, const QString& address) const = 0;
    virtual QString cameraNotFindable(const QString& reason, const QString& address) const = 0;

    // --- Viewer monitor screen ------------------------------------------------------------
    virtual QString viewerTitle() const = 0;
    virtual QString backToAllCameras() const = 0;
    virtual QString record() const = 0;
    virtual QString stopRecording() const = 0;
    virtual QString eventHistory() const = 0;
    virtual QString noCamera() const = 0;
    virtual QString recordingOnThisComputer() const = 0;
    virtual QString recordingOnCameraPhone() const = 0;
    virtual QString holdToTalk() const = 0;
    virtual QString tapToTalk() const = 0;
    // RecordingErrorKind::babyNotConnected; also the snack bar when no camera can record.
    virtual QString connectToCameraFirst() const = 0;
    virtual QString recordingBusy() const = 0;  // RecordingErrorKind::busy
    // RecordingErrorKind::stopFailed: the camera did not get the request and records on.
    virtual QString recordingStopFailed() const = 0;
    virtual QString recordingFailed() const = 0;
    // "Saved on this computer:" and a line break, then the file's path.
    virtual QString savedOnThisComputer(const QString& path) const = 0;
    virtual QString showInFolder() const = 0;
    // The text for a recording error: a kind with a code by its text, a failure's words after
    // "Recording failed: ", a failure without words as "Recording failed".
    QString recordingErrorMessage(const RecordingError& error) const;

    // --- Viewer monitor widgets -----------------------------------------------------------
    // A viewer's pane until the picture comes: "PIN " + pin + " · waiting for camera…"; the PIN
    // may be empty.
    virtual QString waitingForCameraPlaceholder(const QString& pin) const = 0;
    // Under the placeholder once no camera has answered in the PIN's room for a while.
    virtual QString noCameraUsesThisPin() const = 0;
    // The same on the pairing screen, naming the PIN.
    virtual QString noCameraUsesPin(const QString& pin) const = 0;
    virtual QString fullscreenHangUpTooltip() const = 0;
    virtual QString statusIdle() const = 0;
    // Waiting for the other side: a camera waits for a viewer, a viewer for its camera.
    virtual QString statusWaitingPeer() const = 0;
    virtual QString statusWaitingForCamera() const = 0;
    virtual QString statusNegotiating() const = 0;
    virtual QString connected() const = 0;  // status and event title
    virtual QString statusReconnecting() const = 0;
    virtual QString statusError() const = 0;
    // The connected status with its route: the detail, trimmed, after " · ", unless it is empty
    // or "-".
    QString statusConnected(const QString& detail) const;
    QString armedStateDisarmed() const { return QStringLiteral("Disarmed"); }
    QString armedStateArming() const { return QStringLiteral("Arming..."); }
    QString armedStateArmed() const { return QStringLiteral("Armed"); }
    virtual QString armedChipTooltipDisarmed() const = 0;
    virtual QString armedChipTooltipArmed() const = 0;  // arming or armed
    QString recordingBadge(const QString& elapsed) const {
        return QStringLiteral("REC ") + elapsed;
    }
    virtual QString switchCamera() const = 0;
    virtual QString flashlight() const = 0;
    virtual QString cameraScreen()
        const = 0;  // light chip, mode sheet title, camera screen tooltip
    virtual QString torchAutoOffNote() const = 0;

    // --- Monitor sheets -------------------------------------------------------------------
    virtual QString screenModeExplanation() const = 0;
    virtual QString showCamera() const = 0;  // mode `normal`; the overlay's button
    virtual QString darkScreen() const = 0;
    virtual QString nightLight() const = 0;  // mode `nightLight`; the overlay's label
    virtual QString recordingQualityTitle() const = 0;
    virtual QString recordingQualityExplanationMobile() const = 0;
    virtual QString recordingQualityExplanationDesktop() const = 0;
    virtual QString recordingQualityLow() const = 0;
    virtual QString recordingQualityMedium() const = 0;
    virtual QString recordingQualityHigh() const = 0;
    virtual QString recordingSinkTitle() const = 0;
    virtual QString recordingSinkNote() const = 0;
    virtual QString recordingSinkCameraTitle() const = 0;
    virtual QString recordingSinkCameraSubtitle() const = 0;
    virtual QString recordingSinkThisComputerTitle() const = 0;
    virtual QString recordingSinkThisComputerSubtitle() const = 0;
    virtual QString recordingCamerasTitle() const = 0;
    virtual QString recordingCamerasExplanation() const = 0;
    virtual QString selectAtLeastOneCamera() const = 0;
    virtual QString startRecording() const = 0;

    // --- Camera screen --------------------------------------------------------------------
    virtual QString cameraTitle() const = 0;
    QString pinUnknown() const { return QStringLiteral("------"); }  // before the PIN is known
    // "Viewers: " followed by the number.
    virtual QString viewerCount(int count) const = 0;
    virtual QString startingCamera() const = 0;
    virtual QString pinForViewers() const = 0;
    virtual QString pinCopied() const = 0;
    virtual QString monitoringSoundAndMotion() const = 0;
    virtual QString motionDetected() const = 0;     // alert line and event title
    virtual QString loudSoundDetected() const = 0;  // alert line and event title
    virtual QString motionOrLoudSoundDetected() const = 0;
    // An alert's title: the event sheet's row, the desktop notification, and the camera's alert
    // line.
    QString alertTitle(AlertKind reason) const;
    // The camera's alert line while an alert shows: its title, or the combined one without a
    // reason.
    QString alertLineForReason(std::optional<AlertKind> reason) const;
    // A new PIN for the camera, asked for on its screen and confirmed first: every viewer pairs
    // again.
    virtual QString newPin() const = 0;
    virtual QString newPinQuestion() const = 0;
    virtual QString newPinExplanation() const = 0;

    // --- Settings screen ------------------------------------------------------------------
    virtual QString monitoringSection() const = 0;
    virtual QString keepScreenOn() const = 0;
    virtual QString keepScreenOnSubtitle() const = 0;
    virtual QString securityAlerts() const = 0;
    virtual QString securityAlertsSubtitle() const = 0;
    virtual QString videoQuality() const = 0;
    virtual QString videoQualitySubtitle() const = 0;
    virtual QString videoQualityLow() const = 0;
    virtual QString videoQualityMedium() const = 0;
    virtual QString videoQualityHigh() const = 0;
    virtual QString aboutSection() const = 0;
    virtual QString privacyPolicy() const = 0;
    virtual QString termsOfUse() const = 0;
    virtual QString support() const = 0;
    // "Version " + the version text.
    virtual QString version(const QString& versionText) const = 0;
    virtual QString couldNotOpenLink() const = 0;
    // How loud it must get for a sound alert, and the three choices.
    virtual QString alertSensitivity() const = 0;
    virtual QString alertSensitivitySubtitle() const = 0;
    virtual QString alertSensitivityLow() const = 0;
    virtual QString alertSensitivityMedium() const = 0;
    virtual QString alertSensitivityHigh() const = 0;
    // Starting the window as this computer's camera at every login.
    virtual QString startAsCameraAtLogin() const = 0;
    virtual QString startAsCameraAtLoginSubtitle() const = 0;
    // How stations meet: at home without a server, or through a signaling server.
    virtual QString connectionSection() const = 0;
    virtual QString connectionHome() const = 0;
    virtual QString connectionHomeSubtitle() const = 0;
    virtual QString connectionServer() const = 0;
    virtual QString connectionServerSubtitle() const = 0;
    virtual QString serverAddress() const = 0;
    virtual QString serverAddressHint() const = 0;
    virtual QString accessToken() const = 0;
    virtual QString turnServerOptional() const = 0;
    virtual QString turnUser() const = 0;
    virtual QString turnCredential() const = 0;
    virtual QString testConnection() const = 0;
    virtual QString saveConnection() const = 0;
    virtual QString connectionSaved() const = 0;
    virtual QString connectionSetOutside() const = 0;
    virtual QString secretsInFile() const = 0;
    virtual QString testingConnection() const = 0;
    virtual QString connectionWorks() const = 0;
    virtual QString enterServerAddress() const = 0;

    // --- Events sheet and alert banner ----------------------------------------------------
    // Event titles not listed here: `connected`, `motion` and `sound` use connected(),
    // motionDetected() and loudSoundDetected(); `armed` and `disarmed` the armed-state names.
    virtual QString eventsTitle() const = 0;
    virtual QString clearEvents() const = 0;
    virtual QString noEventsYet() const = 0;
    virtual QString disconnected() const = 0;
    virtual QString armingStarted() const = 0;
    virtual QString alertBannerMotion() const = 0;
    virtual QString alertBannerSound() const = 0;
    virtual QString alertBannerOther() const = 0;
    // A camera an armed viewer has lost (no link or no picture for a while): event title,
    // alert line and notification title, and its banner.
    virtual QString cameraOffline() const = 0;
    virtual QString alertBannerOffline() const = 0;
    // The banner's text by reason; the combined one without a reason.
    QString alertBannerForReason(std::optional<AlertKind> reason) const;

    // --- Media failures -------------------------------------------------------------------
    // Over a viewer's picture while the link is connected but no frame arrives.
    virtual QString pictureStale() const = 0;
    // On the camera while its capture device is lost and being tried again.
    virtual QString cameraLostRetrying() const = 0;

protected:
    // The last two characters of a PIN, or "••" when it is shorter than 2.
    static QString pinEnding(const QString& pin);
};

// The texts for a locale name ("en", "sk-AT", "sk_AT"), chosen by its canonical language code.
// Any other language is a programming error (the delegate filters it) and throws an AppError
// that names the locale. The instances live for the whole process.
const AppLocalizations& lookupAppLocalizations(QStringView locale);

}  // namespace orvanta

// Callers that pick a language directly get both implementations with this one header.
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_sk.h"
