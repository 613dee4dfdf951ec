#pragma once

#include "platform/app_platform.h"
#include "rtc/media_settings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QMainWindow;

namespace orvanta {

class AppContext;
class AppLocalizations;
class DesktopFrameRecorder;
class DesktopRecorderChannel;
class DesktopRecorderPool;
class MethodChannelRegistry;
class OrvantaApp;
class PersistentAudioTapRegistry;
class RtcTrackDirectory;
class SecretStore;

namespace rtc {
class MediaEngine;
}


// The desktop program: starts the app's services, installs the native services the app calls
// (the recorder, also served as its method channel), opens the main window, and when the user
// quits, the last window closes or SIGINT/SIGTERM arrives, finishes an open recording and
// detaches the audio renderers before the process ends.
class HostApplication final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The preference file; empty for the user's config directory.
        QString preferencesPath;
        // The WebRTC layer of the program, not owned; null: the host makes its own from
        // `mediaSettings`. Either way there is one engine: the app's controllers make their
        // peer connections on media(), and the recorder's audio tap finds the remote sound there.
        rtc::MediaEngine* media = nullptr;
        rtc::MediaSettings mediaSettings;
        // A camera's PIN to pair with as a viewer once the window shows; empty: none.
        QString startPin;
        // Start straight as this computer's camera once the window shows.
        bool startAsCamera = false;
        // The profile the window runs as: the desktop unless the command line or the
        // environment asks for the phone's.
        AppPlatform platform = {};
    };

    // What the login entry runs to start this program as the camera: this program with
    // --camera (and the same preference file).
    QStringList cameraCommand() const;

    static constexpr double kQuitFinalizeTimeoutSeconds = 6.0;

    explicit HostApplication(QObject* parent = nullptr);
    explicit HostApplication(Options options, QObject* parent = nullptr);
    ~HostApplication() override;

    // start(), then the event loop; returns the program's exit code.
    int run();

    // The start-up sequence: services, native services, main window. False when the app's
    // services fail to start. The termination steps are tied to the application's quit.
    bool start();

    // The termination steps (runs once): finish every recording in progress, waiting up to 6 s,
    // then detach all audio renderers. Called on the main thread when the application quits.
    void applicationWillTerminate();

    // Routes SIGINT and SIGTERM to a clean quit on the main thread.
    static void installSignalHandlers();

    MethodChannelRegistry& messenger() { return *_messenger; }
    DesktopRecorderPool& recorders() { return *_recorders; }
    PersistentAudioTapRegistry& audioTaps() { return *_audioTaps; }
    QMainWindow* window() const { return _window.get(); }
    // The program's one WebRTC engine.
    rtc::MediaEngine& media() const { return *_media; }

private:
    void registerPlugins();
    // Logs how the camera given at start comes in: each status ("status: connected · LAN"), then
    // the first frame ("video: first frame after 850 ms (1280x720)").
    void reportStartCamera(OrvantaApp& root);

    Options _options;
    std::unique_ptr<rtc::MediaEngine> _ownedMedia;
    rtc::MediaEngine* _media = nullptr;
    std::unique_ptr<RtcTrackDirectory> _tracks;
    std::unique_ptr<PersistentAudioTapRegistry> _audioTaps;
    std::unique_ptr<DesktopRecorderPool> _recorders;
    std::unique_ptr<DesktopFrameRecorder> _frameRecorder;
    std::unique_ptr<MethodChannelRegistry> _messenger;
    std::unique_ptr<DesktopRecorderChannel> _recorderChannel;
    std::unique_ptr<SecretStore> _secrets;
    std::unique_ptr<AppContext> _context;
    const AppLocalizations* _l10n = nullptr;  // one of the built-in languages
    std::unique_ptr<QMainWindow> _window;
    bool _terminated = false;
};

}  // namespace orvanta
