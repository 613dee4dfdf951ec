/*
 * Supplies the Slovak wording for the same calls, with the same parameters, as the English class.
 * Slovak nouns change with number and case while names, hosts and counts are inserted unchanged,
 * so sentences with a changing part lean on a fixed noun, a quotation or a colon to carry the
 * grammar. Instructions address the user informally, in the singular. The class keeps no data of
 * its own, and the inline methods can be called in any order.
 */
#pragma once

#include "l10n/app_localizations.h"

namespace orvanta {

// Slovak texts. Typographic characters are written as escapes so that they cannot be mistaken
// for their plain look-alikes: \u2026 …, \u00B7 ·, \u2014 —, \u2011 non-breaking hyphen.
// "Armed" and "arming" stay English on purpose: they name the mode as the chip shows it.
class AppLocalizationsSk final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("sk"); }

    // Shared
    QString defaultCameraName(int n) const override { return QStringLiteral("Kamera %1").arg(n); }
    // Slovak letters are typed directly, and QStringLiteral turns them into UTF-16 at compile
    // time. The file therefore has to stay in UTF-8 and the compiler has to read it as UTF-8, or
    // the letters reach the screen garbled. Infinitives such as this one are the usual form for
    // buttons, while instructions in full sentences use the imperative.
    QString addCamera() const override { return QStringLiteral("Pridať kameru"); }
    QString fullscreen() const override { return QStringLiteral("Celá obrazovka"); }
    QString exitFullscreen() const override { return QStringLiteral("Ukončiť celú obrazovku"); }
    // The noun depends on the number: 2 to 4 take "kamery", 5 and more take "kamier". A limit of 5
    // would read "Už máš 5 kamier" here, with the same change in roleViewerSubtitle and
    // pairingIntroViewer. Replacing just the digit would leave a wrong form.
    QString cameraLimitReached() const override {
        return QStringLiteral("Už máš 4 kamery. Pred pridaním ďalšej jednu odober.");
    }

    // Device roles
    QString roleCameraLabel() const override { return QStringLiteral("Kamera"); }
    // The term for the viewer role, which comes back in statusWaitingPeer, viewerCount, cameraFull
    // and other texts. Another term here has to be carried through them. A search that ignores
    // case finds the inflected forms too, since they keep this word as their beginning.
    QString roleViewerLabel() const override { return QStringLiteral("Prehliadač"); }
    QString roleCameraSubtitle() const override {
        return QStringLiteral("Kamera a mikrofón tohto zariadenia");
    }
    QString roleViewerSubtitle() const override {
        return QStringLiteral("Sleduj až 4 kamery, hovor späť, nahrávaj lokálne");
    }
    QString roleCameraSubtitleDesktop() const override {
        return QStringLiteral("Kamera a mikrofón tohto počítača");
    }
    QString noCameraFound() const override {
        return QStringLiteral("Na tomto počítači sa nenašla žiadna kamera");
    }

    // Role selection screen
    QString settings() const override { return QStringLiteral("Nastavenia"); }
    QString roleSelectionSubtitleMobile() const override {
        return QStringLiteral("Vyber, ako budeš používať Orvanta");
    }
    // "Orvantou" is the instrumental case after "s": the name is declined here like a Slovak
    // feminine noun, as it is in "Orvanty" and "Orvantu" further down. A search for its basic form
    // alone would miss these places.
    QString roleSelectionSubtitleDesktop() const override {
        return QStringLiteral(
            "Použi tento počítač ako kameru alebo sleduj kamery s Orvantou na iných počítačoch: "
            "zadaj PIN, ktorý kamera ukazuje.");
    }
    QString permissionsRequired() const override {
        return QStringLiteral("Potrebujeme prístup ku kamere / mikrofónu.");
    }

    // Pairing screen
    QString pairingTitleAddingCamera() const override {
        return QStringLiteral("Pridať ďalšiu kameru");
    }
    QString startCamera() const override { return QStringLiteral("Spustiť kameru"); }
    QString pairingTitleConnect() const override { return QStringLiteral("Pripojenie PIN-om"); }
    // "6-miestny" suits other lengths as well, but "6 číslic" in pinMustBe6Digits fits 5 and more.
    // A PIN of four digits would need "4 číslice" there, so the noun has to be looked at along
    // with the number.
    QString pairingIntroCamera() const override {
        return QStringLiteral(
            "Toto zariadenie ostane ako kamera. Po spustení dostaneš 6-miestny PIN. Prehliadače "
            "ho zadajú a uvidia obraz.");
    }
    QString pairingIntroViewer() const override {
        return QStringLiteral("Zadaj 6-miestny PIN z kamery. Môžeš pridať až 4 kamery.");
    }
    QString pairingNoteCamera() const override {
        return QStringLiteral(
            "PIN sa zobrazí na ďalšej obrazovke. Zdieľaj ho s tými, kto má sledovať.");
    }
    QString cameraNameLabel() const override { return QStringLiteral("Názov kamery (voliteľné)"); }
    QString cameraNameHint() const override { return QStringLiteral("Vchod / garáž"); }
    // The title follows the verb as it was passed in, with no case ending added: "Garáž" gives
    // "Znova pripojiť Garáž". The user thus sees the name in the form in which it was saved.
    QString rejoinRoom(const QString& roomTitle) const override {
        return QStringLiteral("Znova pripojiť ") + roomTitle;
    }
    // Needs a definition of its own, since the one for the English class does not serve this
    // class. The PIN and the time are passed as const references, so the call copies neither, and
    // the Slovak text is free to use them in its own order.
    QString savedRoomDetail(const QString& pin, const QDateTime& savedAt) const override;
    QString forgetSavedRoom() const override { return QStringLiteral("Zabudnúť uloženú izbu"); }
    QString orEnterNewPin() const override { return QStringLiteral("Alebo zadaj nový PIN"); }
    QString connectButton() const override { return QStringLiteral("Pripojiť sa"); }
    QString pinMustBe6Digits() const override { return QStringLiteral("PIN musí mať 6 číslic."); }
    QString cameraAlreadyConnected() const override {
        return QStringLiteral("Táto kamera je už pripojená. Zadaj iný PIN.");
    }
    QString rememberedPinRefused(const QString& name) const override {
        return QStringLiteral("Kamera \u201E") + name + QStringLiteral("\u201C m\u00E1 nov\u00FD PIN. Zadaj ho a pripoj sa znova.");
    }
    QString rejoinFailed() const override {
        return QStringLiteral(
            "Nepodarilo sa znova pripojiť - kamera môže byť offline. Zadaj nový PIN.");
    }
    QString connectionStartFailed(const QString& errorText) const override {
        return QStringLiteral("Nepodarilo sa spustiť spojenie. Skús znova.\n") + errorText;
    }
    // The noun "Server" in front of %1 takes the case and the agreement, so the host can be
    // inserted as it is. secureConnectionFailed does the same with "so serverom %1" and the camera
    // texts below with "na adrese %1". Without such a noun the host itself would have to be
    // inflected, which a value known at run time does not allow.
    QString serverUnreachable(const QString& host) const override {
        return QStringLiteral(
                   "Server %1 je nedostupný. Skontroluj, či beží a či je z tohto "
                   "počítača dostupný.")
            .arg(host);
    }
    // "Nastaveniach" is an inflected form of the label from settings(), and "prístupový token"
    // repeats accessToken(). If a label changes, its inflected forms here and in the next two
    // texts have to follow, and a search for the whole word "Nastavenia" does not find them.
    QString serverRefusedAccess(const QString& host) const override {
        return QStringLiteral(
                   "Server %1 odmietol prístup. Skontroluj prístupový token v Nastaveniach.")
            .arg(host);
    }
    QString notASignalingServer(const QString& host) const override {
        return QStringLiteral(
                   "%1 nie je signalizačný server Orvanty. Skontroluj adresu servera v "
                   "Nastaveniach.")
            .arg(host);
    }
    QString secureConnectionFailed(const QString& host) const override {
        return QStringLiteral(
                   "Zabezpečené spojenie so serverom %1 zlyhalo: jeho certifikát nie je "
                   "dôveryhodný alebo nepoužíva HTTPS. Skontroluj adresu servera v "
                   "Nastaveniach.")
            .arg(host);
    }
    // Speaks of attempts from this network, while tooManyWrongPins speaks of this computer. They
    // are not interchangeable: on a shared network another device may have used up the attempts,
    // and this wording leaves room for that.
    QString tooManyAttempts() const override {
        return QStringLiteral("Príliš veľa pokusov z tejto siete. Počkaj minútu a skús znova.");
    }

    // Home network
    QString homeCameraUnreachable(const QString& host) const override {
        return QStringLiteral(
                   "Kamera na adrese %1 je nedostupná. Skontroluj, či je zapnutá a v rovnakej "
                   "sieti ako tento počítač.")
            .arg(host);
    }
    QString noCameraWithPin(const QString& host) const override {
        return QStringLiteral(
                   "Kamera na adrese %1 nepoužíva tento PIN. Skontroluj PIN zobrazený na kamere.")
            .arg(host);
    }
    // "4 prehliadače" is the form for 2 to 4, and a limit of 5 would read "5 prehliadačov". The
    // figure counts viewers on one camera and is independent of how many cameras one viewer can
    // add.
    QString cameraFull(const QString& host) const override {
        return QStringLiteral(
                   "Kamera na adrese %1 už má 4 prehliadače. Jeden z nich zatvor a skús znova.")
            .arg(host);
    }
    QString tooManyWrongPins() const override {
        return QStringLiteral(
            "Príliš veľa nesprávnych PIN-ov z tohto počítača. Počkaj minútu a skús znova.");
    }
    QString notAnOrvantaCamera(const QString& host) const override {
        return QStringLiteral("%1 nie je kamera Orvanta. Skontroluj adresu.").arg(host);
    }
    QString homeHostFailed(const QString& detail) const override {
        return QStringLiteral("Tento počítač nemôže ponúknuť svoju kameru v domácej sieti.\n") +
               detail;
    }
    // These three reasons start with a small letter and have no full stop, as they are inserted
    // after a colon. avahiNotRunningReason gives "Kamery sa nedajú nájsť automaticky: služba Avahi
    // na tomto počítači nebeží. Zadaj namiesto toho adresu kamery." Each needs its own subject and
    // verb, because the sentence around it supplies none.
    QString noSystemBusReason() const override {
        return QStringLiteral("systémová zbernica správ (D-Bus) nebeží");
    }
    QString avahiNotRunningReason() const override {
        return QStringLiteral("služba Avahi na tomto počítači nebeží");
    }
    QString avahiFailedReason() const override {
        return QStringLiteral("služba Avahi ohlásila chybu");
    }
    QString camerasOnThisNetwork() const override {
        return QStringLiteral("Kamery v tejto sieti");
    }
    QString lookingForCameras() const override {
        return QStringLiteral("Hľadám kamery\u2026");
    }
    QString noCamerasFoundYet() const override {
        return QStringLiteral(
            "Zatiaľ sa nenašla žiadna kamera. Spusti kameru na druhom počítači alebo zadaj jej "
            "adresu.");
    }
    QString camerasNotFindable(const QString& reason) const override {
        return QStringLiteral(
                   "Kamery sa nedajú nájsť automaticky: %1. Zadaj namiesto toho adresu kamery.")
            .arg(reason);
    }
    QString typeAnAddress() const override { return QStringLiteral("Zadať adresu"); }
    QString cameraAddressInvalid() const override {
        return QStringLiteral(
            "Zadaj adresu kamery v tvare adresa:port, napríklad 192.168.1.20:41234.");
    }
    QString chooseACamera() const override {
        return QStringLiteral("Vyber kameru zo zoznamu alebo zadaj jej adresu.");
    }
    QString cameraAnnouncedAs(const QString& name, const QString& address) const override {
        return QStringLiteral(
                   "Prehliadače v tejto sieti nájdu túto kameru ako \u201E%1\u201C (adresa %2).")
            .arg(name, address);
    }
    // No full stop follows %2, so the address ends the message and no stray character can be
    // mistaken for a part of it. The reason in %1 is a clause and gets its full stop from this
    // text.
    QString cameraNotFindable(const QString& reason, const QString& address) const override {
        return QStringLiteral(
                   "Prehliadače túto kameru nenájdu automaticky: %1. Môžu zadať jej adresu: %2")
            .arg(reason, address);
    }

    // Viewer monitor screen
    QString viewerTitle() const override { return QStringLiteral("Prehliadač"); }
    QString backToAllCameras() const override { return QStringLiteral("Späť na všetky kamery"); }
    QString record() const override { return QStringLiteral("Nahrávať"); }
    QString stopRecording() const override { return QStringLiteral("Zastaviť nahrávanie"); }
    QString eventHistory() const override { return QStringLiteral("História udalostí"); }
    QString noCamera() const override { return QStringLiteral("Žiadna kamera"); }
    QString recordingOnThisComputer() const override {
        return QStringLiteral("Nahráva sa na tomto počítači");
    }
    QString recordingOnCameraPhone() const override {
        return QStringLiteral("Nahráva sa na kamere");
    }
    QString holdToTalk() const override { return QStringLiteral("Podrž a hovor"); }
    QString tapToTalk() const override { return QStringLiteral("Ťukni a hovor"); }
    QString connectToCameraFirst() const override { return QStringLiteral("Najprv pripoj kameru"); }
    QString recordingBusy() const override {
        return QStringLiteral("Nahrávanie už beží na inom zariadení");
    }
    // Has to say plainly that the camera is still recording, because a stop that did not arrive
    // changes nothing on the camera. A wording that sounds like an end would leave the user
    // unaware of it.
    QString recordingStopFailed() const override {
        return QStringLiteral("Kamera nedostala pokyn na zastavenie \u2014 stále nahráva. Skús to znova.");
    }
    QString recordingFailed() const override { return QStringLiteral("Nahrávanie zlyhalo"); }
    QString savedOnThisComputer(const QString& path) const override {
        return QStringLiteral("Uložené na tomto počítači:\n") + path;
    }
    QString showInFolder() const override { return QStringLiteral("Otvoriť priečinok"); }

    // Viewer monitor widgets
    QString waitingForCameraPlaceholder(const QString& pin) const override {
        return QStringLiteral("PIN ") + pin + QStringLiteral(" \u00B7 čakám na kameru\u2026");
    }
    QString noCameraUsesThisPin() const override {
        return QStringLiteral(
            "Tento PIN zatiaľ nepoužíva žiadna kamera. Skontroluj PIN na kamere.");
    }
    QString noCameraUsesPin(const QString& pin) const override {
        return QStringLiteral("PIN ") + pin +
               QStringLiteral(" zatiaľ nepoužíva žiadna kamera. Skontroluj PIN na kamere.");
    }
    QString fullscreenHangUpTooltip() const override { return QStringLiteral("Zložiť"); }
    QString statusIdle() const override { return QStringLiteral("Pripravené"); }
    QString statusWaitingPeer() const override { return QStringLiteral("Čaká na prehliadač"); }
    QString statusWaitingForCamera() const override { return QStringLiteral("Čaká na kameru"); }
    QString statusNegotiating() const override { return QStringLiteral("Pripájam\u2026"); }
    QString connected() const override { return QStringLiteral("Pripojené"); }
    QString statusReconnecting() const override { return QStringLiteral("Obnovujem\u2026"); }
    QString statusError() const override { return QStringLiteral("Chyba"); }
    QString armedChipTooltipDisarmed() const override {
        return QStringLiteral("V režime Armed pohyb a hlasný zvuk zobudia prehliadač");
    }
    QString armedChipTooltipArmed() const override {
        return QStringLiteral("Disarm - len live obraz, bez poplachov");
    }
    QString switchCamera() const override { return QStringLiteral("Prepnúť kameru"); }
    QString flashlight() const override { return QStringLiteral("Baterka"); }
    QString cameraScreen() const override { return QStringLiteral("Obrazovka kamery"); }
    // "sama" agrees with the feminine "Baterka" from flashlight(), and a masculine label would
    // need "sám". The time is fixed text and is not read from a timer, so a longer one has to be
    // entered by hand together with its noun: two minutes would be "po 2 minútach".
    QString torchAutoOffNote() const override {
        return QStringLiteral("Vypne sa sama po 1 minúte");
    }

    // Monitor sheets
    QString screenModeExplanation() const override {
        return QStringLiteral(
            "Jemné svetlo cez obrazovku tohto zariadenia \u2014 najlepšie s prednou kamerou smerom "
            "do miestnosti.");
    }
    QString showCamera() const override { return QStringLiteral("Zobraziť kameru"); }
    QString darkScreen() const override { return QStringLiteral("Tmavá obrazovka"); }
    QString nightLight() const override { return QStringLiteral("Nočné svetlo"); }
    QString recordingQualityTitle() const override { return QStringLiteral("Kvalita nahrávania"); }
    // "Videá" is the folder name in its basic form, held up by the inflected "priečinka" before
    // it. It is a name to read and not a path. recordingSinkCameraSubtitle and
    // recordingCamerasExplanation use the same name, so the three have to agree.
    QString recordingQualityExplanationMobile() const override {
        return QStringLiteral(
            "Video sa ukladá na kameru, do jej priečinka Videá, po 5\u2011minútových klipoch. "
            "Môžeš sa odpojiť \u2014 nahrávanie beží, kým ho nezastavíš.");
    }
    QString recordingQualityExplanationDesktop() const override {
        return QStringLiteral("Vyber kvalitu a potom, kam sa majú klipy uložiť.");
    }
    // "Nízka", "Stredná" and "Vysoká" are feminine to agree with "kvalita". The same words serve
    // the sound sensitivity settings, as "citlivosť" is feminine too. A heading of another gender
    // would need other endings.
    QString recordingQualityLow() const override {
        return QStringLiteral("Nízka \u2014 menšie súbory (~360p)");
    }
    QString recordingQualityMedium() const override {
        return QStringLiteral("Stredná \u2014 vyvážená (~540p)");
    }
    QString recordingQualityHigh() const override {
        return QStringLiteral("Vysoká \u2014 najlepšia kvalita (~720p)");
    }
    QString recordingSinkTitle() const override { return QStringLiteral("Uložiť nahrávanie do"); }
    QString recordingSinkNote() const override {
        return QStringLiteral("Naraz môže bežať len jedno nahrávanie na kameru.");
    }
    QString recordingSinkCameraTitle() const override { return QStringLiteral("Kamera"); }
    QString recordingSinkCameraSubtitle() const override {
        return QStringLiteral("Uloží sa do priečinka Videá na kamere. Pokračuje aj po odpojení.");
    }
    QString recordingSinkThisComputerTitle() const override {
        return QStringLiteral("Tento počítač");
    }
    // The condition is the reverse of the one in recordingSinkCameraSubtitle: there recording goes
    // on after a disconnect, here it depends on this app staying open. The user has to learn this
    // before choosing.
    QString recordingSinkThisComputerSubtitle() const override {
        return QStringLiteral(
            "Vyberieš, kam sa má uložiť na tomto počítači. Počas nahrávania nechaj appku "
            "otvorenú.");
    }
    QString recordingCamerasTitle() const override {
        return QStringLiteral("Kamery na nahrávanie");
    }
    QString recordingCamerasExplanation() const override {
        return QStringLiteral(
            "Označ každú kameru, ktorú chceš nahrávať. Každá označená kamera ukladá klipy do "
            "vlastného priečinka Videá, alebo na tomto počítači, ak zvolíš lokálne uloženie.");
    }
    QString selectAtLeastOneCamera() const override {
        return QStringLiteral("Vyber aspoň jednu kameru");
    }
    QString startRecording() const override { return QStringLiteral("Spustiť nahrávanie"); }

    // Camera screen
    QString cameraTitle() const override { return QStringLiteral("Kamera"); }
    // The colon form avoids choosing between three plurals: 1 prehliadač, 2 to 4 prehliadače, 5
    // and more prehliadačov. "Prehliadače: 1" and "Prehliadače: 5" both read as a label with its
    // value, and so does a count of 0.
    QString viewerCount(int count) const override {
        return QStringLiteral("Prehliadače: %1").arg(count);
    }
    QString startingCamera() const override { return QStringLiteral("Spúšťam kameru\u2026"); }
    QString pinForViewers() const override { return QStringLiteral("PIN pre prehliadače"); }
    QString pinCopied() const override { return QStringLiteral("PIN skopírovaný"); }
    QString monitoringSoundAndMotion() const override {
        return QStringLiteral("Sledujem zvuk a pohyb\u2026");
    }
    QString motionDetected() const override { return QStringLiteral("Detegovaný pohyb"); }
    QString loudSoundDetected() const override { return QStringLiteral("Detegovaný hlasný zvuk"); }
    QString motionOrLoudSoundDetected() const override {
        return QStringLiteral("Detegovaný pohyb / hlasný zvuk");
    }
    QString newPin() const override { return QStringLiteral("Nový PIN"); }
    QString newPinQuestion() const override { return QStringLiteral("Zmeniť PIN?"); }
    QString newPinExplanation() const override {
        return QStringLiteral(
            "Každý prehliadač bude musieť zadať nový PIN, aby túto kameru znova videl.");
    }

    // Settings screen
    QString monitoringSection() const override { return QStringLiteral("Monitorovanie"); }
    QString keepScreenOn() const override {
        return QStringLiteral("Nechať obrazovku zapnutú pri monitorovaní");
    }
    QString keepScreenOnSubtitle() const override {
        return QStringLiteral("Zabraňuje spánku displeja počas relácie");
    }
    QString securityAlerts() const override { return QStringLiteral("Security upozornenia"); }
    QString securityAlertsSubtitle() const override {
        return QStringLiteral("V režime Armed zobraziť banner pri pohybe a hlasnom zvuku");
    }
    QString videoQuality() const override { return QStringLiteral("Kvalita videa"); }
    QString videoQualitySubtitle() const override {
        return QStringLiteral(
            "Kamera: kvalita záznamu. Prehliadač: spotreba dát (Nízka šetrí mobilné dáta).");
    }
    QString videoQualityLow() const override { return QStringLiteral("Nízka"); }
    QString videoQualityMedium() const override { return QStringLiteral("Stredná"); }
    QString videoQualityHigh() const override { return QStringLiteral("Vysoká"); }
    QString aboutSection() const override { return QStringLiteral("O aplikácii"); }
    QString privacyPolicy() const override { return QStringLiteral("Zásady ochrany súkromia"); }
    QString termsOfUse() const override { return QStringLiteral("Podmienky používania"); }
    QString support() const override { return QStringLiteral("Podpora"); }
    QString version(const QString& versionText) const override {
        return QStringLiteral("Verzia ") + versionText;
    }
    QString couldNotOpenLink() const override {
        return QStringLiteral("Odkaz sa nepodarilo otvoriť");
    }

    // Events sheet and alert banner
    QString eventsTitle() const override { return QStringLiteral("Udalosti"); }
    QString clearEvents() const override { return QStringLiteral("Vymazať"); }
    QString noEventsYet() const override { return QStringLiteral("Zatiaľ žiadne udalosti"); }
    QString disconnected() const override { return QStringLiteral("Odpojené"); }
    // "Spustené" is neuter, the gender given here to the English word "arming". A Slovak noun in
    // its place may need another ending.
    QString armingStarted() const override { return QStringLiteral("Spustené arming"); }
    QString alertBannerMotion() const override {
        return QStringLiteral("Detegovaný pohyb - skontroluj kameru");
    }
    QString alertBannerSound() const override {
        return QStringLiteral("Hlasný zvuk - skontroluj kameru");
    }
    QString alertBannerOther() const override {
        return QStringLiteral("Pohyb / hlasný zvuk - skontroluj kameru");
    }
    QString pictureStale() const override { return QStringLiteral("Žiadny obraz z kamery"); }
    QString cameraLostRetrying() const override {
        return QStringLiteral("Kamera je nedostupná \u2014 skúšam znova\u2026");
    }
    QString cameraOffline() const override { return QStringLiteral("Kamera je offline"); }
    QString alertBannerOffline() const override { return QStringLiteral("Kamera je offline - skontroluj, či je zapnutá a pripojená"); }
    QString alertSensitivity() const override { return QStringLiteral("Citlivosť na zvuk"); }
    QString alertSensitivitySubtitle() const override { return QStringLiteral("Aký hlasný zvuk spustí upozornenie"); }
    QString alertSensitivityLow() const override { return QStringLiteral("Nízka"); }
    QString alertSensitivityMedium() const override { return QStringLiteral("Stredná"); }
    QString alertSensitivityHigh() const override { return QStringLiteral("Vysoká"); }
    QString startAsCameraAtLogin() const override {
        return QStringLiteral("Spustiť ako kameru po prihlásení");
    }
    QString startAsCameraAtLoginSubtitle() const override {
        return QStringLiteral("Pri každom prihlásení otvorí Orvantu ako kameru tohto počítača");
    }
    QString connectionSection() const override { return QStringLiteral("Pripojenie"); }
    QString connectionHome() const override { return QStringLiteral("Domáca sieť"); }
    QString connectionHomeSubtitle() const override {
        return QStringLiteral(
            "Kamery a prehliadače v tejto sieti sa nájdu samy. Bez servera, nič neopustí "
            "domácnosť.");
    }
    QString connectionServer() const override { return QStringLiteral("Server"); }
    QString connectionServerSubtitle() const override {
        return QStringLiteral(
            "Signalizačný server, ktorý prevádzkuješ alebo si dostal: jeho adresa a prístupový "
            "token.");
    }
    QString serverAddress() const override { return QStringLiteral("Adresa servera"); }
    QString serverAddressHint() const override {
        return QStringLiteral("https://signal.example.net:8787");
    }
    QString accessToken() const override { return QStringLiteral("Prístupový token"); }
    QString turnServerOptional() const override {
        return QStringLiteral("TURN server (voliteľné)");
    }
    QString turnUser() const override { return QStringLiteral("Používateľ TURN"); }
    // secretsInFile uses the same words, "heslo TURN", for this value, so the user can tell which
    // field is meant. Both have to change together.
    QString turnCredential() const override { return QStringLiteral("Heslo TURN"); }
    QString testConnection() const override { return QStringLiteral("Otestovať spojenie"); }
    QString saveConnection() const override { return QStringLiteral("Uložiť"); }
    // Limits the effect to cameras added or started from now on, so the user does not expect
    // connections that are already running to switch over. A bare "Uložené." would leave that
    // open.
    QString connectionSaved() const override {
        return QStringLiteral(
            "Uložené. Kamery, ktoré odteraz pridáš alebo spustíš, použijú toto pripojenie.");
    }
    QString connectionSetOutside() const override {
        return QStringLiteral(
            "Nastavené v orvanta.conf alebo v prostredí, ktoré majú prednosť pred týmto "
            "nastavením.");
    }
    QString secretsInFile() const override {
        return QStringLiteral(
            "Nebeží žiadna kľúčenka: token a heslo TURN sú uložené v súbore, ktorý môžeš čítať "
            "len ty.");
    }
    QString testingConnection() const override { return QStringLiteral("Skúšam\u2026"); }
    QString connectionWorks() const override {
        return QStringLiteral("Server odpovedá a token prijal.");
    }
    // The sample address is the one from serverAddressHint, written a second time inside a
    // sentence. Keep the two equal, so that the field and the message show the same form.
    QString enterServerAddress() const override {
        return QStringLiteral("Zadaj adresu servera, napr. https://signal.example.net:8787");
    }
};

}  // namespace orvanta
