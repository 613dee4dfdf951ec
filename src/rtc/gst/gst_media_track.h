#pragma once

#include "rtc/gst/lifetime.h"
#include "rtc/media_stream_track.h"

#include <memory>

namespace orvanta::rtc::gst {

class AudioCapture;
class CaptureFailure;
class FrameHub;
class MainThreadGate;
class PcmHub;
class VideoCapture;

// The one track class of the GStreamer engine. A local track holds its capture (video or
// audio); a remote one holds the hub its receive branch feeds, which outlives any single
// transport so the track survives an ICE restart.
class GstMediaTrack : public MediaStreamTrack {
    Q_OBJECT
public:
    static std::shared_ptr<GstMediaTrack> localVideo(QString id, std::shared_ptr<VideoCapture> capture, bool front);
    static std::shared_ptr<GstMediaTrack> localAudio(QString id, std::shared_ptr<AudioCapture> capture,
                                                     bool deviceMuted);
    static std::shared_ptr<GstMediaTrack> remoteVideo(QString id, QString peerConnectionId,
                                                      std::shared_ptr<FrameHub> hub);
    static std::shared_ptr<GstMediaTrack> remoteAudio(QString id, QString peerConnectionId,
                                                      std::shared_ptr<PcmHub> hub);
    ~GstMediaTrack() override;

    QString id() const override { return _id; }
    Kind kind() const override { return _kind; }
    bool isRemote() const override { return !_peerConnectionId.isNull(); }
    QString peerConnectionId() const override { return _peerConnectionId.isNull() ? QString("") : _peerConnectionId; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override;
    void setMicrophoneMute(bool muted) override;
    bool microphoneMuted() const override { return _microphoneMuted; }
    QCoro::Task<bool> switchCamera() override;
    bool hasTorch() const override;
    QCoro::Task<> setTorch(bool on) override;
    QCoro::Task<QByteArray> captureFrame() override;
    QCoro::Task<QImage> captureImage() override;
    QSize frameSize() const override;
    void addVideoSink(VideoSink* sink) override;
    void removeVideoSink(VideoSink* sink) override;
    void addAudioSink(AudioSink* sink) override;
    void removeAudioSink(AudioSink* sink) override;
    void stop() override;
    bool ended() const override { return _ended; }
    QString endedReason() const override { return _endedReason; }
    std::optional<double> soundLevel() const override;

    // Engine side.
    void setDeviceMuted(bool muted);
    void markEnded();
    const std::shared_ptr<VideoCapture>& videoCapture() const { return _videoCapture; }
    const std::shared_ptr<AudioCapture>& audioCapture() const { return _audioCapture; }
    std::shared_ptr<FrameHub> frameHub() const;
    const std::shared_ptr<PcmHub>& pcmHub() const { return _pcmHub; }

private:
    GstMediaTrack(QString id, Kind kind, QString peerConnectionId);
    void applyMute();
    void watch(CaptureFailure& failure);
    void onCaptureFailed(const QString& reason);

    const QString _id;
    const Kind _kind;
    const QString _peerConnectionId;  // null for local tracks
    bool _enabled = true;
    bool _microphoneMuted = false;
    bool _deviceMuted = false;
    bool _front = false;
    bool _ended = false;
    QString _endedReason;
    std::shared_ptr<MainThreadGate> _gate;  // capture failures reach the track through it
    Lifetime _lifetime{QStringLiteral("Media track closed")};
    std::shared_ptr<VideoCapture> _videoCapture;
    std::shared_ptr<AudioCapture> _audioCapture;
    std::shared_ptr<FrameHub> _remoteFrames;
    std::shared_ptr<PcmHub> _pcmHub;
};

// A local capture track of this engine, of `kind`, still capturing; null otherwise.
const GstMediaTrack* capturingTrack(const MediaStreamTrack* track, MediaStreamTrack::Kind kind);

}  // namespace orvanta::rtc::gst
