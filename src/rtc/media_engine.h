#pragma once

#include "rtc/capture_constraints.h"
#include "rtc/local_recorder.h"
#include "rtc/media_settings.h"
#include "rtc/rtc_types.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace orvanta::rtc {

class MediaStream;
class MediaStreamTrack;
class PeerConnection;

// The WebRTC stack: capture streams, peer connections, the device-wide microphone switch and
// the lookups the host needs (connections by id, tracks by id). Main thread only.
class MediaEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens a capture stream with a microphone, a camera or both. Fails with RtcError when a
    // device cannot be opened, or when the constraints ask for neither.
    virtual QCoro::Task<std::shared_ptr<MediaStream>> getUserMedia(
        CaptureConstraints constraints) = 0;

    // Only the first STUN server is used (webrtcbin has room for one); every TURN URL is, and a
    // TURN server without a user or a credential is skipped.
    virtual std::unique_ptr<PeerConnection> createPeerConnection(
        PeerConnectionConfig configuration) = 0;

    // Device-wide microphone switch: muted sends silence on every local audio track.
    virtual void setMicrophoneMuted(bool muted) = 0;
    virtual bool microphoneMuted() const = 0;
    // The one mode is "inputMixer": the capture stays open while muted. Any other mode fails
    // with RtcError.
    virtual QCoro::Task<> setMicrophoneMuteMode(QString mode) = 0;

    // Level of the synthetic tone (peak amplitude 0..1), applied at once to every synthetic
    // microphone. No effect on real devices.
    virtual void setSyntheticToneLevel(double level) = 0;

    // Open peer connections (not owned), and track lookup within one of them (or any when
    // `peerConnectionId` is empty): what the host's audio tap needs.
    virtual QList<PeerConnection*> peerConnections() const = 0;
    virtual PeerConnection* peerConnection(const QString& id) const = 0;
    virtual std::shared_ptr<MediaStreamTrack> findTrack(const QString& peerConnectionId,
                                                        const QString& trackId) const = 0;

    virtual const MediaSettings& settings() const = 0;

    // Whether `video` is a local track of this engine whose capture pipeline can feed a recorder
    // (a camera of this process, not a received track or a track of another engine).
    virtual bool canRecord(const MediaStreamTrack& /*video*/) const { return false; }
    // A recorder of the local `video` (and `audio`, which may be null) tracks, not started yet.
    // Fails with RtcError when `canRecord` is false for `video` or `audio` is not a local
    // microphone of this engine.
    virtual std::unique_ptr<LocalRecorder> createLocalRecorder(std::shared_ptr<MediaStreamTrack> video,
                                                               std::shared_ptr<MediaStreamTrack> audio,
                                                               LocalRecordingOptions options);
};

// The GStreamer webrtcbin implementation.
std::unique_ptr<MediaEngine> createMediaEngine(const MediaSettings& settings, QObject* parent = nullptr);

}  // namespace orvanta::rtc
