/*
 * Gives one interface to four kinds of track: a local camera or microphone backed by a capture,
 * and remote video or audio backed by a hub. Each factory fills in just one source, and the
 * methods test which one is there, throwing or returning an empty value when it does not fit.
 * Frames are read through frameHub() whatever their origin, and three separate mute states are
 * merged in applyMute(). A track ends once, through stop() or a capture failure, and both release
 * the device before endedChanged is emitted.
 */
#include "rtc/gst/gst_media_track.h"

#include "rtc/gst/audio_capture.h"
#include "rtc/gst/capture_failure.h"
#include "rtc/gst/frame_hub.h"
#include "rtc/gst/main_thread_gate.h"
#include "rtc/gst/pcm_hub.h"
#include "rtc/gst/pending_result.h"
#include "rtc/gst/video_capture.h"
#include "rtc/rtc_error.h"

#include <QBuffer>

#include <type_traits>
#include <QLoggingCategory>
#include <QThreadPool>

Q_LOGGING_CATEGORY(lcRtcTrack, "orvanta.rtc.track", QtInfoMsg)

namespace orvanta::rtc::gst {

namespace {
// Even a loaded machine encodes one 1080p PNG in well under this.
constexpr int kFrameCaptureTimeoutMs = 10000;
}  // namespace

GstMediaTrack::GstMediaTrack(QString id, Kind kind, QString peerConnectionId)
    : _id(std::move(id)),
      _kind(kind),
      _peerConnectionId(std::move(peerConnectionId)),
      _gate(MainThreadGate::create(this)) {}

// The lifetime ends and the gate closes first, so that no posted failure runs on a track being
// destroyed. Stopping the captures here means that dropping the last reference releases the
// device; endedChanged is not emitted.
GstMediaTrack::~GstMediaTrack() {
    _lifetime.end();
    _gate->close();
    if (_videoCapture) _videoCapture->stop();
    if (_audioCapture) _audioCapture->stop();
}

// The capture is expected to be started already. The watch is set up last, because a reported
// failure uses `_videoCapture`.
std::shared_ptr<GstMediaTrack> GstMediaTrack::localVideo(QString id, std::shared_ptr<VideoCapture> capture,
                                                         bool front) {
    std::shared_ptr<GstMediaTrack> t(new GstMediaTrack(std::move(id), Kind::Video, QString()));
    t->_videoCapture = std::move(capture);
    t->_front = front;
    t->watch(*t->_videoCapture->failure());
    return t;
}

std::shared_ptr<GstMediaTrack> GstMediaTrack::localAudio(QString id, std::shared_ptr<AudioCapture> capture,
                                                         bool deviceMuted) {
    std::shared_ptr<GstMediaTrack> t(new GstMediaTrack(std::move(id), Kind::Audio, QString()));
    t->_audioCapture = std::move(capture);
    t->_deviceMuted = deviceMuted;
    // Brings the capture to the engine's mute state before anyone gets hold of the track.
    t->applyMute();
    t->watch(*t->_audioCapture->failure());
    return t;
}

// Has no capture, so stop() only marks it ended, and the lens and torch calls throw.
std::shared_ptr<GstMediaTrack> GstMediaTrack::remoteVideo(QString id, QString peerConnectionId,
                                                          std::shared_ptr<FrameHub> hub) {
    std::shared_ptr<GstMediaTrack> t(new GstMediaTrack(std::move(id), Kind::Video, std::move(peerConnectionId)));
    t->_remoteFrames = std::move(hub);
    return t;
}

std::shared_ptr<GstMediaTrack> GstMediaTrack::remoteAudio(QString id, QString peerConnectionId,
                                                          std::shared_ptr<PcmHub> hub) {
    std::shared_ptr<GstMediaTrack> t(new GstMediaTrack(std::move(id), Kind::Audio, std::move(peerConnectionId)));
    t->_pcmHub = std::move(hub);
    return t;
}

// Null for audio tracks; callers turn that into an error, an empty size or nothing at all.
std::shared_ptr<FrameHub> GstMediaTrack::frameHub() const {
    if (_videoCapture) return _videoCapture->frames();
    return _remoteFrames;
}

// Silences playback on a remote audio track and the capture on a local one. On a video track only
// the flag changes here.
void GstMediaTrack::setEnabled(bool enabled) {
    _enabled = enabled;
    if (_pcmHub) _pcmHub->setPlaybackEnabled(enabled);
    applyMute();
}

// Moves `_enabled` along with the mute. The reverse does not hold: after setMicrophoneMute(true),
// setEnabled(true) sets the flag but the capture stays muted.
void GstMediaTrack::setMicrophoneMute(bool muted) {
    if (!_audioCapture) throw RtcError("Microphone mute needs a local audio track");
    _microphoneMuted = muted;
    _enabled = !muted;
    applyMute();
}

void GstMediaTrack::setDeviceMuted(bool muted) {
    _deviceMuted = muted;
    applyMute();
}

// Any one of the three reasons mutes, so sound flows only when none applies. Unmuting the track
// while the device mute is on therefore changes nothing until that is lifted as well. Every setter
// must end here for its change to reach the capture.
void GstMediaTrack::applyMute() {
    if (_audioCapture) _audioCapture->setMuted(_microphoneMuted || _deviceMuted || !_enabled);
}

QCoro::Task<bool> GstMediaTrack::switchCamera() {
    if (!_videoCapture || _ended) throw RtcError("Lens switch needs a live local video track");
    const int index = _videoCapture->switchDevice();
    // Device 0 is the back lens (the capture starts there), the next one the front lens.
    _front = index % 2 == 1;
    co_return _front;
}

// An empty result means there is no local microphone, which differs from a level of silence.
std::optional<double> GstMediaTrack::soundLevel() const {
    if (!_audioCapture) return std::nullopt;
    return _audioCapture->level();
}

bool GstMediaTrack::hasTorch() const { return _videoCapture && _videoCapture->hasTorch(); }

QCoro::Task<> GstMediaTrack::setTorch(bool on) {
    if (!_videoCapture) throw RtcError("Torch needs a local video track");
    _videoCapture->setTorch(on);
    co_return;
}

namespace {
// The last frame of `hub` converted on Qt's pool, optionally compressed to PNG there too.
template <typename T>
void convertOffThread(FrameHub& hub, PendingResult<T> result, bool png) {
    SampleRef sample = hub.lastSample();
    if (!sample) throw RtcError("No video frame yet");
    // The pool's function has to be copyable and SampleRef is handed over by release(), so
    // ownership moves to a shared pointer that unrefs the sample after the last copy.
    auto shared = std::shared_ptr<GstSample>(sample.release(), GstSampleUnref{});
    // Conversion (and PNG compression) take tens of milliseconds at 720p: keep them off the UI.
    QThreadPool::globalInstance()->start([shared, result, png] {
        const QImage image = FrameHub::toImage(shared.get());
        QByteArray bytes;
        if (png && !image.isNull()) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // PNG is lossless, so the quality of 80 only trades file size for speed by choosing
            // light compression.
            image.save(&buffer, "PNG", 80);
        }
        // Goes back to the application's thread, so the result is settled there and not on the
        // pool thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [result, image, bytes = std::move(bytes)] {
                // `bytes` is empty by design when an image was asked for, so it counts as a
                // failure only for PNG; without the type test captureImage() would always fail.
                if (image.isNull() || (std::is_same_v<T, QByteArray> && bytes.isEmpty())) {
                    result.fail(std::make_exception_ptr(RtcError("Frame could not be converted")));
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    result.resolve(bytes);
                } else {
                    result.resolve(image);
                }
            },
            Qt::QueuedConnection);
    });
}
}  // namespace

QCoro::Task<QByteArray> GstMediaTrack::captureFrame() {
    auto hub = frameHub();
    if (!hub) throw RtcError("Frame capture needs a video track");
    // Made before the work is queued, so the timeout also covers waiting for a free pool thread.
    PendingResult<QByteArray> result(_lifetime.token(), QStringLiteral("Frame capture"), kFrameCaptureTimeoutMs);
    convertOffThread(*hub, result, true);
    QByteArray png = co_await result;
    co_return png;
}

QCoro::Task<QImage> GstMediaTrack::captureImage() {
    auto hub = frameHub();
    if (!hub) throw RtcError("Frame capture needs a video track");
    PendingResult<QImage> result(_lifetime.token(), QStringLiteral("Frame capture"), kFrameCaptureTimeoutMs);
    convertOffThread(*hub, result, false);
    QImage image = co_await result;
    co_return image;
}

// Without a hub the size is the invalid QSize(), not 0 × 0.
QSize GstMediaTrack::frameSize() const {
    auto hub = frameHub();
    return hub ? hub->frameSize() : QSize();
}

void GstMediaTrack::addVideoSink(VideoSink* sink) {
    auto hub = frameHub();
    if (!hub) throw RtcError("Video sinks need a video track");
    hub->addSink(sink);
}

// Unlike adding, removing from a track without video is silently ignored, so clean-up code need
// not check the kind.
void GstMediaTrack::removeVideoSink(VideoSink* sink) {
    if (auto hub = frameHub()) hub->removeSink(sink);
}

void GstMediaTrack::addAudioSink(AudioSink* sink) {
    if (!_pcmHub) throw RtcError("Audio sinks need a remote audio track");
    _pcmHub->addSink(sink);
}

void GstMediaTrack::removeAudioSink(AudioSink* sink) {
    if (_pcmHub) _pcmHub->removeSink(sink);
}

// Leaves `_endedReason` alone, so a reason is present only when the capture failed. A failure that
// arrives afterwards is ignored.
void GstMediaTrack::stop() {
    if (_ended) return;
    if (_videoCapture) _videoCapture->stop();
    if (_audioCapture) _audioCapture->stop();
    markEnded();
}

// The report comes through the gate, which the destructor closes; that is what makes capturing
// `this` possible here.
void GstMediaTrack::watch(CaptureFailure& failure) {
    failure.watch(_gate, [this](QString reason) { onCaptureFailed(reason); });
}

void GstMediaTrack::onCaptureFailed(const QString& reason) {
    if (_ended) return;
    qCWarning(lcRtcTrack).noquote() << "local" << kindName() << "track" << _id << "ended, capture failed:" << reason;
    // Stored before markEnded(), so a slot on endedChanged can already read why the track ended.
    _endedReason = reason;
    // The pipeline is in error and holds the device: let it go, so the device can be opened again.
    if (_videoCapture) _videoCapture->stop();
    if (_audioCapture) _audioCapture->stop();
    markEnded();
}

void GstMediaTrack::markEnded() {
    if (_ended) return;
    // Set before the signal, so a slot that calls stop() returns at once and the signal is emitted
    // only once.
    _ended = true;
    Q_EMIT endedChanged();
}

// Null for a null track, another implementation's track, a remote or ended one, or one of the
// wrong kind. The pointer is borrowed; callers that need the capture for longer copy its shared
// pointer.
const GstMediaTrack* capturingTrack(const MediaStreamTrack* track, MediaStreamTrack::Kind kind) {
    const auto* gst = dynamic_cast<const GstMediaTrack*>(track);
    if (!gst || gst->isRemote() || gst->kind() != kind || gst->ended()) return nullptr;
    const bool open = kind == MediaStreamTrack::Kind::Video ? static_cast<bool>(gst->videoCapture())
                                                            : static_cast<bool>(gst->audioCapture());
    return open ? gst : nullptr;
}

}  // namespace orvanta::rtc::gst
