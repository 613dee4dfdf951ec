#pragma once

#include "rtc/gst/lifetime.h"
#include "rtc/local_recorder.h"

#include <memory>

namespace orvanta::rtc::gst {

class AudioCapture;
class CaptureTap;
class MainThreadGate;
class Reaper;
class RecordingPipeline;
class VideoCapture;

// The engine's LocalRecorder: taps on the camera's (and microphone's) capture tee feed a
// RecordingPipeline. Starting adds the taps to the running captures; stopping sends
// end-of-stream into the recording pipeline only, waits for it to close the segment, then
// takes the taps out (tee pads blocked until idle) and the pipeline down, all on the reaper.
// The senders never see any of it. Destroyed while recording, it finishes the same way in the
// background.
class GstLocalRecorder final : public LocalRecorder {
    Q_OBJECT
public:
    GstLocalRecorder(std::shared_ptr<VideoCapture> video, std::shared_ptr<AudioCapture> audio,
                     LocalRecordingOptions options, std::shared_ptr<Reaper> reaper);
    ~GstLocalRecorder() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    bool recording() const override { return static_cast<bool>(_pipeline); }
    void followCapture(std::shared_ptr<MediaStreamTrack> video, std::shared_ptr<MediaStreamTrack> audio) override;
    QStringList files() const override { return _files; }
    std::optional<QString> failure() const override { return _failure; }

    // The recorded picture's size for a capture of `width` × `height` at `quality`.
    static QSize recordedSize(int width, int height, LocalRecordingQuality quality);

private:
    void begin();
    // Hands the pipeline and the taps to the reaper, which finishes the file and stops it;
    // `done` runs on the reaper afterwards.
    void finishInBackground(std::function<void()> done);
    void onFailed(const QString& reason);
    std::unique_ptr<CaptureTap> tapVideo(VideoCapture& capture);
    std::unique_ptr<CaptureTap> tapAudio(AudioCapture& capture);

    std::shared_ptr<VideoCapture> _videoCapture;
    std::shared_ptr<AudioCapture> _audioCapture;
    const LocalRecordingOptions _options;
    std::shared_ptr<Reaper> _reaper;
    std::shared_ptr<MainThreadGate> _gate;
    Lifetime _lifetime{QStringLiteral("Recorder closed")};
    std::shared_ptr<RecordingPipeline> _pipeline;
    std::unique_ptr<CaptureTap> _videoTap;
    std::unique_ptr<CaptureTap> _audioTap;
    QStringList _files;
    std::optional<QString> _failure;
    bool _stopping = false;
};

}  // namespace orvanta::rtc::gst
