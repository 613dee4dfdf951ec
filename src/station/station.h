#pragma once

#include "models/alert_kind.h"
#include "models/arm_state.h"
#include "models/device_role.h"
#include "models/recording_error.h"
#include "models/recording_quality.h"
#include "models/video_quality.h"
#include "platform/desktop_bus.h"
#include "services/home/home_address.h"
#include "services/security/event_log_service.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace orvanta {

class AlertNotifications;
class AppContext;
class CameraBrowser;
class HomeCameraEndpoint;
class HomeCameraHost;
class DesktopFrameRecorder;
class DesktopRecorderPool;
class PersistentAudioTapRegistry;
class RtcTrackDirectory;
class SessionProvider;
class WebRtcController;

namespace rtc {
class MediaEngine;
}

// A station without a screen: a headless camera (a spare machine in the nursery) or a viewer
// that reports what it receives. It runs its session through the session provider, as the app's
// screens do, and prints one line per change, for people and scripts alike.
class Station final : public QObject {
    Q_OBJECT
public:
    struct Options {
        DeviceRole role = DeviceRole::baby;
        std::optional<QString> pin;  // viewers: the camera's PIN
        QString name;
        bool synthetic = false;
        double toneLevel = 0.05;
        QString syntheticScript;  // failures the synthetic capture rehearses, e.g. "outage@20-30"
        QString signalingUrl;     // endpoint with its token; empty: the configured one
        QString preferencesPath;  // empty: the user's preference file
        QString pinFile;          // camera: where to write the PIN once the room is joined
        bool keepPin = false;     // camera: the PIN of the last run, kept in the preferences
        QString snapshotPath;     // viewer: where a snapshot of the picture goes
        std::optional<VideoQuality> quality;
        QStringList iceLocalAddresses;
        QString audioOutput = QStringLiteral("auto");  // "none": play nothing
        bool alerts = true;  // the cry and motion alerts setting
        bool arm = false;    // viewer: arm the security mode once the camera link is added
        // Viewer: record the camera on this machine into this folder (its own sub-folder per camera).
        QString recordDir;
        // Viewer: ask the camera to record itself instead.
        bool recordOnCamera = false;
        RecordingQuality recordQuality = RecordingQuality::medium;
        int segmentSeconds = 300;  // length of the files this machine records
        QString recordingsDir;     // camera: where its own recordings go; empty: the setting's folder
        // At home, without a server: a camera serves its own room and announces itself; a viewer
        // finds its camera on the network.
        bool home = false;
        HomeAddress homeListen{QStringLiteral("0.0.0.0"), 0};  // camera at home: where to listen
        bool newPin = false;            // camera at home: give up the kept PIN
        std::optional<QString> camera;  // viewer at home: a name or HOST:PORT
    };

    // Six digits: what a room's PIN looks like.
    static bool isPin(const QString& text);

    explicit Station(Options options, QObject* parent = nullptr);
    ~Station() override;

    // Starts the services and the session; false (with the reason printed) when that fails.
    bool start();
    // Hangs up and leaves the room.
    void stop();
    // Viewer: saves the current picture as PNG to the snapshot path; prints the outcome.
    void saveSnapshot();

private:
    bool _startCamera();
    bool _startViewer();
    // Camera at home: the PIN (kept across restarts), then its own server and announcement.
    std::optional<QString> _startHome();
    void _reportHome();
    // Viewer at home: where its camera is, or nothing (the reason printed).
    std::shared_ptr<HomeCameraEndpoint> _findHomeCamera();
    // Watches the controller the provider made for this station, once.
    void _follow(WebRtcController* controller);
    void report();
    void _reportAlert();
    void _reportArmState();
    void _reportEvent();
    void _reportRecording();
    bool _recordsHere() const { return !_options.recordDir.isEmpty(); }
    // Asks for the recording the command line wants, once the picture is there.
    QCoro::Task<> _startRecording();
    // Finishes whatever this machine's recorder still has open (quitting).
    void _finishRecorders();

    Options _options;
    std::unique_ptr<AppContext> _context;
    std::unique_ptr<rtc::MediaEngine> _media;
    // This machine's recorder (viewers with --record), as the desktop program has it.
    std::unique_ptr<RtcTrackDirectory> _tracks;
    std::unique_ptr<PersistentAudioTapRegistry> _audioTaps;
    std::unique_ptr<DesktopRecorderPool> _recorders;
    std::unique_ptr<DesktopFrameRecorder> _frameRecorder;
    ScreenSaverWakeLock _wakeLock;
    // Camera at home: its meeting point; viewer at home: the cameras on the network.
    std::unique_ptr<HomeCameraHost> _home;
    std::optional<QString> _homeReported;
    std::unique_ptr<CameraBrowser> _browser;
    // Declared after what it uses: it goes first.
    std::unique_ptr<SessionProvider> _provider;
    // Viewer: armed alerts also show as desktop notifications when a session bus has the service.
    FreedesktopNotifier _notifier{QStringLiteral("Orvanta")};
    std::unique_ptr<AlertNotifications> _alertNotifications;
    // Owned by the provider, which deletes it after the session ends.
    QPointer<WebRtcController> _controller;
    QString _lastLine;
    QElapsedTimer _sinceStart;  // from the session's start, for the first-frame time
    bool _firstFrameShown = false;
    QSize _lastSize;
    quint64 _lastFrames = 0;
    std::optional<QString> _lastCaptureLost;
    bool _pictureStale = false;
    bool _noCameraReported = false;
    std::optional<AlertKind> _shownAlert;  // the kind of the alert last reported as started
    ArmState _armState = ArmState::disarmed;
    std::optional<SecurityEvent> _newestEvent;
    bool _recordingAsked = false;
    std::optional<QString> _shownRecording;       // the sink of the recording last reported as started
    std::optional<RecordingError> _shownRecordingError;
    qint64 _recordingReportedS = 0;                // elapsed seconds last printed
};

}  // namespace orvanta
