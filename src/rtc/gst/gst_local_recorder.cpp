#include "rtc/gst/gst_local_recorder.h"

#include "rtc/gst/audio_capture.h"
#include "rtc/gst/capture_tap.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/main_thread_gate.h"
#include "rtc/gst/pending_result.h"
#include "rtc/gst/reaper.h"
#include "rtc/gst/recording_pipeline.h"
#include "rtc/gst/video_capture.h"
#include "rtc/rtc_error.h"

#include <QFile>
#include <QFileInfo>
#include <QSize>

#include <cmath>

namespace orvanta::rtc::gst {

namespace {
// The encoders drain a few frames and the muxer writes one fragment: well under a second, even
// on a loaded machine. Past this the pipeline is stopped and the file keeps its fragments.
constexpr std::chrono::milliseconds kFinishTimeout{10'000};
constexpr int kStopWaitMs = 15'000;
// Frames and sound buffers (10 ms) that may wait between the capture tee and the recorder.
constexpr unsigned kTapFrames = 4;
constexpr unsigned kTapSoundBuffers = 50;
}  // namespace

GstLocalRecorder::GstLocalRecorder(std::shared_ptr<VideoCapture> video, std::shared_ptr<AudioCapture> audio,
                                   LocalRecordingOptions options, std::shared_ptr<Reaper> reaper)
    : _videoCapture(std::move(video)),
      _audioCapture(std::move(audio)),
      _options(std::move(options)),
      _reaper(std::move(reaper)),
      _gate(MainThreadGate::create(this)) {}

GstLocalRecorder::~GstLocalRecorder() {
    _lifetime.end();
    _gate->close();
    if (_pipeline) finishInBackground({});
}

QSize GstLocalRecorder::recordedSize(int width, int height, LocalRecordingQuality quality) {
    const int target = LocalRecordingProfile::of(quality).height;
    if (height <= target || height <= 0) return {width, height};
    // Even sizes: the encoder's 4:2:0 picture needs them.
    const int scaledWidth = static_cast<int>(std::lround(static_cast<double>(width) * target / height / 2.0)) * 2;
    return {scaledWidth, target};
}

QCoro::Task<> GstLocalRecorder::start() {
    begin();
    co_return;
}

void GstLocalRecorder::begin() {
    if (_pipeline || _stopping) throw RtcError("The recording is already running");
    if (_videoCapture->stopped()) throw RtcError("The camera is not capturing");
    const QFileInfo folder(_options.folder);
    if (!folder.isDir() || !folder.isWritable()) throw RtcError(QStringLiteral("Cannot write to %1").arg(_options.folder));

    RecordingPipelineConfig config;
    const QSize size = recordedSize(_videoCapture->width(), _videoCapture->height(), _options.quality);
    config.width = size.width();
    config.height = size.height();
    config.fps = _videoCapture->fps();
    config.profile = LocalRecordingProfile::of(_options.quality);
    config.audio = _audioCapture && !_audioCapture->stopped();
    config.folder = _options.folder;
    config.segmentMs = std::max<qint64>(_options.segmentMs, 1000);
    config.segmentName = _options.segmentName;
    RecordingPipelineEvents events;
    events.segmentNamed = [gate = _gate, this](const QString& path) {
        gate->post([this, path] { _files.append(path); });
    };
    events.failed = [gate = _gate, this](const QString& reason) { gate->post([this, reason] { onFailed(reason); }); };

    auto pipeline = std::make_shared<RecordingPipeline>(std::move(config), std::move(events));
    pipeline->start();
    _files.clear();
    _failure.reset();
    _pipeline = std::move(pipeline);
    try {
        _videoTap = tapVideo(*_videoCapture);
        if (_audioCapture && !_audioCapture->stopped()) _audioTap = tapAudio(*_audioCapture);
    } catch (const RtcError&) {
        _videoTap.reset();
        _reaper->run([pipeline = std::move(_pipeline)] { pipeline->halt(); });
        throw;
    }
}

std::unique_ptr<CaptureTap> GstLocalRecorder::tapVideo(VideoCapture& capture) {
    return capture.addTap(kTapFrames, [pipeline = _pipeline](GstSample* sample, GstClockTime base) {
        pipeline->pushVideo(sample, base);
    });
}

std::unique_ptr<CaptureTap> GstLocalRecorder::tapAudio(AudioCapture& capture) {
    return capture.addTap(kTapSoundBuffers, [pipeline = _pipeline](GstSample* sample, GstClockTime base) {
        pipeline->pushAudio(sample, base);
    });
}

void GstLocalRecorder::followCapture(std::shared_ptr<MediaStreamTrack> video, std::shared_ptr<MediaStreamTrack> audio) {
    if (!_pipeline || _stopping) return;
    const GstMediaTrack* camera = capturingTrack(video.get(), MediaStreamTrack::Kind::Video);
    if (!camera) throw RtcError("Only a capturing local camera track can be recorded");
    const GstMediaTrack* microphone = capturingTrack(audio.get(), MediaStreamTrack::Kind::Audio);
    // The new taps join first: a tap that cannot be added leaves the recording as it was. The
    // frames of the new camera carry later times than any of the old one (both on the system
    // clock), so the file goes on after a still picture over the gap.
    auto videoTap = tapVideo(*camera->videoCapture());
    std::unique_ptr<CaptureTap> audioTap;
    if (microphone && _pipeline->recordsSound()) audioTap = tapAudio(*microphone->audioCapture());
    _videoTap = std::move(videoTap);  // the old one leaves its tee on the reaper
    _videoCapture = camera->videoCapture();
    if (audioTap) {
        _audioTap = std::move(audioTap);
        _audioCapture = microphone->audioCapture();
    }
}

void GstLocalRecorder::finishInBackground(std::function<void()> done) {
    auto pipeline = std::move(_pipeline);
    // Nothing more goes in; the taps leave their tees on the reaper before the pipeline is
    // finished there, so no sample arrives after the end.
    pipeline->endStreams();
    _videoTap.reset();
    _audioTap.reset();
    _reaper->run([pipeline, done = std::move(done)] {
        pipeline->finish(kFinishTimeout);
        if (done) done();
    });
}

QCoro::Task<> GstLocalRecorder::stop() {
    if (!_pipeline || _stopping) co_return;
    _stopping = true;
    auto pipeline = _pipeline;
    const LifetimeToken owner = _lifetime.token();
    PendingResult<> finished(owner, QStringLiteral("Finishing the recording"), kStopWaitMs);
    finishInBackground([gate = _gate, finished] { gate->post([finished] { finished.resolve({}); }); });
    try {
        co_await finished;
    } catch (const RtcError&) {
        // Timed out: the reaper still finishes the file; this recorder may start again. (When
        // the recorder itself has gone, nothing of it is touched.)
        if (!owner.ended()) _stopping = false;
        throw;
    }
    _stopping = false;
    // A recording stopped before its first frame leaves no file behind, nor does a segment that
    // was opened but never written.
    const bool nothingRecorded = pipeline->framesPushed() == 0;
    for (const QString& path : std::as_const(_files)) {
        const QFileInfo file(path);
        if (file.exists() && (nothingRecorded || file.size() == 0)) QFile::remove(path);
    }
    _files.removeIf([](const QString& path) { return !QFileInfo::exists(path); });
    if (_failure) throw RtcError(*_failure);
}

void GstLocalRecorder::onFailed(const QString& reason) {
    if (_failure) return;
    _failure = reason;
    Q_EMIT failed(reason);
}

}  // namespace orvanta::rtc::gst
