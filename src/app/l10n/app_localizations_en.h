/*
 * Supplies the English wording shown to the user, one method per text, behind the interface that
 * AppLocalizations declares. Fixed texts come straight from a literal, while texts with a changing
 * part take it as a parameter and either fill a numbered marker through arg() or join it with +.
 * The class adds no data of its own, so the inline methods can be called in any order and no call
 * affects a later one. Several texts repeat the same limit or quote a label that another method
 * returns, so a change of wording may have to be carried across.
 */
#pragma once

#include "l10n/app_localizations.h"

namespace orvanta {

// English texts. Typographic characters are written as escapes so that they cannot be mistaken
// for their plain look-alikes: \u2019 ’, \u2026 …, \u00B7 ·, \u2014 —, \u2011 non-breaking hyphen.
class AppLocalizationsEn final : public AppLocalizations {
public:
    // A language code, not a text for the user, so it stays as it is when wording changes. The
    // override marks here and below make the compiler reject a method whose name, parameters or
    // const no longer match the base class, so a signature has to change in the base and in each
    // language class together.
    QString localeName() const override { return QStringLiteral("en"); }

    // Shared
    QString defaultCameraName(int n) const override { return QStringLiteral("Camera %1").arg(n); }
    QString addCamera() const override { return QStringLiteral("Add camera"); }
    QString fullscreen() const override { return QStringLiteral("Fullscreen"); }
    QString exitFullscreen() const override { return QStringLiteral("Exit fullscreen"); }
    // The 4 is part of the sentence and not a value passed in. The same camera limit is written
    // out in roleViewerSubtitle and pairingIntroViewer, so the three texts have to change
    // together. The 4 in cameraFull is a separate limit: it counts the viewers of one camera.
    QString cameraLimitReached() const override {
        return QStringLiteral("You already have 4 cameras. Remove one to add another.");
    }

    // Device roles
    QString roleCameraLabel() const override { return QStringLiteral("Camera"); }
    QString roleViewerLabel() const override { return QStringLiteral("Viewer"); }
    QString roleCameraSubtitle() const override {
        return QStringLiteral("This device\u2019s camera and microphone");
    }
    QString roleViewerSubtitle() const override {
        return QStringLiteral("Watch up to 4 cameras, talk back, record locally");
    }
    QString roleCameraSubtitleDesktop() const override {
        return QStringLiteral("This computer\u2019s camera and microphone");
    }
    QString noCameraFound() const override {
        return QStringLiteral("No camera found on this computer");
    }

    // Role selection screen
    QString settings() const override { return QStringLiteral("Settings"); }
    QString roleSelectionSubtitleMobile() const override {
        return QStringLiteral("Choose how you\u2019ll use Orvanta");
    }
    QString roleSelectionSubtitleDesktop() const override {
        // The compiler joins the quoted pieces into one literal and adds nothing between them, so
        // the space that closes the first piece is what separates "computers:" from "enter". When
        // a long text is wrapped anew, keep exactly one space at each break.
        return QStringLiteral(
            "Use this computer as a camera, or watch cameras that run Orvanta on other computers: "
            "enter the PIN a camera shows.");
    }
    QString permissionsRequired() const override {
        return QStringLiteral("Camera / microphone access is required.");
    }

    // Pairing screen
    QString pairingTitleAddingCamera() const override {
        return QStringLiteral("Add another camera");
    }
    QString startCamera() const override { return QStringLiteral("Start camera"); }
    QString pairingTitleConnect() const override { return QStringLiteral("Connect with PIN"); }
    // The PIN length is written out here, in pairingIntroViewer and in pinMustBe6Digits. None of
    // them receives it as a parameter, so another length means editing the three texts by hand.
    QString pairingIntroCamera() const override {
        return QStringLiteral(
            "This device stays as the camera. After you start, you\u2019ll get a 6-digit PIN. "
            "Viewers enter that PIN to watch.");
    }
    QString pairingIntroViewer() const override {
        return QStringLiteral(
            "Type the 6-digit PIN shown on the camera. You can add up to 4 cameras.");
    }
    QString pairingNoteCamera() const override {
        return QStringLiteral(
            "The PIN will appear on the next screen. Share it with whoever should watch.");
    }
    QString cameraNameLabel() const override { return QStringLiteral("Camera name (optional)"); }
    QString cameraNameHint() const override { return QStringLiteral("Front door / garage"); }
    // Joined with + and not through a marker, so the title is copied character for character: a
    // room called "Attic %1" gives "Rejoin Attic %1". The space at the end of the literal
    // separates the two parts, and an empty title leaves it hanging at the end.
    QString rejoinRoom(const QString& roomTitle) const override {
        return QStringLiteral("Rejoin ") + roomTitle;
    }
    // The one method here without an inline body, so a program that creates this class has to link
    // its definition. GCC and Clang also emit the virtual table of a class where its first
    // non-inline virtual method is defined, which is this one. If the definition is left out of
    // the build, the linker may therefore complain about the vtable of the class as well as about
    // this name.
    QString savedRoomDetail(const QString& pin, const QDateTime& savedAt) const override;
    QString forgetSavedRoom() const override { return QStringLiteral("Forget saved room"); }
    QString orEnterNewPin() const override { return QStringLiteral("Or enter a new PIN"); }
    QString connectButton() const override { return QStringLiteral("Connect"); }
    QString pinMustBe6Digits() const override { return QStringLiteral("PIN must be 6 digits."); }
    QString cameraAlreadyConnected() const override {
        return QStringLiteral("This camera is already connected. Enter a different PIN.");
    }
    QString rememberedPinRefused(const QString& name) const override {
        return QStringLiteral("\u201C") + name + QStringLiteral("\u201D has a new PIN. Type it to watch again.");
    }
    QString rejoinFailed() const override {
        return QStringLiteral("Could not rejoin - camera may be offline. Enter a new PIN.");
    }
    // The advice comes first and the error text follows on its own line, exactly as it was passed
    // in. With an empty errorText the result still ends in a line break. homeHostFailed and
    // savedOnThisComputer are put together the same way.
    QString connectionStartFailed(const QString& errorText) const override {
        return QStringLiteral("Couldn\u2019t start the connection. Try again.\n") + errorText;
    }
    // arg() replaces %1 with the host. As it is called once on this text, the inserted host is not
    // searched for markers again, so a percent sign in it, as in an IPv6 address with a zone, is
    // kept. The call has to stay outside the parentheses of QStringLiteral, which accept a literal
    // and not an expression.
    QString serverUnreachable(const QString& host) const override {
        return QStringLiteral(
                   "Can\u2019t reach the server %1. Check that it is running and that "
                   "this computer can reach it.")
            .arg(host);
    }
    // Differs from serverUnreachable in that the server did answer, so the advice points to the
    // token and not to the network. "Settings" and "access token" repeat the labels from
    // settings() and accessToken() to lead the user to the right field. The next two texts do the
    // same with serverAddress(), so a renamed label has to be followed here.
    QString serverRefusedAccess(const QString& host) const override {
        return QStringLiteral("The server %1 refused access. Check the access token in Settings.")
            .arg(host);
    }
    QString notASignalingServer(const QString& host) const override {
        return QStringLiteral(
                   "%1 is not an Orvanta signaling server. Check the server address in Settings.")
            .arg(host);
    }
    QString secureConnectionFailed(const QString& host) const override {
        return QStringLiteral(
                   "The secure connection to %1 failed: its certificate is not trusted, "
                   "or it does not use HTTPS. Check the server address in Settings.")
            .arg(host);
    }
    QString tooManyAttempts() const override {
        return QStringLiteral("Too many attempts from this network. Wait a minute and try again.");
    }

    // Home network
    QString homeCameraUnreachable(const QString& host) const override {
        return QStringLiteral(
                   "Can\u2019t reach the camera at %1. Check that it is on and on the same "
                   "network as this computer.")
            .arg(host);
    }
    // Three outcomes at one address need three texts: homeCameraUnreachable says that nothing
    // could be reached, this one that the PIN did not match, and notAnOrvantaCamera that the
    // address belongs to something else. Mixing them up would send the user to check power and
    // network when the digits are wrong, or the other way round.
    QString noCameraWithPin(const QString& host) const override {
        return QStringLiteral("No camera at %1 uses this PIN. Check the PIN shown on the camera.")
            .arg(host);
    }
    QString cameraFull(const QString& host) const override {
        return QStringLiteral(
                   "The camera at %1 already has 4 viewers. Close one of them and try again.")
            .arg(host);
    }
    QString tooManyWrongPins() const override {
        return QStringLiteral(
            "Too many wrong PINs from this computer. Wait a minute and try again.");
    }
    QString notAnOrvantaCamera(const QString& host) const override {
        return QStringLiteral("%1 is not an Orvanta camera. Check the address.").arg(host);
    }
    QString homeHostFailed(const QString& detail) const override {
        return QStringLiteral("This computer can\u2019t offer its camera on the home network.\n") +
               detail;
    }
    // This text and the next two are clauses, with a small first letter and no full stop, which
    // lets them fill the %1 of camerasNotFindable and cameraNotFindable. avahiFailedReason, for
    // example, gives "Cameras can’t be found automatically: the Avahi service reported an error.
    // Type the camera’s address instead." A capital letter or a full stop added here would end up
    // in the middle of that message.
    QString noSystemBusReason() const override {
        return QStringLiteral("the system message bus (D-Bus) is not running");
    }
    QString avahiNotRunningReason() const override {
        return QStringLiteral("the Avahi service is not running on this computer");
    }
    QString avahiFailedReason() const override {
        return QStringLiteral("the Avahi service reported an error");
    }
    QString camerasOnThisNetwork() const override {
        return QStringLiteral("Cameras on this network");
    }
    QString lookingForCameras() const override {
        return QStringLiteral("Looking for cameras\u2026");
    }
    QString noCamerasFoundYet() const override {
        return QStringLiteral(
            "No camera found yet. Start the camera on the other computer, or type its address.");
    }
    QString camerasNotFindable(const QString& reason) const override {
        return QStringLiteral("Cameras can\u2019t be found automatically: %1. Type the "
                              "camera\u2019s address instead.")
            .arg(reason);
    }
    QString typeAnAddress() const override { return QStringLiteral("Type an address"); }
    QString cameraAddressInvalid() const override {
        return QStringLiteral(
            "Type the camera\u2019s address as address:port, for example 192.168.1.20:41234.");
    }
    QString chooseACamera() const override {
        return QStringLiteral("Choose a camera from the list, or type its address.");
    }
    // Both values go into one arg() call, which fills %1 and %2 in a single pass. Chained calls
    // would scan the inserted name again: a camera named "Door %2" would then get the address
    // written into its name. As the markers are numbered, a translation can place them in another
    // order without touching the parameters.
    QString cameraAnnouncedAs(const QString& name, const QString& address) const override {
        return QStringLiteral("Viewers on this network find this camera as \u201C%1\u201D "
                              "(address %2).")
            .arg(name, address);
    }
    QString cameraNotFindable(const QString& reason, const QString& address) const override {
        return QStringLiteral(
                   "Viewers can\u2019t find this camera automatically: %1. They can type its "
                   "address: %2")
            .arg(reason, address);
    }

    // Viewer monitor screen
    QString viewerTitle() const override { return QStringLiteral("Viewer"); }
    QString backToAllCameras() const override { return QStringLiteral("Back to all cameras"); }
    QString record() const override { return QStringLiteral("Record"); }
    QString stopRecording() const override { return QStringLiteral("Stop recording"); }
    QString eventHistory() const override { return QStringLiteral("Event history"); }
    QString noCamera() const override { return QStringLiteral("No camera"); }
    QString recordingOnThisComputer() const override {
        return QStringLiteral("Recording on this computer");
    }
    QString recordingOnCameraPhone() const override {
        return QStringLiteral("Recording on the camera");
    }
    QString holdToTalk() const override { return QStringLiteral("Hold to talk"); }
    QString tapToTalk() const override { return QStringLiteral("Tap to talk"); }
    QString connectToCameraFirst() const override {
        return QStringLiteral("Connect to the camera first");
    }
    QString recordingBusy() const override {
        return QStringLiteral("Recording is already running on another device");
    }
    QString recordingStopFailed() const override {
        return QStringLiteral("The camera did not get the stop \u2014 it is still recording. Try again.");
    }
    QString recordingFailed() const override { return QStringLiteral("Recording failed"); }
    QString savedOnThisComputer(const QString& path) const override {
        return QStringLiteral("Saved on this computer:\n") + path;
    }
    QString showInFolder() const override { return QStringLiteral("Show in folder"); }

    // Viewer monitor widgets
    QString waitingForCameraPlaceholder(const QString& pin) const override {
        // For the PIN 004217 this gives "PIN 004217 · waiting for camera…". The PIN arrives as a
        // QString and not as a number, which is what keeps its leading zeros.
        return QStringLiteral("PIN ") + pin + QStringLiteral(" \u00B7 waiting for camera\u2026");
    }
    QString noCameraUsesThisPin() const override {
        return QStringLiteral("No camera uses this PIN yet. Check the PIN on the camera.");
    }
    QString noCameraUsesPin(const QString& pin) const override {
        return QStringLiteral("No camera uses PIN ") + pin +
               QStringLiteral(" yet. Check the PIN on the camera.");
    }
    QString fullscreenHangUpTooltip() const override { return QStringLiteral("Hang up"); }
    QString statusIdle() const override { return QStringLiteral("Ready"); }
    // The peer is the viewer, so this is the status for the camera's side, and
    // statusWaitingForCamera is the one for the viewer's side. If they were swapped, each side
    // would claim to be waiting for itself.
    QString statusWaitingPeer() const override { return QStringLiteral("Waiting for viewer"); }
    QString statusWaitingForCamera() const override { return QStringLiteral("Waiting for camera"); }
    QString statusNegotiating() const override { return QStringLiteral("Connecting\u2026"); }
    QString connected() const override { return QStringLiteral("Connected"); }
    QString statusReconnecting() const override { return QStringLiteral("Reconnecting\u2026"); }
    QString statusError() const override { return QStringLiteral("Error"); }
    // The method names give the state the chip is in, while the texts explain the other state.
    // Disarmed tells what arming would bring, and armed tells what disarming would leave, a live
    // view without alerts. Keep that direction when rewording, or the tooltip describes what the
    // user already has.
    QString armedChipTooltipDisarmed() const override {
        return QStringLiteral("When Armed, motion and loud sound wake the Viewer");
    }
    QString armedChipTooltipArmed() const override {
        return QStringLiteral("Disarm - live view only, no alerts");
    }
    QString switchCamera() const override { return QStringLiteral("Switch camera"); }
    QString flashlight() const override { return QStringLiteral("Flashlight"); }
    QString cameraScreen() const override { return QStringLiteral("Camera screen"); }
    QString torchAutoOffNote() const override {
        return QStringLiteral("Turns off automatically after 1 minute");
    }

    // Monitor sheets
    QString screenModeExplanation() const override {
        return QStringLiteral(
            "Soft glow via this device\u2019s screen \u2014 best with the front camera facing the "
            "room.");
    }
    QString showCamera() const override { return QStringLiteral("Show camera"); }
    QString darkScreen() const override { return QStringLiteral("Dark screen"); }
    QString nightLight() const override { return QStringLiteral("Night light"); }
    QString recordingQualityTitle() const override { return QStringLiteral("Recording quality"); }
    QString recordingQualityExplanationMobile() const override {
        return QStringLiteral(
            "Video is saved on the camera, in its Videos folder, in 5\u2011minute clips. You can "
            "disconnect \u2014 recording keeps going until you stop it.");
    }
    QString recordingQualityExplanationDesktop() const override {
        return QStringLiteral("Choose quality, then where to save the clips.");
    }
    // The picture heights in the three quality texts, rising from 360 over 540 to 720, are written
    // by hand and configure nothing. If the real recording sizes change, the figures have to be
    // copied here.
    QString recordingQualityLow() const override {
        return QStringLiteral("Low \u2014 smaller files (~360p)");
    }
    QString recordingQualityMedium() const override {
        return QStringLiteral("Medium \u2014 balanced (~540p)");
    }
    QString recordingQualityHigh() const override {
        return QStringLiteral("High \u2014 best quality (~720p)");
    }
    QString recordingSinkTitle() const override { return QStringLiteral("Save recording to"); }
    QString recordingSinkNote() const override {
        return QStringLiteral("Only one recording can run at a time per camera.");
    }
    QString recordingSinkCameraTitle() const override { return QStringLiteral("Camera"); }
    QString recordingSinkCameraSubtitle() const override {
        return QStringLiteral(
            "Saved in the camera\u2019s Videos folder. Keeps going if you disconnect.");
    }
    QString recordingSinkThisComputerTitle() const override {
        return QStringLiteral("This computer");
    }
    QString recordingSinkThisComputerSubtitle() const override {
        return QStringLiteral(
            "You choose where to save on this computer. Keep this app open while recording.");
    }
    QString recordingCamerasTitle() const override { return QStringLiteral("Cameras to record"); }
    QString recordingCamerasExplanation() const override {
        return QStringLiteral(
            "Select every camera you want to record. Each selected camera saves clips to its own "
            "Videos folder, or to this computer if you choose local save.");
    }
    QString selectAtLeastOneCamera() const override {
        return QStringLiteral("Select at least one camera");
    }
    QString startRecording() const override { return QStringLiteral("Start recording"); }

    // Camera screen
    QString cameraTitle() const override { return QStringLiteral("Camera"); }
    QString viewerCount(int count) const override {
        return QStringLiteral("Viewers: %1").arg(count);
    }
    QString startingCamera() const override { return QStringLiteral("Starting camera\u2026"); }
    QString pinForViewers() const override { return QStringLiteral("PIN for viewers"); }
    QString pinCopied() const override { return QStringLiteral("PIN copied"); }
    QString monitoringSoundAndMotion() const override {
        return QStringLiteral("Monitoring sound & motion\u2026");
    }
    QString motionDetected() const override { return QStringLiteral("Motion detected"); }
    QString loudSoundDetected() const override { return QStringLiteral("Loud sound detected"); }
    QString motionOrLoudSoundDetected() const override {
        return QStringLiteral("Motion / loud sound detected");
    }
    QString newPin() const override { return QStringLiteral("New PIN"); }
    QString newPinQuestion() const override { return QStringLiteral("Change the PIN?"); }
    QString newPinExplanation() const override {
        return QStringLiteral("Every viewer must enter the new PIN to watch this camera again.");
    }

    // Settings screen
    QString monitoringSection() const override { return QStringLiteral("Monitoring"); }
    QString keepScreenOn() const override {
        return QStringLiteral("Keep screen on while monitoring");
    }
    QString keepScreenOnSubtitle() const override {
        return QStringLiteral("Prevents the display from sleeping during a session");
    }
    QString securityAlerts() const override { return QStringLiteral("Security alerts"); }
    QString securityAlertsSubtitle() const override {
        return QStringLiteral("When Armed, show a banner for motion and loud sound");
    }
    QString videoQuality() const override { return QStringLiteral("Video quality"); }
    // Quotes the label "Low" from videoQualityLow, so the two have to be renamed together. The
    // text has two halves because one setting means capture quality on a camera and data use on a
    // viewer.
    QString videoQualitySubtitle() const override {
        return QStringLiteral(
            "Camera: capture quality. Viewer: how much data to use (Low saves mobile data).");
    }
    QString videoQualityLow() const override { return QStringLiteral("Low"); }
    QString videoQualityMedium() const override { return QStringLiteral("Medium"); }
    QString videoQualityHigh() const override { return QStringLiteral("High"); }
    QString aboutSection() const override { return QStringLiteral("About"); }
    QString privacyPolicy() const override { return QStringLiteral("Privacy Policy"); }
    QString termsOfUse() const override { return QStringLiteral("Terms of Use"); }
    QString support() const override { return QStringLiteral("Support"); }
    QString version(const QString& versionText) const override {
        return QStringLiteral("Version ") + versionText;
    }
    QString couldNotOpenLink() const override { return QStringLiteral("Could not open link"); }

    // Events sheet and alert banner
    QString eventsTitle() const override { return QStringLiteral("Events"); }
    QString clearEvents() const override { return QStringLiteral("Clear"); }
    QString noEventsYet() const override { return QStringLiteral("No events yet"); }
    QString disconnected() const override { return QStringLiteral("Disconnected"); }
    QString armingStarted() const override { return QStringLiteral("Arming started"); }
    QString alertBannerMotion() const override {
        return QStringLiteral("Motion detected - check the camera");
    }
    QString alertBannerSound() const override {
        return QStringLiteral("Loud sound - check the camera");
    }
    QString alertBannerOther() const override {
        return QStringLiteral("Motion / loud sound - check the camera");
    }
    QString pictureStale() const override { return QStringLiteral("No picture from the camera"); }
    // Promises another attempt, which cameraOffline and alertBannerOffline do not, so it fits as
    // long as retries are still going on. pictureStale speaks of the missing picture and says
    // nothing about the state of the connection.
    QString cameraLostRetrying() const override {
        return QStringLiteral("Camera unavailable \u2014 trying again\u2026");
    }
    QString cameraOffline() const override { return QStringLiteral("Camera offline"); }
    QString alertBannerOffline() const override { return QStringLiteral("Camera offline - check that it is on and connected"); }
    QString alertSensitivity() const override { return QStringLiteral("Sound sensitivity"); }
    QString alertSensitivitySubtitle() const override { return QStringLiteral("How loud it must get before an alert"); }
    QString alertSensitivityLow() const override { return QStringLiteral("Low"); }
    QString alertSensitivityMedium() const override { return QStringLiteral("Medium"); }
    QString alertSensitivityHigh() const override { return QStringLiteral("High"); }
    QString startAsCameraAtLogin() const override {
        return QStringLiteral("Start as camera when I log in");
    }
    QString startAsCameraAtLoginSubtitle() const override {
        return QStringLiteral("Opens Orvanta as this computer\u2019s camera at every login");
    }
    QString connectionSection() const override { return QStringLiteral("Connection"); }
    QString connectionHome() const override { return QStringLiteral("Home network"); }
    QString connectionHomeSubtitle() const override {
        return QStringLiteral(
            "Cameras and viewers on this network find each other. No server, nothing leaves your "
            "home.");
    }
    QString connectionServer() const override { return QStringLiteral("Server"); }
    QString connectionServerSubtitle() const override {
        return QStringLiteral(
            "A signaling server you run or were given: its address and access token.");
    }
    QString serverAddress() const override { return QStringLiteral("Server address"); }
    // A sample that shows the scheme, host and port to type. Its domain is reserved for
    // documentation, so it cannot lead to somebody's real server. enterServerAddress contains the
    // same sample and has to change with it.
    QString serverAddressHint() const override {
        return QStringLiteral("https://signal.example.net:8787");
    }
    QString accessToken() const override { return QStringLiteral("Access token"); }
    QString turnServerOptional() const override { return QStringLiteral("TURN server (optional)"); }
    QString turnUser() const override { return QStringLiteral("TURN user"); }
    QString turnCredential() const override { return QStringLiteral("TURN credential"); }
    QString testConnection() const override { return QStringLiteral("Test connection"); }
    QString saveConnection() const override { return QStringLiteral("Save"); }
    QString connectionSaved() const override {
        return QStringLiteral("Saved. Cameras you add or start from now on use this connection.");
    }
    QString connectionSetOutside() const override {
        return QStringLiteral(
            "Set in orvanta.conf or in the environment, which take precedence over this setting.");
    }
    // States as a fact that nobody but the user can read the file, so the sentence holds as long
    // as the code that writes the file sets its permissions that way. "TURN credential" repeats
    // the label from turnCredential().
    QString secretsInFile() const override {
        return QStringLiteral(
            "No keyring is running: the token and the TURN credential are kept in a file only "
            "you can read.");
    }
    QString testingConnection() const override { return QStringLiteral("Testing\u2026"); }
    QString connectionWorks() const override {
        return QStringLiteral("The server answers and accepts the token.");
    }
    QString enterServerAddress() const override {
        return QStringLiteral(
            "Enter the server\u2019s address, e.g. https://signal.example.net:8787");
    }
};

}  // namespace orvanta
