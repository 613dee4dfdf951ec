#pragma once

#include "core/lifetime.h"
#include "core/observable.h"
#include "models/alert_kind.h"
#include "models/baby_display_mode.h"
#include "models/device_role.h"
#include "models/recording_error.h"
#include "models/recording_quality.h"
#include "models/recording_sink.h"
#include "models/signaling_message.h"
#include "models/monitor_status.h"
#include "services/recording/room_recording.h"
#include "services/webrtc/peer_link.h"
#include "services/webrtc/reconnection_manager.h"

#include <rtc/capture_constraints.h>
#include <rtc/video_renderer.h>

#include <QDateTime>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvanta {

class Clock;
class EventLogService;
class FrameRecorder;
class LocalRecordingService;
class MotionDetector;
class ParentLocalRecordingService;
class VadService;
class SettingsService;
class SignalingService;
class TimerHandle;

namespace rtc {
class MediaEngine;
class MediaStream;
class MediaStreamTrack;
class PeerConnection;
}  // namespace rtc

// What a controller needs from the rest of the app. The references are owned elsewhere and
// outlive the controller; the factories make the parts the controller owns, so a test can hand in
// a signaling client on a fake server or a recorder of its own.
struct ControllerServices {
    Clock& clock;
    SettingsService& settings;
    EventLogService& eventLog;
    rtc::MediaEngine& media;
    // Whether this viewer's security mode is armed (alerts are accepted only then).
    std::function<bool()> securityArmed = [] { return false; };
    // The phone profile (camera-capable, hold-to-talk) rather than the desktop viewer: the
    // profile the program was started with (AppPlatform); the desktop unless told.
    std::function<bool()> isMobile = [] { return false; };
    // This controller's own signaling client; by default one on the configured endpoint.
    std::function<std::shared_ptr<SignalingService>()> makeSignaling = nullptr;
    // The camera's report of an alert start to the server (label, reason, PIN); not awaited.
    std::function<void(std::optional<QString>, AlertKind, QString)> reportAlert = [](auto&&...) {};
    // The program's MP4 recorder (viewer-side recording), not owned; null in a program without one.
    FrameRecorder* frameRecorder = nullptr;
    // Shows a saved file (selected) or a folder in the file manager; by default the desktop's.
    std::function<void(const QString&)> revealInFileManager = nullptr;
    // The camera-side recorder; by default the platform's.
    std::function<std::unique_ptr<LocalRecordingService>()> makeLocalRecorder = nullptr;
};

// The live session engine of one camera link. A camera station has one, serving every viewer of
// its room over one peer connection each; a viewer has one per watched camera. Observable: the
// screens rebuild from its state after every changed(); what changes often on its own (the sound
// level, the recording's time) has a signal of its own instead.
//
// Its implementation is split by concern: webrtc_controller.cpp (state, start and end of a
// session), _dispatch (incoming messages), _negotiation (offers, answers, candidates),
// _supervision (ICE states, time-outs, recovery, route), _quality, _talkback, _controls and
// _recording.
class WebRtcController final : public Observable {
    Q_OBJECT
public:
    WebRtcController(ControllerServices services, DeviceRole role,
                     std::optional<QString> displayName = std::nullopt, QObject* parent = nullptr);
    ~WebRtcController() override;

    // --- Lifecycle ---
    QCoro::Task<> startSession(std::optional<QString> existingPin = std::nullopt);
    QCoro::Task<> hangUp();
    void dispose();
    bool disposed() const { return _disposed; }

    int connectedParents() const;

    // --- Talk-back (viewers) ---
    QCoro::Task<> setPushToTalk(bool on);
    QCoro::Task<> warmDesktopParentMic();

    // --- Remote camera controls ---
    QCoro::Task<> setTorch(bool on);
    QCoro::Task<> setDisplayMode(BabyDisplayMode mode, bool broadcast = true);
    QCoro::Task<> switchCamera();

    // --- Alerts ---
    void clearSecurityAlert();
    // The user closed the alert's banner. The alert ends for this viewer; a camera that is
    // offline stays quiet until it is back, but is brought up again every kOfflineRemindMs while
    // it stays away.
    void dismissSecurityAlert();
    // Viewer: tells the camera whether this viewer is armed (a failed send is logged).
    QCoro::Task<> broadcastArmedState(bool armed);
    // The live sound level, 0..1: the camera's own microphone, or what a viewer receives from
    // its camera. Announced by soundLevelChanged(), not changed(), four times a second.
    double soundLevel() const { return _soundLevel; }
    // The level at which the camera's detector starts a sound alert (the sensitivity setting).
    double alertThreshold() const;

    // How long an armed viewer waits before it calls its camera offline: longer than a Wi-Fi
    // blip plus one ICE restart (connectivity is judged lost after 5 s, failed after 15 s, and a
    // restart usually lands within seconds), short enough that a parent knows within half a minute.
    static constexpr qint64 kOfflineAlertMs = 30'000;
    static constexpr qint64 kOfflineCheckMs = 1'000;
    // A closed offline alert of a camera that stays away comes back after this long (without
    // another event). A camera that stays away is a monitor that watches nothing: a parent who
    // closed the banner half asleep must hear of it again, but not so often that a camera left
    // off on purpose nags all night (disarming or removing it ends that).
    static constexpr qint64 kOfflineRemindMs = 10 * 60'000;
    // A camera alert that starts again (same reason) within this time of its end is the same
    // alert: a crying child pauses for breath for a second or a few, and each pause would
    // otherwise start a new event and notification. The end itself is announced at once.
    static constexpr qint64 kAlertContinueMs = 8'000;
    static constexpr qint64 kLevelPollMs = 250;
    static constexpr qint64 kMotionPollMs = 800;

    // --- Recording ---
    // The screens' one entry point: on the camera sink the camera records itself; on the
    // parentLocal sink this computer records into `outputDirectory`. False (with recordingError
    // set) when it could not start.
    QCoro::Task<bool> setRecording(bool on, RecordingQuality quality = RecordingQuality::medium,
                                   RecordingSink sink = RecordingSink::baby,
                                   std::optional<QString> outputDirectory = std::nullopt);
    void revealLocalRecordingsFolder();
    std::optional<QString> loadRememberedRecordingsDirectory() const;
    // Viewer: the file this computer's recording of this camera saved last, if any.
    const std::optional<QString>& lastLocalRecordingPath() const;
    // Viewer: the length of one file of this computer's recording (a station's option).
    void setLocalRecordingSegmentMs(qint64 ms);
    qint64 recordingElapsedMs() const;
    bool canControlBabyStation() const;
    void clearRecordingError();

    // --- State the screens read (changes are announced by changed()) ---
    DeviceRole role() const { return _role; }
    const std::optional<QString>& displayName() const { return _displayName; }
    rtc::VideoRenderer& localRenderer() { return _localRenderer; }
    rtc::VideoRenderer& remoteRenderer() { return _remoteRenderer; }
    const rtc::VideoRenderer& remoteRenderer() const { return _remoteRenderer; }
    const std::optional<QString>& babyPeerId() const { return _babyPeerId; }
    const std::optional<QString>& pin() const { return _pin; }
    MonitorStatus status() const { return _status; }
    bool securityAlertActive() const { return _securityAlertActive; }
    const std::optional<AlertKind>& securityAlertReason() const { return _securityAlertReason; }
    BabyDisplayMode displayMode() const { return _displayMode; }
    bool torchOn() const { return _torchOn; }
    bool frontCamera() const { return _frontCamera; }
    bool pushToTalkActive() const { return _pushToTalkActive; }
    bool isRecording() const { return _room.active(); }
    RecordingQuality recordingQuality() const { return _room.quality(); }
    RecordingSink recordingSink() const { return _room.sink(); }
    const std::optional<QDateTime>& recordingStartedAt() const { return _room.startedAt(); }
    int recordingSegment() const { return _room.segment(); }
    const std::optional<RecordingError>& recordingError() const { return _room.error(); }
    const QString& icePath() const { return _icePath; }
    // Viewer: connected, but no picture has arrived for a while (a frozen camera, a lost capture).
    bool pictureStale() const { return _pictureStale; }
    // Camera: why the capture device was lost, while it is; the camera retries it meanwhile.
    const std::optional<QString>& captureLost() const { return _captureLost; }
    // Viewer: in the room for kNoCameraMs without hearing from a camera (a mistyped PIN, a
    // camera not started yet); it keeps waiting, and this ends when the camera answers.
    bool noCameraYet() const { return _noCameraYet; }
    // Viewer: the start could not reach the room; it is retried with back-off until it does.
    bool startFailed() const { return _startFailed; }

    static constexpr qint64 kNoCameraMs = 15'000;

    // No decoded frame for this long on a connected viewer shows the picture as stale.
    static constexpr qint64 kStalePictureMs = 3'000;
    // A lost capture device is tried again this often.
    static constexpr qint64 kCaptureRetryMs = 3'000;

    // A new random six-digit PIN: the room of a camera that starts without one.
    static QString newPin() { return _generatePin(); }

    // For tests and diagnostics.
    MotionDetector& motionDetector() { return *_motion; }
    std::shared_ptr<PeerLink> peer(const QString& peerId) const;
    ReconnectionManager& reconnection() { return *_reconnect; }
    std::shared_ptr<rtc::MediaStream> localStream() const { return _localStream; }
    std::shared_ptr<rtc::MediaStream> parentMicStream() const { return _parentMicStream; }
    bool parentMicNegotiated() const { return _parentMicNegotiated; }

Q_SIGNALS:
    // Viewer: an alert was accepted (sound, motion) or the camera went offline (offline).
    void alertRaised(orvanta::AlertKind reason);
    void soundLevelChanged();
    // The recording's elapsed time moved on (once a second while a recording shows; read it from
    // recordingElapsedMs()). Announced instead of changed(): a clock's second is not a change of
    // state, and every screen rebuilds itself on changed().
    void recordingElapsedChanged();
    // Viewer: a segment of this computer's recording was saved.
    void recordingSaved(const QString& path);

private:
    // Entry point of incoming messages (the signaling client's listener).
    QCoro::Task<> _onSignal(SignalingMessage message);

    static QString _generatePin();

    // Lifecycle (webrtc_controller.cpp)
    QCoro::Task<> _ensureLocalMedia();
    // Opens a capture stream on behalf of this controller (closed again if it went meanwhile).
    QCoro::Task<std::shared_ptr<rtc::MediaStream>> _openStream(rtc::CaptureConstraints constraints);
    // A new capture stream with the camera constraints of the current quality setting.
    QCoro::Task<std::shared_ptr<rtc::MediaStream>> _openCapture();
    std::optional<QString> _resolveBabyPeerId();
    bool _isSignalFromBaby(const SignalingMessage& message) const;
    QCoro::Task<> _closeAllPeers();
    QCoro::Task<> _disposePeer(QString peerId);
    // Sends one message of this station (room = pin, fromRole = role) and waits for it.
    QCoro::Task<> _send(PeerSignalType type, std::optional<QString> toPeerId,
                        std::optional<Json> payload = std::nullopt);
    void _sendDetached(PeerSignalType type, std::optional<QString> toPeerId,
                       std::optional<Json> payload, const QString& what);
    void _setStatus(MonitorStatus status);

    // Dispatch (webrtc_controller_dispatch.cpp)
    QCoro::Task<> _route(SignalingMessage message);
    QCoro::Task<> _onCryAlert(SignalingMessage message);
    QCoro::Task<> _onHangup(SignalingMessage message);
    QCoro::Task<> _onRecordingRequest(SignalingMessage message);

    // Negotiation (webrtc_controller_negotiation.cpp)
    QCoro::Task<std::shared_ptr<PeerLink>> _ensurePeer(QString peerId);
    QCoro::Task<> _createAndSendOffer(QString peerId, bool iceRestart = false);
    QCoro::Task<> _handleOffer(SignalingMessage message);
    QCoro::Task<> _handleAnswer(SignalingMessage message);
    QCoro::Task<> _handleRemoteIce(SignalingMessage message);
    QCoro::Task<> _flushPendingIce(std::shared_ptr<PeerLink> link);
    void _addLocalTracks(PeerLink& link);
    void _onLocalCandidate(const QString& peerId, const rtc::IceCandidate& candidate);
    void _onRemoteTrack(const rtc::TrackEvent& event);

    // Supervision (webrtc_controller_supervision.cpp)
    void _onIceConnectionState(const QString& peerId, const rtc::PeerConnection* pc, rtc::IceConnectionState state);
    void _armIceConnectTimeout(const QString& peerId);
    void _cancelIceConnectTimeout();
    void _scheduleDisconnectReconnect(const QString& reason);
    void _cancelDisconnectDebounce();
    QCoro::Task<> _performIceRestart();
    // Viewer: what a joined room starts (sound meter, offline watch, the wait for the camera).
    void _onViewerJoined();
    // Viewer: a start that failed, tried again (connect and join).
    QCoro::Task<> _retryStart();
    void _watchForCamera();
    // Viewer: the camera answered in the room (its ready or its offer).
    void _cameraFound();
    // Viewer: the link reached its camera; the first time in a session it is logged.
    void _logCameraConnected();
    QCoro::Task<> _refreshSelectedCandidate(QString peerId, int attempt = 0);
    void _scheduleRefresh(const QString& peerId, int attempt, qint64 delayMs);

    // Quality (webrtc_controller_quality.cpp)
    VideoQuality _effectiveQualityForPeer(const PeerLink& link) const;
    QCoro::Task<> _applyVideoEncoding(QString peerId);
    QCoro::Task<> _sendQualityPreference();
    QCoro::Task<> _handleQualitySettingChanged();
    void _onSettingsChanged();

    // Talk-back (webrtc_controller_talkback.cpp)
    QCoro::Task<> _ensureDesktopMicMuteMode();
    QCoro::Task<std::shared_ptr<rtc::MediaStream>> _ensureMutedParentMicStream();
    void _setParentMicSendEnabled(rtc::MediaStreamTrack& track, bool send);
    QCoro::Task<bool> _attachMutedParentMicToPc(std::shared_ptr<PeerLink> link);
    // The talk-back microphone track (fails when the capture has none); with a link, muted and
    // carried by that link's connection.
    QCoro::Task<std::shared_ptr<rtc::MediaStreamTrack>> _parentMicTrack(std::shared_ptr<PeerLink> mutedOn = nullptr);
    QCoro::Task<bool> _negotiateParentMic(std::shared_ptr<PeerLink> link, QString babyPeerId);
    QCoro::Task<> _setParentMicTalk(bool on, QString kind);

    // Remote camera controls (webrtc_controller_controls.cpp)
    QCoro::Task<> _applyTorch(bool on, bool broadcast);
    // Camera: tells one viewer the torch, display mode and lens as they are now.
    void _sendControlsState(const QString& peerId);
    // Viewer: sends a request whose change is already shown; `takeBack` undoes that change when
    // the request cannot be sent (`revision` counts the changes of what it shows).
    QCoro::Task<> _sendViewerRequest(PeerSignalType type, Json payload,
                                     quint64 WebRtcController::*revision,
                                     std::function<void()> takeBack);

    // Recording state (webrtc_controller_recording.cpp)
    QCoro::Task<> _broadcastRecordingState(std::optional<QString> toPeerId = std::nullopt);
    QCoro::Task<> _startLocalRecording(RecordingQuality quality);
    // `failure`: why the recording ended by itself; the room is told it as the recording's error.
    QCoro::Task<> _stopLocalRecording(bool broadcast, std::optional<QString> failure = std::nullopt);
    // The camera's recorder failed while recording: the recording ends, and the room hears why.
    QCoro::Task<> _onLocalRecordingFailed(QString reason);
    // `error`: why a viewer's recording ended by itself; the room is told it.
    QCoro::Task<> _handleParentLocalRecordingRequest(bool active, QString requester, RecordingQuality quality,
                                                     std::optional<RecordingError> error = std::nullopt);
    // This computer's recording ended by itself (a full disk, a segment that could not begin).
    void _onParentLocalRecordingFailed(const QString& reason);
    void _applyRemoteRecordingState(const RecordingAnnouncement& word);
    void _setRecordingError(const RecordingError& error);
    void _armRecordingTick();
    void _cancelRecordingTick();
    void _onRecordingTick();
    QCoro::Task<bool> _startParentLocalRecording(RecordingQuality quality, std::optional<QString> folder);
    QCoro::Task<> _stopParentLocalRecording(bool notifyCamera);
    Json _parentLocalRequest(bool active, std::optional<RecordingQuality> quality,
                             std::optional<RecordingError> error = std::nullopt) const;

    // Stale picture watch (viewer) and lost capture (camera): webrtc_controller_media.cpp
    void _watchPicture();
    void _onPictureFrame();
    void _checkPicture();
    void _stopPictureWatch();
    void _watchCapture();
    void _onCaptureEnded(std::shared_ptr<rtc::MediaStreamTrack> track);
    QCoro::Task<> _reopenCapture();

    // Alerts (webrtc_controller_alerts.cpp)
    void _createDetectors();
    void _startLevelPolling();
    QCoro::Task<> _onLevelTick();
    rtc::PeerConnection* _firstPeerConnection() const;
    // Viewer: the audio level its first connection receives; 0 when unknown.
    QCoro::Task<double> _readReceivedLevel();
    // Camera: how loud its microphone is; 0 without one.
    double _microphoneLevel() const;
    void _setSoundLevel(double level);
    void _startMotionPolling();
    QCoro::Task<> _onMotionTick();
    // Camera: a viewer is in the room, whatever the state of its media link.
    bool _watched() const;
    void _onLocalSecuritySense(bool active, AlertKind reason);
    void _endSecurityAlert();
    void _stopAlertPolling();
    void _watchOffline();
    void _checkOffline();

    // Awaits work outside this controller on its behalf: ends with OwnerGone once it is disposed.
    template <typename T>
    QCoro::Task<T> _guard(QCoro::Task<T> task) {
        return guarded(_lifetime.token(), std::move(task));
    }

    // The tests' way to the signaling client, the peer links, the recorder and the message
    // entry point, and to the states they start from (tests/support/controller_test_access.h).
    friend class ControllerTestAccess;

    const DeviceRole _role;
    const std::optional<QString> _displayName;
    rtc::VideoRenderer _localRenderer;
    rtc::VideoRenderer _remoteRenderer;
    std::optional<QString> _babyPeerId;
    std::optional<QString> _pin;
    MonitorStatus _status = MonitorStatus::idle;
    bool _securityAlertActive = false;
    std::optional<AlertKind> _securityAlertReason;
    BabyDisplayMode _displayMode = BabyDisplayMode::normal;
    bool _torchOn = false;
    bool _frontCamera = false;
    bool _pushToTalkActive = false;
    RoomRecording _room;
    QString _icePath;
    bool _pictureStale = false;
    std::optional<QString> _captureLost;
    bool _noCameraYet = false;
    bool _startFailed = false;

    ControllerServices _services;
    // Shared so that a leave request started by dispose() can finish after the controller is gone.
    std::shared_ptr<SignalingService> _signaling;
    quint64 _listenerId = 0;
    std::vector<std::pair<QString, std::shared_ptr<PeerLink>>> _peers;
    std::unique_ptr<ReconnectionManager> _reconnect;
    std::unique_ptr<LocalRecordingService> _localRecorder;
    std::unique_ptr<ParentLocalRecordingService> _parentRecorder;
    QMetaObject::Connection _settingsConnection;

    std::unique_ptr<TimerHandle> _disconnectDebounce;
    std::unique_ptr<TimerHandle> _iceConnectTimer;
    std::unique_ptr<TimerHandle> _torchTimer;
    std::unique_ptr<TimerHandle> _recordingErrorTimer;
    std::unique_ptr<TimerHandle> _recordingTick;
    // Pending route-text refreshes, by peer id.
    std::map<QString, std::unique_ptr<TimerHandle>> _refreshTimers;

    std::shared_ptr<rtc::MediaStream> _localStream;
    std::shared_ptr<rtc::MediaStream> _parentMicStream;
    bool _parentMicNegotiated = false;
    bool _desktopMicMuteModeSet = false;
    // Talk-back: what the last press or release asked for, and whether one is being applied.
    bool _talkWanted = false;
    bool _talkApplying = false;
    // Viewer: bumped by every change of the torch or display mode (a tap, the camera's word), so
    // a request that could not be sent takes back only its own change.
    quint64 _torchRevision = 0;
    quint64 _displayRevision = 0;
    bool _disposed = false;

    qint64 _lastFrameAtMs = 0;
    std::unique_ptr<TimerHandle> _pictureTimer;
    std::unique_ptr<TimerHandle> _captureRetryTimer;
    std::vector<QMetaObject::Connection> _captureConnections;
    bool _reopeningCapture = false;

    std::unique_ptr<VadService> _vad;
    std::unique_ptr<MotionDetector> _motion;
    std::unique_ptr<TimerHandle> _levelTimer;
    std::unique_ptr<TimerHandle> _motionTimer;
    // Camera: the alert event started last, and when it ended (monotonic ms) once it has.
    struct AlertEvent {
        AlertKind reason;
        QString id;
        std::optional<qint64> endedAtMs;
    };
    std::optional<AlertEvent> _lastAlert;
    // Viewer: the camera's alert event this viewer logged last.
    std::optional<QString> _acceptedAlertId;
    std::unique_ptr<TimerHandle> _offlineTimer;
    std::optional<qint64> _unhealthySince;
    // This outage has its event; a closed offline alert stays closed until this time.
    bool _offlineLogged = false;
    std::optional<qint64> _offlineQuietUntil;
    // Viewer: the camera was heard from in this session; its connection was logged.
    bool _cameraSeen = false;
    bool _cameraConnectedLogged = false;
    std::unique_ptr<TimerHandle> _noCameraTimer;
    double _soundLevel = 0.0;

    // Ended by dispose(): every wait of this controller on outside work ends then, and nothing
    // new starts.
    Lifetime _lifetime;
};

}  // namespace orvanta
