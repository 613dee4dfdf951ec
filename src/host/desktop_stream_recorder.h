#pragma once

#include "audio_sample_buffer.h"
#include "desktop_webrtc_audio_tap.h"
#include "mp4_stream_writer.h"
#include "recorder_error.h"
#include "serial_queue.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace orvanta {

// What a recorder takes from outside besides the sound: the clock that times the finishing of a
// file and, in tests, a fault planted in each of its file writers.
struct RecorderOptions {
    std::function<std::chrono::steady_clock::time_point()> now;  // null: the steady clock
    Mp4WriterFaults writerFaults;
};

// Writes one camera's picture and sound into an MP4 file: pictures pushed by the application
// become H.264 Baseline video on a grid of 1 / fps, each frame in the slot its arrival time falls
// in (frames that come in a burst take the next free slots; a frame that comes late is held on the
// picture until then, so a busy machine never squeezes the video ahead of its sound), and the
// camera's remote audio track becomes AAC mono at 48 kHz stamped by its sample count; sound that
// runs more than kAudioLeadSeconds ahead of the time the recording has been going is a backlog
// the stack let through at once and is left out, so the sound stays with the picture. The encoder is set
// up at the first frame, when the picture size is known. All state lives on one serial worker,
// which also turns each picture into the encoder's pixels; start and the appends enter it
// synchronously (their callers are the DesktopFrameRecorder's lanes, never the main thread),
// audio is queued to it, and stopSync finishes the file on the calling thread. The worker is the
// only thread the recorder starts.
class DesktopStreamRecorder final : public std::enable_shared_from_this<DesktopStreamRecorder> {
public:
    static constexpr double kAudioLeadSeconds = 0.5;
    enum class Phase { idle, recording, stopping };

    // The outcome of a stop: a frame count or an error, and whether the recording it finished
    // had sound.
    struct StopResult {
        bool ok = true;
        std::int64_t frames = 0;
        std::optional<RecorderError> errorKind;
        QString errorDescription;
        bool hasAudio = false;
        // The file the stop left on the disk (also after a failure that kept it); empty: none.
        QString path;

        static StopResult success(std::int64_t frames);
        static StopResult failure(const RecorderFailure& error);
    };

    static std::shared_ptr<DesktopStreamRecorder> create(AudioTapEnvironment audio, RecorderOptions options = {});
    ~DesktopStreamRecorder();

    DesktopStreamRecorder(const DesktopStreamRecorder&) = delete;
    DesktopStreamRecorder& operator=(const DesktopStreamRecorder&) = delete;

    // Begins a new file at `path`, ending any recording in progress without finishing its file.
    // Throws RecorderFailure when the folder or the file cannot be created, or when a stop is
    // still finishing a file at `path`.
    void start(const QString& path, double fps, std::optional<QString> videoTrackId,
               std::optional<QString> peerConnectionId, bool enableAudio);

    // Adds one picture (RGB32 is taken as it is, any other format converted on the worker);
    // gives the number of frames accepted so far. A null picture or one smaller than 2x2 is
    // skipped. Throws notStarted without an open file, and FileFailure when the file cannot take
    // frames any more: the encoder cannot be set up (setupFailed) or the writer failed (its
    // error, e.g. a full disk).
    std::int64_t appendFrame(const QImage& frame);
    // The same for a PNG picture, decoded on the worker; one that does not decode is skipped.
    std::int64_t appendPng(const QByteArray& png);

    // Finishes the current file on the calling thread, or waits for a stop already finishing it,
    // for at most `timeoutSeconds`. A finish that runs out of time stops writing (encodeFailed),
    // one that fails gives the writer's error; either way a file with frames and at least 1 KiB
    // stays on the disk (its fragments play), a smaller one is removed. When the call returns,
    // nothing of the stopped recording writes any more. Blocks the caller; never call it from
    // the recorder's worker. The same as finishStop(beginStop(), timeoutSeconds).
    StopResult stopSync(double timeoutSeconds);

    struct StopDecision;
    // A stop taken in two steps: beginStop takes the file away from the recording at once (a
    // short step on the worker, after everything queued before it), finishStop then does the
    // waiting, on any thread but the worker. A start right after beginStop begins a new file
    // while the old one is finished.
    class StopRequest {
    public:
        StopRequest();
        ~StopRequest();
        StopRequest(StopRequest&&) noexcept;
        StopRequest& operator=(StopRequest&&) noexcept;

    private:
        friend class DesktopStreamRecorder;
        std::unique_ptr<StopDecision> _decision;
    };
    StopRequest beginStop();
    StopResult finishStop(StopRequest request, double timeoutSeconds);

    // Ends the recording in progress without finishing its file, which is removed.
    void cancel();

    // Whether the current recording has sound: an accepted audio buffer, or a tap whose remote
    // track resolves now. Read under the recorder's lock, from any thread.
    bool hasAudio() const;

    // The phase and the file as of the last finished step on the worker; cheap, from any thread.
    Phase phase() const;
    QString outputPath() const;

private:
    struct FinalizeJob {
        std::unique_ptr<Mp4StreamWriter> writer;
        std::shared_ptr<DesktopWebRtcAudioTap> tap;
        bool sessionStarted = false;
        std::int64_t acceptedFrames = 0;
        std::int64_t acceptedAudio = 0;
        std::uint64_t generation = 0;  // _generation when the stop began
        std::promise<StopResult> outcome;
    };

    DesktopStreamRecorder(AudioTapEnvironment audio, RecorderOptions options);
    void setPhaseLocked(Phase phase);

    void cancelLocked();
    std::int64_t appendImageLocked(const QImage& image);
    void setupInputsLocked(int width, int height);
    void startAudioTapLocked(bool requiresAudioInput);
    void appendOwnedAudioSample(AudioSampleBuffer buffer);
    void signalStopWaitersLocked();
    StopResult finalize(FinalizeJob job, double timeoutSeconds);
    StopResult finishFile(Mp4StreamWriter& writer, const FinalizeJob& job, double timeoutSeconds);
    std::chrono::steady_clock::time_point now() const;
    double secondsSinceStart() const;  // of the file's first frame

    const AudioTapEnvironment _audioEnvironment;
    const RecorderOptions _options;

    // Everything below is touched only on _writerQueue (the audio fields also under _lock).
    std::unique_ptr<Mp4StreamWriter> _writer;
    std::optional<Mp4VideoSettings> _videoInput;
    bool _audioInput = false;
    std::shared_ptr<DesktopWebRtcAudioTap> _audioTap;
    bool _sessionStarted = false;
    std::chrono::steady_clock::time_point _sessionStartedAt;
    std::int64_t _frameIndex = 0;
    std::int64_t _acceptedFrames = 0;
    std::int64_t _acceptedAudio = 0;
    std::int64_t _audioSamples = 0;
    std::int64_t _droppedAudio = 0;  // buffers left out as a backlog, this file
    double _fps = 8.0;
    QString _outputPath;
    QString _videoTrackId;
    QString _peerConnectionId;
    bool _wantsAudio = false;
    Phase _phase = Phase::idle;
    // Counts starts and cancels, so that a stop still finishing an earlier file leaves the
    // fields of a later recording alone.
    std::uint64_t _generation = 0;
    // The outcome of the stop that is finishing the file, for stops that come meanwhile.
    std::shared_future<StopResult> _stopWaiters;
    std::optional<StopResult> _lastStopResult;

    mutable std::mutex _lock;
    // Copies of _phase and _outputPath for readers on other threads, under _lock: reading them
    // never waits for a frame being encoded.
    Phase _publishedPhase = Phase::idle;
    QString _publishedPath;
    // Last member: destroyed first, so queued work never outlives the fields it uses.
    mutable SerialQueue _writerQueue{"orvanta.desktop_recorder"};
};

}  // namespace orvanta
