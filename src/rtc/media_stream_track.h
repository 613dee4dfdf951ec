#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvanta::rtc {

class AudioSink;
class VideoSink;

// A local (captured) or remote (received) audio or video track. Lives on the main thread;
// sinks are called on media threads. Operations that do not fit the track (torch on an audio
// track, PCM of a local track) throw RtcError.
class MediaStreamTrack : public QObject {
    Q_OBJECT
public:
    enum class Kind { Audio, Video };

    using QObject::QObject;

    virtual QString id() const = 0;
    virtual Kind kind() const = 0;
    QString kindName() const { return kind() == Kind::Audio ? QStringLiteral("audio") : QStringLiteral("video"); }
    // Remote tracks carry the id of the peer connection that receives them; local ones "".
    virtual bool isRemote() const = 0;
    virtual QString peerConnectionId() const = 0;

    // Local audio: false sends silence (the capture keeps running). Remote audio: false stops
    // playback (sinks still get the sound). Video keeps flowing; the flag is only reported.
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

    // Per-track microphone mute of a local audio track; muting also clears `enabled`.
    virtual void setMicrophoneMute(bool muted) = 0;
    virtual bool microphoneMuted() const = 0;

    // Lens switch of a local video track: moves to the next capture device (a synthetic source
    // changes its picture). Completes with whether the front lens is now in use.
    virtual QCoro::Task<bool> switchCamera() = 0;
    virtual bool hasTorch() const = 0;
    // Fails with RtcError when the capture device has no torch.
    virtual QCoro::Task<> setTorch(bool on) = 0;

    // The current frame of a video track as PNG bytes; fails while no frame has arrived yet.
    virtual QCoro::Task<QByteArray> captureFrame() = 0;
    // The same frame as an RGB32 picture, without the PNG round trip (converted off the UI
    // thread): for code that looks at pixels, such as motion detection.
    virtual QCoro::Task<QImage> captureImage() = 0;
    // Size of the last frame, empty before the first one.
    virtual QSize frameSize() const = 0;

    // Video tracks: frames to `sink` until it is removed. Not owned.
    virtual void addVideoSink(VideoSink* sink) = 0;
    virtual void removeVideoSink(VideoSink* sink) = 0;
    // Remote audio tracks: decoded PCM to `sink` until it is removed. Not owned.
    virtual void addAudioSink(AudioSink* sink) = 0;
    virtual void removeAudioSink(AudioSink* sink) = 0;

    // Local audio tracks: how loud the capture is now, 0..1 on a browser's audioLevel scale,
    // measured before the mute and whether or not any connection sends the track. Nothing for
    // other tracks.
    virtual std::optional<double> soundLevel() const { return std::nullopt; }

    // Ends a local track: its capture stops and its senders send nothing more.
    virtual void stop() = 0;
    // A local track also ends by itself when its capture fails (device unplugged or busy): then
    // `endedReason()` names the device and the error ("synthetic camera: device lost"). Empty
    // while the track runs and when it ended through stop() or its stream's dispose().
    virtual bool ended() const = 0;
    virtual QString endedReason() const { return {}; }

Q_SIGNALS:
    void endedChanged();
};

}  // namespace orvanta::rtc
