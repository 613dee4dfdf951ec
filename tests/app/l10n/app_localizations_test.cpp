/*
 * Checks the English and Slovak texts of the app against each other and against their exact
 * wording. Texts without arguments go through one table that is called on both language objects;
 * texts built from parts, codes, failures or times have tests of their own, most of them tables of
 * an input with its two expected results. Failures are chosen by error type and kind, and a second
 * argument switches from a server's wording to that of a camera at home. The last tests cover the
 * date format, which stays US English in both languages.
 */
#include "l10n/app_localizations.h"
#include "core/errors.h"
#include "l10n/us_date_format.h"
#include "qstring_print.h"
#include "services/home/avahi_bus.h"
#include "services/home/home_camera_host.h"
#include "services/signaling/signaling_failure.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace orvanta {
namespace {

using Text = QString (AppLocalizations::*)() const;

// Pairs a text's name, for failure messages, with a pointer to the base class member. Calling that
// one pointer on the English and on the Slovak object gives each language's own text, so a single
// row covers both.
struct NamedText {
    const char* name;
    Text text;
};

// clang-format off
#define ORVANTA_TEXT(member) NamedText{#member, &AppLocalizations::member}
// clang-format on

// Every text without arguments that has its own English and Slovak form.
const NamedText kTranslatedTexts[] = {
    ORVANTA_TEXT(addCamera),
    ORVANTA_TEXT(fullscreen),
    ORVANTA_TEXT(exitFullscreen),
    ORVANTA_TEXT(cameraLimitReached),
    ORVANTA_TEXT(roleCameraLabel),
    ORVANTA_TEXT(roleViewerLabel),
    ORVANTA_TEXT(roleCameraSubtitle),
    ORVANTA_TEXT(roleViewerSubtitle),
    ORVANTA_TEXT(settings),
    ORVANTA_TEXT(roleSelectionSubtitleMobile),
    ORVANTA_TEXT(roleSelectionSubtitleDesktop),
    ORVANTA_TEXT(permissionsRequired),
    ORVANTA_TEXT(pairingTitleAddingCamera),
    ORVANTA_TEXT(startCamera),
    ORVANTA_TEXT(pairingTitleConnect),
    ORVANTA_TEXT(pairingIntroCamera),
    ORVANTA_TEXT(pairingIntroViewer),
    ORVANTA_TEXT(pairingNoteCamera),
    ORVANTA_TEXT(cameraNameLabel),
    ORVANTA_TEXT(cameraNameHint),
    ORVANTA_TEXT(forgetSavedRoom),
    ORVANTA_TEXT(orEnterNewPin),
    ORVANTA_TEXT(connectButton),
    ORVANTA_TEXT(pinMustBe6Digits),
    ORVANTA_TEXT(cameraAlreadyConnected),
    ORVANTA_TEXT(rejoinFailed),
    ORVANTA_TEXT(viewerTitle),
    ORVANTA_TEXT(backToAllCameras),
    ORVANTA_TEXT(record),
    ORVANTA_TEXT(stopRecording),
    ORVANTA_TEXT(eventHistory),
    ORVANTA_TEXT(noCamera),
    ORVANTA_TEXT(recordingOnThisComputer),
    ORVANTA_TEXT(recordingOnCameraPhone),
    ORVANTA_TEXT(holdToTalk),
    ORVANTA_TEXT(tapToTalk),
    ORVANTA_TEXT(connectToCameraFirst),
    ORVANTA_TEXT(recordingBusy),
    ORVANTA_TEXT(recordingStopFailed),
    ORVANTA_TEXT(recordingFailed),
    ORVANTA_TEXT(showInFolder),
    ORVANTA_TEXT(fullscreenHangUpTooltip),
    ORVANTA_TEXT(statusIdle),
    ORVANTA_TEXT(statusWaitingPeer),
    ORVANTA_TEXT(statusWaitingForCamera),
    ORVANTA_TEXT(noCameraUsesThisPin),
    ORVANTA_TEXT(statusNegotiating),
    ORVANTA_TEXT(connected),
    ORVANTA_TEXT(statusReconnecting),
    ORVANTA_TEXT(statusError),
    ORVANTA_TEXT(armedChipTooltipDisarmed),
    ORVANTA_TEXT(armedChipTooltipArmed),
    ORVANTA_TEXT(switchCamera),
    ORVANTA_TEXT(flashlight),
    ORVANTA_TEXT(cameraScreen),
    ORVANTA_TEXT(torchAutoOffNote),
    ORVANTA_TEXT(screenModeExplanation),
    ORVANTA_TEXT(showCamera),
    ORVANTA_TEXT(darkScreen),
    ORVANTA_TEXT(nightLight),
    ORVANTA_TEXT(recordingQualityTitle),
    ORVANTA_TEXT(recordingQualityExplanationMobile),
    ORVANTA_TEXT(recordingQualityExplanationDesktop),
    ORVANTA_TEXT(recordingQualityLow),
    ORVANTA_TEXT(recordingQualityMedium),
    ORVANTA_TEXT(recordingQualityHigh),
    ORVANTA_TEXT(recordingSinkTitle),
    ORVANTA_TEXT(recordingSinkNote),
    ORVANTA_TEXT(recordingSinkCameraTitle),
    ORVANTA_TEXT(recordingSinkCameraSubtitle),
    ORVANTA_TEXT(recordingSinkThisComputerTitle),
    ORVANTA_TEXT(recordingSinkThisComputerSubtitle),
    ORVANTA_TEXT(recordingCamerasTitle),
    ORVANTA_TEXT(recordingCamerasExplanation),
    ORVANTA_TEXT(selectAtLeastOneCamera),
    ORVANTA_TEXT(startRecording),
    ORVANTA_TEXT(cameraTitle),
    ORVANTA_TEXT(startingCamera),
    ORVANTA_TEXT(pinForViewers),
    ORVANTA_TEXT(pinCopied),
    ORVANTA_TEXT(monitoringSoundAndMotion),
    ORVANTA_TEXT(motionDetected),
    ORVANTA_TEXT(loudSoundDetected),
    ORVANTA_TEXT(motionOrLoudSoundDetected),
    ORVANTA_TEXT(monitoringSection),
    ORVANTA_TEXT(keepScreenOn),
    ORVANTA_TEXT(keepScreenOnSubtitle),
    ORVANTA_TEXT(securityAlerts),
    ORVANTA_TEXT(securityAlertsSubtitle),
    ORVANTA_TEXT(videoQuality),
    ORVANTA_TEXT(videoQualitySubtitle),
    ORVANTA_TEXT(videoQualityLow),
    ORVANTA_TEXT(videoQualityMedium),
    ORVANTA_TEXT(videoQualityHigh),
    ORVANTA_TEXT(aboutSection),
    ORVANTA_TEXT(privacyPolicy),
    ORVANTA_TEXT(termsOfUse),
    ORVANTA_TEXT(support),
    ORVANTA_TEXT(couldNotOpenLink),
    ORVANTA_TEXT(eventsTitle),
    ORVANTA_TEXT(clearEvents),
    ORVANTA_TEXT(noEventsYet),
    ORVANTA_TEXT(disconnected),
    ORVANTA_TEXT(armingStarted),
    ORVANTA_TEXT(alertBannerMotion),
    ORVANTA_TEXT(alertBannerSound),
    ORVANTA_TEXT(alertBannerOther),
    ORVANTA_TEXT(pictureStale),
    ORVANTA_TEXT(cameraLostRetrying),
    ORVANTA_TEXT(roleCameraSubtitleDesktop),
    ORVANTA_TEXT(noCameraFound),
    ORVANTA_TEXT(tooManyAttempts),
    ORVANTA_TEXT(newPin),
    ORVANTA_TEXT(newPinQuestion),
    ORVANTA_TEXT(newPinExplanation),
    ORVANTA_TEXT(startAsCameraAtLogin),
    ORVANTA_TEXT(startAsCameraAtLoginSubtitle),
    ORVANTA_TEXT(connectionSection),
    ORVANTA_TEXT(connectionHome),
    ORVANTA_TEXT(connectionHomeSubtitle),
    ORVANTA_TEXT(connectionServerSubtitle),
    ORVANTA_TEXT(serverAddress),
    ORVANTA_TEXT(accessToken),
    ORVANTA_TEXT(turnServerOptional),
    ORVANTA_TEXT(turnUser),
    ORVANTA_TEXT(turnCredential),
    ORVANTA_TEXT(testConnection),
    ORVANTA_TEXT(saveConnection),
    ORVANTA_TEXT(connectionSaved),
    ORVANTA_TEXT(connectionSetOutside),
    ORVANTA_TEXT(secretsInFile),
    ORVANTA_TEXT(testingConnection),
    ORVANTA_TEXT(connectionWorks),
    ORVANTA_TEXT(enterServerAddress),
};

#undef ORVANTA_TEXT

// Both objects are const, so the tests can use only the const members of the texts.
class AppLocalizationsTest : public ::testing::Test {
protected:
    const AppLocalizationsEn en;
    const AppLocalizationsSk sk;
};

// A text is covered here only if it has a row in kTranslatedTexts. One that reads the same in both
// languages cannot have a row, because the comparison would fail; such texts are checked in the
// next test.
TEST_F(AppLocalizationsTest, EveryTextExistsInBothLanguagesAndDiffers) {
    for (const auto& [name, text] : kTranslatedTexts) {
        const QString english = (en.*text)();
        const QString slovak = (sk.*text)();
        // Trimming first makes a text of nothing but spaces count as missing.
        EXPECT_FALSE(english.trimmed().isEmpty()) << name;
        EXPECT_FALSE(slovak.trimmed().isEmpty()) << name;
        EXPECT_NE(english, slovak) << name << " is not translated";
        // Contractions use the typographic apostrophe and trailing dots the ellipsis character;
        // the plain forms never appear in these texts.
        for (const QString& t : {english, slovak}) {
            EXPECT_FALSE(t.contains(u'\'')) << name << ": " << t.toStdString();
            // Two dots in a row are enough to catch a typed "...", while the single full stop at
            // the end of a sentence passes.
            EXPECT_FALSE(t.contains(QStringLiteral(".."))) << name << ": " << t.toStdString();
        }
    }
}

TEST_F(AppLocalizationsTest, TextsSharedByBothLanguages) {
    // The casts give both pointers one type. A braced list of two different pointer types could
    // not be looped over.
    for (const AppLocalizations* l10n :
         {static_cast<const AppLocalizations*>(&en), static_cast<const AppLocalizations*>(&sk)}) {
        EXPECT_EQ(l10n->appTitle(), "Orvanta");
        EXPECT_EQ(l10n->armedStateDisarmed(), "Disarmed");
        EXPECT_EQ(l10n->armedStateArming(), "Arming...");  // three full stops, as shown
        EXPECT_EQ(l10n->armedStateArmed(), "Armed");
        EXPECT_EQ(l10n->recordingBadge(QStringLiteral("1:02:03")), "REC 1:02:03");
        EXPECT_EQ(l10n->pinFieldHint(), QString::fromUtf8("••••••"));
        // Six plain hyphens, one for each digit of a PIN, as the six dots of the field hint are.
        EXPECT_EQ(l10n->pinUnknown(), "------");
    }
    EXPECT_EQ(en.localeName(), "en");
    EXPECT_EQ(sk.localeName(), "sk");
}

TEST_F(AppLocalizationsTest, DefaultCameraNameCarriesTheNumber) {
    EXPECT_EQ(en.defaultCameraName(3), "Camera 3");
    EXPECT_EQ(sk.defaultCameraName(3), "Kamera 3");
    // A number of two digits goes in whole, with no padding or cut.
    EXPECT_EQ(en.defaultCameraName(12), "Camera 12");
}

TEST_F(AppLocalizationsTest, TypographicCharactersAreKept) {
    // Expected texts are written with the characters themselves, the sources with escapes.
    EXPECT_EQ(en.roleCameraSubtitle(), QString::fromUtf8("This device’s camera and microphone"));
    EXPECT_EQ(en.roleCameraSubtitleDesktop(),
              QString::fromUtf8("This computer’s camera and microphone"));
    EXPECT_EQ(en.roleSelectionSubtitleMobile(), QString::fromUtf8("Choose how you’ll use Orvanta"));
    EXPECT_EQ(en.statusNegotiating(), QString::fromUtf8("Connecting…"));
    EXPECT_EQ(sk.statusReconnecting(), QString::fromUtf8("Obnovujem…"));
    EXPECT_EQ(en.recordingQualityLow(), QString::fromUtf8("Low — smaller files (~360p)"));
    // U+2011 is the non-breaking hyphen. It looks like the plain one but does not compare equal to
    // it, so a text with an ordinary hyphen fails here. Only this part of the long text is
    // checked.
    EXPECT_TRUE(
        en.recordingQualityExplanationMobile().contains(QString::fromUtf8("5\u2011minute")));
    EXPECT_TRUE(
        sk.recordingQualityExplanationMobile().contains(QString::fromUtf8("5\u2011minútových")));
    EXPECT_EQ(sk.screenModeExplanation(),
              QString::fromUtf8("Jemné svetlo cez obrazovku tohto zariadenia — najlepšie s "
                                "prednou kamerou smerom do miestnosti."));
    // The plain forms that the texts keep on purpose.
    EXPECT_EQ(en.rejoinFailed(), "Could not rejoin - camera may be offline. Enter a new PIN.");
    EXPECT_EQ(en.armedChipTooltipArmed(), "Disarm - live view only, no alerts");
}

TEST_F(AppLocalizationsTest, TextsJoinedFromParts) {
    EXPECT_EQ(en.waitingForCameraPlaceholder(QStringLiteral("042137")),
              QString::fromUtf8("PIN 042137 · waiting for camera…"));
    // An empty PIN is not treated specially: the sentence keeps its shape, and the spaces on
    // either side of the missing PIN both remain.
    EXPECT_EQ(sk.waitingForCameraPlaceholder(QString()),
              QString::fromUtf8("PIN  · čakám na kameru…"));
    EXPECT_EQ(en.noCameraUsesPin(QStringLiteral("111111")),
              "No camera uses PIN 111111 yet. Check the PIN on the camera.");
    EXPECT_EQ(
        sk.noCameraUsesPin(QStringLiteral("111111")),
        QString::fromUtf8("PIN 111111 zatiaľ nepoužíva žiadna kamera. Skontroluj PIN na kamere."));
    EXPECT_EQ(en.rejoinRoom(QStringLiteral("Nursery")), "Rejoin Nursery");
    // The default name goes into the sentence exactly as defaultCameraName() gives it, so "Kamera
    // 1" keeps its form and capital letter inside the Slovak phrase.
    EXPECT_EQ(sk.rejoinRoom(sk.defaultCameraName(1)), QString::fromUtf8("Znova pripojiť Kamera 1"));
    EXPECT_EQ(en.viewerCount(2), "Viewers: 2");
    EXPECT_EQ(sk.viewerCount(0), QString::fromUtf8("Prehliadače: 0"));
    EXPECT_EQ(en.version(QStringLiteral("1.4.0+17")), "Version 1.4.0+17");
    EXPECT_EQ(sk.version(QStringLiteral("1.4.0+17")), "Verzia 1.4.0+17");
    // The path stands on a line of its own and is not shortened or changed.
    EXPECT_EQ(en.savedOnThisComputer(QStringLiteral("/home/a/orvanta_1_s1.mp4")),
              "Saved on this computer:\n/home/a/orvanta_1_s1.mp4");
    EXPECT_EQ(sk.savedOnThisComputer(QStringLiteral("/tmp/x.mp4")),
              QString::fromUtf8("Uložené na tomto počítači:\n/tmp/x.mp4"));
}

// The route is trimmed before it is judged, so "  - " becomes "-" and counts as no route, just
// like an empty text. " relay/udp " loses its spaces and follows the middle dot.
TEST_F(AppLocalizationsTest, ConnectedStatusShowsTheRouteUnlessThereIsNone) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "Connected", "Pripojené"},
        {"-", "Connected", "Pripojené"},
        {"  - ", "Connected", "Pripojené"},
        {" relay/udp ", "Connected · relay/udp", "Pripojené · relay/udp"},
    };
    for (const auto& [detail, english, slovak] : cases) {
        EXPECT_EQ(en.statusConnected(QString::fromUtf8(detail)), QString::fromUtf8(english));
        EXPECT_EQ(sk.statusConnected(QString::fromUtf8(detail)), QString::fromUtf8(slovak));
    }
}

// The known codes have sentences of their own. Any other code is shown as it came, as in
// "Recording failed: disk_full", and an empty one drops the colon together with the detail.
TEST_F(AppLocalizationsTest, RecordingErrorCodesMapToTexts) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"recording_busy", "Recording is already running on another device",
         "Nahrávanie už beží na inom zariadení"},
        {"baby_not_connected", "Connect to the camera first", "Najprv pripoj kameru"},
        {"recording_stop_failed", "The camera did not get the stop \u2014 it is still recording. Try again.",
         "Kamera nedostala pokyn na zastavenie \u2014 stále nahráva. Skús to znova."},
        {"disk_full", "Recording failed: disk_full", "Nahrávanie zlyhalo: disk_full"},
        {"", "Recording failed", "Nahrávanie zlyhalo"},
    };
    for (const auto& [code, english, slovak] : cases) {
        const auto error = RecordingError::fromWire(QString::fromUtf8(code));
        EXPECT_EQ(en.recordingErrorMessage(error), QString::fromUtf8(english));
        EXPECT_EQ(sk.recordingErrorMessage(error), QString::fromUtf8(slovak));
    }
    // An error made without a code reads the same as one made from an empty code.
    EXPECT_EQ(en.recordingErrorMessage(RecordingError()), "Recording failed");
}

// The type of the error matters as well as its text: "max_cameras" in a StateError gives the
// sentence about four cameras, while the same words in a plain AppError are only a detail below
// the general notice.
TEST_F(AppLocalizationsTest, ConnectFailuresMapByTheSessionsRefusal) {
    EXPECT_EQ(en.connectFailureMessage(StateError(QStringLiteral("camera_already_connected"))),
              en.cameraAlreadyConnected());
    EXPECT_EQ(sk.connectFailureMessage(StateError(QStringLiteral("max_cameras"))),
              QString::fromUtf8("Už máš 4 kamery. Pred pridaním ďalšej jednu odober."));
    // Only a state error carries a refusal; anything else shows its own text under the notice.
    EXPECT_EQ(
        en.connectFailureMessage(AppError("Signaling not connected")),
        QString::fromUtf8("Couldn’t start the connection. Try again.\nSignaling not connected"));
    EXPECT_EQ(en.connectFailureMessage(AppError("max_cameras")),
              en.connectionStartFailed(QStringLiteral("max_cameras")));
    // A refusal without a sentence of its own falls back to the general notice. The detail is then
    // the error's full text, which begins with "Bad state: ", and not the bare code.
    EXPECT_EQ(sk.connectFailureMessage(StateError(QStringLiteral("no_room"))),
              QString::fromUtf8("Nepodarilo sa spustiť spojenie. Skús znova.\nBad state: no_room"));
}

// A signaling failure of a known kind is said in words (the server named, its reply left out);
// none of them sends the user to "the internet", which is not where a server at home is.
TEST_F(AppLocalizationsTest, SignalingFailuresSayWhatHappened) {
    const QString host = QStringLiteral("192.168.1.5:8787");
    // Each row holds a kind with its English and Slovak sentence. The address stands in the
    // sentence with its port, except for rateLimited, which speaks of the network and names no
    // server.
    const std::tuple<SignalingFailure, const char*, const char*> kinds[] = {
        {SignalingFailure::unreachable,
         "Can’t reach the server 192.168.1.5:8787. Check that it is running and that this computer "
         "can reach it.",
         "Server 192.168.1.5:8787 je nedostupný. Skontroluj, či beží a či je z tohto počítača "
         "dostupný."},
        {SignalingFailure::refused,
         "The server 192.168.1.5:8787 refused access. Check the access token in Settings.",
         "Server 192.168.1.5:8787 odmietol prístup. Skontroluj prístupový token v Nastaveniach."},
        {SignalingFailure::notSignalingServer,
         "192.168.1.5:8787 is not an Orvanta signaling server. Check the server address in "
         "Settings.",
         "192.168.1.5:8787 nie je signalizačný server Orvanty. Skontroluj adresu servera v "
         "Nastaveniach."},
        {SignalingFailure::tls,
         "The secure connection to 192.168.1.5:8787 failed: its certificate is not trusted, or it "
         "does not use "
         "HTTPS. Check the server address in Settings.",
         "Zabezpečené spojenie so serverom 192.168.1.5:8787 zlyhalo: jeho certifikát nie je "
         "dôveryhodný alebo "
         "nepoužíva HTTPS. Skontroluj adresu servera v Nastaveniach."},
        {SignalingFailure::rateLimited,
         "Too many attempts from this network. Wait a minute and try again.",
         "Príliš veľa pokusov z tejto siete. Počkaj minútu a skús znova."},
    };
    for (const auto& [kind, english, slovak] : kinds) {
        // Every kind gets the same raw message, so the kind alone must pick the sentence. With
        // tls, for example, the user reads about the certificate although the message says "HTTP
        // 403", and that message must not show up in the result.
        const SignalingError error(kind, QStringLiteral("Signaling HTTP 403"), host);
        EXPECT_EQ(en.connectFailureMessage(error), QString::fromUtf8(english));
        EXPECT_EQ(sk.connectFailureMessage(error), QString::fromUtf8(slovak));
    }
    // A kind nobody can name keeps the raw text as its detail line.
    EXPECT_EQ(en.connectFailureMessage(SignalingError(SignalingFailure::other,
                                                      QStringLiteral("Signaling 409: x"), host)),
              QString::fromUtf8("Couldn’t start the connection. Try again.\nSignaling 409: x"));
    // The general notice is checked too, with an empty detail, because it is what a failure of no
    // known kind leads to.
    for (const AppLocalizations* l10n :
         {static_cast<const AppLocalizations*>(&en), static_cast<const AppLocalizations*>(&sk)}) {
        for (const QString& text :
             {l10n->serverUnreachable(host), l10n->connectionStartFailed(QString())})
            EXPECT_FALSE(text.contains(QLatin1String("internet"), Qt::CaseInsensitive))
                << text.toStdString();
    }
}

// A camera at home is no server: its refusals name the camera and what to check on it.
TEST_F(AppLocalizationsTest, AHomeCameraSaysWhatHappened) {
    const QString host = QStringLiteral("192.168.1.20:41234");
    // Some kinds also occur in the server table above but read differently here: unreachable asks
    // whether the camera is on and in the same network, and rateLimited speaks of wrong PINs from
    // this computer instead of attempts from the network.
    const std::tuple<SignalingFailure, const char*, const char*> kinds[] = {
        {SignalingFailure::unreachable,
         "Can’t reach the camera at 192.168.1.20:41234. Check that it is on and on the same "
         "network as this computer.",
         "Kamera na adrese 192.168.1.20:41234 je nedostupná. Skontroluj, či je zapnutá a v "
         "rovnakej sieti ako tento počítač."},
        {SignalingFailure::noCamera,
         "No camera at 192.168.1.20:41234 uses this PIN. Check the PIN shown on the camera.",
         "Kamera na adrese 192.168.1.20:41234 nepoužíva tento PIN. Skontroluj PIN zobrazený na "
         "kamere."},
        {SignalingFailure::roomFull,
         "The camera at 192.168.1.20:41234 already has 4 viewers. Close one of them and try "
         "again.",
         "Kamera na adrese 192.168.1.20:41234 už má 4 prehliadače. Jeden z nich zatvor a skús "
         "znova."},
        {SignalingFailure::rateLimited,
         "Too many wrong PINs from this computer. Wait a minute and try again.",
         "Príliš veľa nesprávnych PIN-ov z tohto počítača. Počkaj minútu a skús znova."},
        {SignalingFailure::notSignalingServer,
         "192.168.1.20:41234 is not an Orvanta camera. Check the address.",
         "192.168.1.20:41234 nie je kamera Orvanta. Skontroluj adresu."},
    };
    for (const auto& [kind, english, slovak] : kinds) {
        const SignalingError error(kind, QStringLiteral("Signaling 404: x"), host);
        // The second argument says that the other end is a camera at home. Without it the same
        // error would be worded as a server's failure, so a caller has to pass it for a home
        // connection.
        EXPECT_EQ(en.connectFailureMessage(error, true), QString::fromUtf8(english));
        EXPECT_EQ(sk.connectFailureMessage(error, true), QString::fromUtf8(slovak));
    }
    // An error from offering the camera gets a notice of its own, with the error's text on the
    // line below it.
    EXPECT_EQ(en.connectFailureMessage(HomeHostError(QStringLiteral("cannot listen on x")), true),
              QString::fromUtf8("This computer can’t offer its camera on the home network.\n"
                                "cannot listen on x"));
    // Why nothing can be found, as the viewer's list and the camera's screen say it.
    EXPECT_EQ(en.camerasNotFindable(en.discoveryProblemReason(DiscoveryProblem::avahiNotRunning)),
              QString::fromUtf8("Cameras can’t be found automatically: the Avahi service is not "
                                "running on this computer. Type the camera’s address instead."));
    // The reason is a clause that starts in lower case because it is set after a colon inside a
    // longer sentence. The camera's version also takes the address, so that a person can read it
    // there and type it on the viewer; the viewer's version above has no address to give.
    EXPECT_EQ(sk.cameraNotFindable(sk.discoveryProblemReason(DiscoveryProblem::noSystemBus), host),
              QString::fromUtf8("Prehliadače túto kameru nenájdu automaticky: systémová zbernica "
                                "správ (D-Bus) nebeží. Môžu zadať jej adresu: 192.168.1.20:41234"));
    for (const AppLocalizations* l10n :
         {static_cast<const AppLocalizations*>(&en), static_cast<const AppLocalizations*>(&sk)}) {
        // A reason left without a text would leave a gap after the colon in the sentences above,
        // so each of these problems must give some words in both languages.
        for (const auto problem : {DiscoveryProblem::noSystemBus, DiscoveryProblem::avahiNotRunning,
                                   DiscoveryProblem::avahiFailed})
            EXPECT_FALSE(l10n->discoveryProblemReason(problem).isEmpty());
        // Calls the home wording directly, without going through an error object, and with an
        // empty detail.
        for (const auto& [kind, english, slovak] : kinds)
            EXPECT_FALSE(l10n->homeFailureMessage(kind, host, QString())
                             .contains(QLatin1String("internet"), Qt::CaseInsensitive));
    }
}

// Names of reasons are matched exactly and in lower case. An unknown name such as "cry", an empty
// one and "MOTION" all get the combined motion and sound text, so an alert is shown even when its
// reason is not understood.
TEST_F(AppLocalizationsTest, AlertTextsFollowTheReason) {
    const std::tuple<const char*, const char*, const char*> banner[] = {
        {"motion", "Motion detected - check the camera", "Detegovaný pohyb - skontroluj kameru"},
        {"sound", "Loud sound - check the camera", "Hlasný zvuk - skontroluj kameru"},
        {"cry", "Motion / loud sound - check the camera",
         "Pohyb / hlasný zvuk - skontroluj kameru"},
        {"", "Motion / loud sound - check the camera", "Pohyb / hlasný zvuk - skontroluj kameru"},
    };
    for (const auto& [reason, english, slovak] : banner) {
        // The name is turned into a kind first, and both languages then work from that kind, so
        // they cannot disagree about what a name means.
        const auto kind = alertKindFromName(QString::fromUtf8(reason));
        EXPECT_EQ(en.alertBannerForReason(kind), QString::fromUtf8(english));
        EXPECT_EQ(sk.alertBannerForReason(kind), QString::fromUtf8(slovak));
    }
    // The same reasons in the shorter wording, which states what was detected and does not ask the
    // user to check the camera.
    const std::tuple<const char*, const char*, const char*> line[] = {
        {"motion", "Motion detected", "Detegovaný pohyb"},
        {"sound", "Loud sound detected", "Detegovaný hlasný zvuk"},
        {"MOTION", "Motion / loud sound detected", "Detegovaný pohyb / hlasný zvuk"},
    };
    for (const auto& [reason, english, slovak] : line) {
        const auto kind = alertKindFromName(QString::fromUtf8(reason));
        EXPECT_EQ(en.alertLineForReason(kind), QString::fromUtf8(english));
        EXPECT_EQ(sk.alertLineForReason(kind), QString::fromUtf8(slovak));
    }
}

// Built as local time, so the hour passed in is the hour expected in the text, whatever the time
// zone of the machine. The year is fixed at 2024 and does not appear in the expected texts.
QDateTime localTime(int month, int day, int hour, int minute) {
    return QDateTime(QDate(2024, month, day), QTime(hour, minute), Qt::LocalTime);
}

// Only the last two digits of the PIN are shown: "042137" gives 37. The month stays "Sep" in the
// Slovak line as well, since both languages share one date format.
TEST_F(AppLocalizationsTest, SavedRoomLineUsesUsEnglishTimesInBothLanguages) {
    const QDateTime saved = localTime(9, 5, 7, 3);
    EXPECT_EQ(en.savedRoomDetail(QStringLiteral("042137"), saved),
              QString::fromUtf8("PIN ending 37 · saved Sep 5 07:03"));
    EXPECT_EQ(sk.savedRoomDetail(QStringLiteral("042137"), saved),
              QString::fromUtf8("PIN končí 37 · uložené Sep 5 07:03"));
    // A PIN shorter than two digits has no ending to show, so two dots take its place and the
    // single digit is not revealed.
    EXPECT_EQ(en.savedRoomDetail(QStringLiteral("7"), localTime(12, 31, 23, 59)),
              QString::fromUtf8("PIN ending •• · saved Dec 31 23:59"));
}

// The day is written without a leading zero while hours and minutes always have two digits:
// January 5 at midnight is "Jan 5 00:00". Afternoon hours run on past 12, as in 18:45.
TEST(UsDateFormat, MonthDayAndTwentyFourHourTime) {
    const std::tuple<QDateTime, const char*, const char*> cases[] = {
        {localTime(1, 5, 0, 0), "Jan 5 00:00", "00:00"},
        {localTime(3, 15, 9, 5), "Mar 15 09:05", "09:05"},
        {localTime(6, 1, 12, 30), "Jun 1 12:30", "12:30"},
        {localTime(9, 30, 18, 45), "Sep 30 18:45", "18:45"},
        {localTime(11, 11, 23, 7), "Nov 11 23:07", "23:07"},
    };
    for (const auto& [moment, monthDayTime, hourMinute] : cases) {
        // The two formats must agree on the time, so each moment is checked in both: 9:05 gives
        // "Mar 15 09:05" and "09:05".
        EXPECT_EQ(formatMonthDayTime(moment), QLatin1String(monthDayTime));
        EXPECT_EQ(formatHourMinute(moment), QLatin1String(hourMinute));
    }
}

TEST(UsDateFormat, IgnoresTheProcessLocale) {
    // A QLocale made without arguments takes the current default, so this has to come before the
    // default is changed.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
    // The text is made while the Slovak default is in force and is kept for later. The default
    // belongs to the whole process, so it is put back before the check, and other tests do not run
    // under it even if the check fails.
    const QString formatted = formatMonthDayTime(localTime(10, 2, 14, 5));
    QLocale::setDefault(previous);
    // The English "Oct" shows that the month name did not come from the Slovak default.
    EXPECT_EQ(formatted, "Oct 2 14:05");
}

}  // namespace
}  // namespace orvanta
