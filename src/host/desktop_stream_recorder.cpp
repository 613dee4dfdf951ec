/*
 * Records pictures, and optionally the sound of a WebRTC track, into an MP4 file. Recording state
 * changes on one worker, _writerQueue: the Locked methods run there, and _lock guards just the few
 * values that other threads read. start() prepares a writer, the first picture opens the session
 * and its clock, and sound buffers converted on the media thread are queued behind. A stop has two
 * halves: beginStop() takes the writer away from the recorder on the worker, and finishStop()
 * completes the file on the calling thread. _generation tells a stop that is still finishing
 * whether a newer start or cancel has taken the recorder over.
 */
#include "desktop_stream_recorder.h"

#include "core/logging.h"
#include "mono_pcm_conversion.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace orvanta {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A stop's time-out: none below zero, and far enough for any stop without overflowing the clock.
SteadyClock::duration boundedTimeout(double seconds) {
    // NaN has to be caught by name, since it compares false with everything and would pass the
    // other test. A time-out of -5 becomes zero, which makes a wait a mere poll.
    if (std::isnan(seconds) || seconds <= 0) return SteadyClock::duration::zero();
    // The cap is applied while the value is still a double, before the cast to clock ticks: 1e12
    // seconds becomes 31,536,000, one year, so adding it to the current time in finishFile cannot
    // overflow.
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(std::min(seconds, 365.0 * 24 * 3600)));
}

// Returns the bytes by value, so constData() on the result stays valid until the end of the log
// statement that calls it.
QByteArray orUnknown(const QString& text, const char* fallback) {
    return text.isEmpty() ? QByteArray(fallback) : text.toUtf8();
}

// A finished file smaller than this holds no picture worth keeping.
constexpr qint64 kMinKeptBytes = 1024;

// The size of a writer's file on the disk; 0 when it has no name (nothing whole was written).
qint64 fileSize(const Mp4StreamWriter& writer) {
    if (!writer.named()) return 0;
    const QFileInfo info(writer.path());
    return info.exists() ? info.size() : 0;
}

// The error a failed writer reports, or encodeFailed when it gives none.
RecorderFailure writerFailure(const Mp4StreamWriter& writer) {
    const QString error = writer.errorDescription();
    return error.isEmpty() ? RecorderFailure(RecorderError::encodeFailed) : RecorderFailure(error);
}

}  // namespace

DesktopStreamRecorder::StopResult DesktopStreamRecorder::StopResult::success(std::int64_t frames) {
    StopResult r;
    // Path and hasAudio are left for the caller: finishFile adds the path of a saved file,
    // finalize the sound flag.
    r.frames = frames;
    return r;
}

DesktopStreamRecorder::StopResult DesktopStreamRecorder::StopResult::failure(const RecorderFailure& error) {
    StopResult r;
    r.ok = false;
    r.errorKind = error.kind();
    r.errorDescription = error.description();
    return r;
}

// Ownership by a shared_ptr is required: startAudioTapLocked calls weak_from_this(), which gives
// an empty pointer for an object not held that way, and every sound buffer would then be ignored.
std::shared_ptr<DesktopStreamRecorder> DesktopStreamRecorder::create(AudioTapEnvironment audio,
                                                                     RecorderOptions options) {
    return std::shared_ptr<DesktopStreamRecorder>(new DesktopStreamRecorder(audio, std::move(options)));
}

DesktopStreamRecorder::DesktopStreamRecorder(AudioTapEnvironment audio, RecorderOptions options)
    : _audioEnvironment(audio), _options(std::move(options)) {}

DesktopStreamRecorder::~DesktopStreamRecorder() {
    // Running this on the worker keeps it apart from appends in progress. Only the recording phase
    // is cancelled: in the stopping phase the writer already belongs to the stop's job, and an
    // idle recorder holds none.
    _writerQueue.sync([this] {
        if (_phase == Phase::recording) cancelLocked();
    });
}

void DesktopStreamRecorder::start(const QString& path, double fps, std::optional<QString> videoTrackId,
                                  std::optional<QString> peerConnectionId, bool enableAudio) {
    _writerQueue.sync([&] {
        // Removing the file a stop is finishing would lose that recording.
        if (_phase == Phase::stopping && QFileInfo(path).absoluteFilePath() == QFileInfo(_outputPath).absoluteFilePath())
            throw RecorderFailure(QStringLiteral("The recording at \"%1\" is still being finished").arg(path));
        // Comes after the check above, so a refused start changes nothing, and before the folder
        // is created, so a start that fails there leaves the recorder idle with the previous
        // recording already cancelled. A stop finishing a file at another path goes on
        // undisturbed, as its writer is no longer here.
        cancelLocked();

        // A file already at `path` is somebody's recording: the new file takes the next free
        // name when it gets its own (Mp4StreamWriter).
        const QString folder = QFileInfo(path).absolutePath();
        std::error_code ec;
        // With an error_code this overload reports failure through ec instead of throwing, and a
        // folder that already exists is not an error.
        std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), ec);
        if (ec) {
            throw RecorderFailure(QStringLiteral("Could not create the folder \"%1\": %2")
                                      .arg(folder, QString::fromStdString(ec.message())));
        }

        // Keeps the rate between 1 and 30: 0.2 becomes 1 and 60 becomes 30. NaN is handled first
        // because std::clamp would hand it back unchanged, and the frame index is computed from
        // this value.
        _fps = std::isnan(fps) ? 1.0 : std::clamp(fps, 1.0, 30.0);
        _sessionStarted = false;
        _frameIndex = 0;
        _acceptedFrames = 0;
        {
            std::lock_guard lock(_lock);
            _acceptedAudio = 0;
        }
        _audioSamples = 0;
        _droppedAudio = 0;
        _outputPath = path;
        {
            // _outputPath belongs to the worker; this copy is the one outputPath() reads from
            // other threads, so the two are set together.
            std::lock_guard lock(_lock);
            _publishedPath = path;
        }
        _videoTrackId = videoTrackId.value_or(QString());
        _peerConnectionId = peerConnectionId.value_or(QString());
        // The tap is looked up by the track id, so without one the recording is picture only, even
        // when sound was asked for.
        _wantsAudio = enableAudio && !_videoTrackId.isEmpty();
        // Set before the writer is created. If that creation throws, the phase stays at recording
        // with no writer: appends then throw notStarted, and beginStop has a branch of its own for
        // this state.
        setPhaseLocked(Phase::recording);
        _lastStopResult.reset();

        // Looking for the sound early lets the track be found while the picture is set up.
        if (_wantsAudio) startAudioTapLocked(false);

        _writer = std::make_unique<Mp4StreamWriter>(path, _options.writerFaults);
        qCInfo(lcRecorder, "[DesktopRecorder] start path=%s fps=%.1f audio=%d videoTrack=%s", qUtf8Printable(path),
               _fps, _wantsAudio ? 1 : 0, qUtf8Printable(_videoTrackId));
    });
}

std::int64_t DesktopStreamRecorder::appendPng(const QByteArray& png) {
    return _writerQueue.sync([&]() -> std::int64_t {
        // Must precede the writer test: beginStop has moved the writer out, so a late picture
        // would otherwise throw notStarted instead of being quietly answered with the current
        // count.
        if (_phase == Phase::stopping) return _acceptedFrames;
        if (!_writer) throw RecorderFailure(RecorderError::notStarted);
        // The PNG signature alone takes 8 bytes, so a shorter payload cannot be a picture. Like
        // the other unusable pictures, it is skipped without ending the recording.
        if (png.size() <= 7) {
            qCInfo(lcRecorder, "[DesktopRecorder] append skipped: tiny payload %d", static_cast<int>(png.size()));
            return _acceptedFrames;
        }
        // No format is passed, so Qt detects it from the data; another image format it can read is
        // accepted as well.
        const QImage image = QImage::fromData(png);
        if (image.isNull()) {
            qCInfo(lcRecorder, "[DesktopRecorder] append skipped: PNG decode failed (%d bytes)",
                   static_cast<int>(png.size()));
            return _acceptedFrames;
        }
        return appendImageLocked(image);
    });
}

std::int64_t DesktopStreamRecorder::appendFrame(const QImage& frame) {
    return _writerQueue.sync([&]() -> std::int64_t {
        if (_phase == Phase::stopping) return _acceptedFrames;
        if (!_writer) throw RecorderFailure(RecorderError::notStarted);
        if (frame.isNull()) {
            qCInfo(lcRecorder, "[DesktopRecorder] append skipped: no picture");
            return _acceptedFrames;
        }
        return appendImageLocked(frame);
    });
}

std::int64_t DesktopStreamRecorder::appendImageLocked(const QImage& image) {
    // Checked before rounding, because a side of 1 would become 0 below.
    if (image.width() < 2 || image.height() < 2) {
        qCInfo(lcRecorder, "[DesktopRecorder] append skipped: bad size %dx%d", image.width(), image.height());
        return _acceptedFrames;
    }
    // Clearing the lowest bit rounds down to an even number: 641 becomes 640, and 480 stays. These
    // sizes are used when the first picture sets up the video input.
    const int w = image.width() & ~1;
    const int h = image.height() & ~1;

    // Runs for the first usable picture, since the size is not known before that. The inputs are
    // added before startWriting(). Failures here are FileFailure, the kind thrown in this method
    // and its setup when the writer itself cannot go on, as opposed to a picture that is merely
    // skipped.
    if (!_videoInput) {
        setupInputsLocked(w, h);
        if (!_writer->startWriting()) {
            qCInfo(lcRecorder, "[DesktopRecorder] startWriting failed: %s",
                   orUnknown(_writer->errorDescription(), "unknown").constData());
            throw FileFailure(RecorderError::setupFailed);
        }
        _sessionStarted = true;
        // Time counts from the first picture, not from start(), and is taken after the writer is
        // set up, so neither the wait for a picture nor the setup shifts the frame indexes.
        _sessionStartedAt = now();
        // Second attempt for a track that was not there when start() looked. It now requires the
        // audio input, because without one the samples would have nowhere to go.
        if (!_audioTap) startAudioTapLocked(true);
        qCInfo(lcRecorder, "[DesktopRecorder] session started %dx%d audioTap=%d", w, h, _audioTap ? 1 : 0);
    }
    if (!_videoInput) return _acceptedFrames;
    // A writer that failed (the sound's writes may have met the full disk first) takes
    // nothing more: the recording is over, and the application must hear it now.
    if (_writer->status() == Mp4StreamWriter::Status::failed) throw FileFailure(writerFailure(*_writer));
    // A drop here uses up no index. The next picture takes its place from the clock, so the gap
    // lengthens the previous picture rather than speeding up the video.
    if (!_writer->isVideoReadyForMoreMediaData()) {
        qCInfo(lcRecorder, "[DesktopRecorder] drop frame: not ready");
        return _acceptedFrames;
    }

    // The BGRA canvas: premultiplied 32-bit pixels, blue first in memory. Opaque pictures
    // already are in that layout.
    const QImage canvas = image.format() == QImage::Format_RGB32 ||
                                  image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        qCInfo(lcRecorder, "[DesktopRecorder] append skipped: pixel buffer failed");
        return _acceptedFrames;
    }

    // The index follows the clock but must keep rising. At 10 fps, a picture at 0.00 s gets 0; one
    // at 0.05 s would get 0 again, so it gets 1; one at 0.52 s jumps to 5, and the next gets at
    // least 6.
    const std::int64_t index =
        std::max(_frameIndex, static_cast<std::int64_t>(std::floor(secondsSinceStart() * _fps)));
    // Advanced before the append, so an index is not offered to the writer twice even if the
    // append fails.
    _frameIndex = index + 1;
    if (_writer->appendVideoFrame(canvas.constBits(), static_cast<int>(canvas.bytesPerLine()), canvas.width(),
                                  canvas.height(), index)) {
        ++_acceptedFrames;
        if (_acceptedFrames == 1 || _acceptedFrames % 30 == 0) {
            qCInfo(lcRecorder, "[DesktopRecorder] acceptedFrames=%lld audio=%lld",
                   static_cast<long long>(_acceptedFrames), static_cast<long long>(_acceptedAudio));
        }
    } else {
        qCInfo(lcRecorder, "[DesktopRecorder] append failed status=%ld err=%s",
               static_cast<long>(_writer->status()), orUnknown(_writer->errorDescription(), "none").constData());
        // If the writer has not failed, just this picture is lost: the count stays as it was and
        // later pictures may still be accepted.
        if (_writer->status() == Mp4StreamWriter::Status::failed) throw FileFailure(writerFailure(*_writer));
    }
    return _acceptedFrames;
}

void DesktopStreamRecorder::setupInputsLocked(int width, int height) {
    const Mp4VideoSettings settings = Mp4VideoSettings::forFrame(width, height, _fps);
    if (!_writer->addVideoInput(settings)) {
        qCInfo(lcRecorder, "[DesktopRecorder] could not add video input: %s",
               orUnknown(_writer->errorDescription(), "unknown").constData());
        throw FileFailure(RecorderError::setupFailed);
    }
    _videoInput = settings;
    if (_wantsAudio) {
        // Failure to add sound is tolerated, unlike failure to add video. _audioInput then stays
        // false, and buffers from a tap already started are discarded on the worker.
        if (_writer->addAudioInput(Mp4AudioSettings{})) {
            _audioInput = true;
        } else {
            qCInfo(lcRecorder, "[DesktopRecorder] could not add audio input: %s",
                   orUnknown(_writer->errorDescription(), "unknown").constData());
        }
    }
}

void DesktopStreamRecorder::startAudioTapLocked(bool requiresAudioInput) {
    // Also makes a second call harmless: a tap that start() already installed is kept.
    if (!_wantsAudio || (requiresAudioInput && !_audioInput) || _audioTap) return;
    auto tap = DesktopWebRtcAudioTap::create(
        _audioEnvironment, _videoTrackId,
        _peerConnectionId.isEmpty() ? std::nullopt : std::optional<QString>(_peerConnectionId));
    // The tap is dropped without being stored, so _audioTap stays empty and the first picture can
    // try again.
    if (!tap->hasAudioTrack()) {
        qCInfo(lcRecorder, "[DesktopRecorder] remote audio track not found - video only");
        return;
    }
    // The recorder owns the tap and the tap owns this callback; a strong pointer here would form a
    // cycle and keep the recorder alive.
    std::weak_ptr<DesktopStreamRecorder> weakSelf = weak_from_this();
    tap->setSampleCallback([weakSelf](const AudioSampleBuffer& buffer) {
        // Converted here, on the media thread, so the worker only appends.
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto mono = copyMonoPcmSampleBuffer(buffer)) self->appendOwnedAudioSample(std::move(*mono));
    });
    tap->start();
    {
        std::lock_guard lock(_lock);
        _audioTap = std::move(tap);
    }
    qCInfo(lcRecorder, "[DesktopRecorder] audio tap started track=%s", qUtf8Printable(_videoTrackId));
}

void DesktopStreamRecorder::appendOwnedAudioSample(AudioSampleBuffer buffer) {
    // The media thread only queues the buffer, so it does not wait for encoding. The conditions
    // are tested on the worker, when the buffer's turn comes, because a stop may have come in
    // between. Sound that arrives before the first picture is dropped here too.
    _writerQueue.async([this, buffer = std::move(buffer)] {
        if (_phase != Phase::recording || !_sessionStarted || !_audioInput || !_writer ||
            _writer->status() != Mp4StreamWriter::Status::writing)
            return;
        const std::int64_t n = buffer.sampleCount;
        // Guards the cast below: 480 samples need at least 960 bytes of 16-bit data.
        if (n <= 0 || buffer.data.size() < static_cast<std::size_t>(n) * sizeof(std::int16_t)) return;
        if (!_writer->isAudioReadyForMoreMediaData()) return;
        // Compares the length of sound already written with the picture clock. With 3 s of sound
        // written and 2 s elapsed, the buffer is accepted only if kAudioLeadSeconds is at least 1.
        const double soundSeconds = static_cast<double>(_audioSamples) / Mp4AudioSettings{}.sampleRate;
        if (soundSeconds > secondsSinceStart() + kAudioLeadSeconds) {
            if (_droppedAudio++ == 0) qCInfo(lcRecorder, "[DesktopRecorder] sound ahead of the picture: left out");
            return;
        }
        const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.data.data());
        if (!_writer->appendAudioSamples(samples, n, _audioSamples)) {
            qCInfo(lcRecorder, "[DesktopRecorder] audio append failed: %s",
                   orUnknown(_writer->errorDescription(), "unknown").constData());
            return;
        }
        std::int64_t accepted;
        {
            std::lock_guard lock(_lock);
            accepted = ++_acceptedAudio;
        }
        // Moves on only after a successful append. As _audioSamples is also the position given to
        // the writer, sound after a dropped buffer follows directly on the last written sample.
        _audioSamples += n;
        if (accepted == 1 || accepted % 50 == 0) {
            qCInfo(lcRecorder, "[DesktopRecorder] audio buffers=%lld samples=%lld", static_cast<long long>(accepted),
                   static_cast<long long>(_audioSamples));
        }
    });
}

void DesktopStreamRecorder::cancel() {
    _writerQueue.sync([this] { cancelLocked(); });
}

bool DesktopStreamRecorder::hasAudio() const {
    std::lock_guard lock(_lock);
    // True as soon as the tap has a track, even before a buffer has been written. The lock is
    // needed because the worker replaces _audioTap while other threads ask.
    return _acceptedAudio > 0 || (_audioTap && _audioTap->hasAudioTrack());
}

void DesktopStreamRecorder::setPhaseLocked(Phase phase) {
    // _phase is for the worker and _publishedPhase for phase(); changing the phase elsewhere would
    // let them differ. This takes _lock itself, so callers do not hold it.
    _phase = phase;
    std::lock_guard lock(_lock);
    _publishedPhase = phase;
}

DesktopStreamRecorder::Phase DesktopStreamRecorder::phase() const {
    std::lock_guard lock(_lock);
    return _publishedPhase;
}

QString DesktopStreamRecorder::outputPath() const {
    std::lock_guard lock(_lock);
    return _publishedPath;
}

void DesktopStreamRecorder::signalStopWaitersLocked() {
    // The stop that finishes the file hands its outcome to the waiters itself; here they are only
    // let go, so that the next stop finishes or waits anew.
    _stopWaiters = {};
}

// Throws the current recording away and returns to idle; cancelWriting() removes the file. Also
// used by start() to clear whatever came before.
void DesktopStreamRecorder::cancelLocked() {
    // Makes a stop that is still finishing recognise that the recorder is no longer its own, so it
    // leaves the new state alone.
    ++_generation;
    setPhaseLocked(Phase::stopping);
    _sessionStarted = false;
    std::shared_ptr<DesktopWebRtcAudioTap> tap;
    {
        std::lock_guard lock(_lock);
        // Taken out under the lock but stopped outside it, so hasAudio() is not held up meanwhile.
        // The sound callback queues without waiting for the worker, so the worker can stop the tap
        // here.
        tap = std::move(_audioTap);
        _audioTap.reset();
        _acceptedAudio = 0;
    }
    if (tap) tap->stop();
    if (_writer) {
        _writer->markVideoFinished();
        _writer->markAudioFinished();
        _writer->cancelWriting();
    }
    _writer.reset();
    _videoInput.reset();
    _audioInput = false;
    setPhaseLocked(Phase::idle);
    // A stop after a cancel then reports 0 frames instead of repeating the result of an earlier
    // recording.
    _lastStopResult.reset();
    // A stop still finishing an earlier file keeps its writer and answers its own waiters.
    signalStopWaitersLocked();
    _audioSamples = 0;
    _droppedAudio = 0;
    _frameIndex = 0;
    _acceptedFrames = 0;
}

SteadyClock::time_point DesktopStreamRecorder::now() const {
    return _options.now ? _options.now() : SteadyClock::now();
}

double DesktopStreamRecorder::secondsSinceStart() const {
    return std::chrono::duration<double>(now() - _sessionStartedAt).count();
}

// What beginStop found, carried to finishStop. Only the field matching `begin` is meaningful:
// waiter for wait, cached for cached, job for finalize, none for idle.
struct DesktopStreamRecorder::StopDecision {
    enum class Begin { wait, cached, finalize, idle };
    Begin begin = Begin::idle;
    std::shared_future<StopResult> waiter;
    StopResult cached;
    FinalizeJob job;
};

// Defaulted here rather than in the header, because destroying the unique_ptr to StopDecision
// needs the complete type.
DesktopStreamRecorder::StopRequest::StopRequest() = default;
DesktopStreamRecorder::StopRequest::~StopRequest() = default;
DesktopStreamRecorder::StopRequest::StopRequest(StopRequest&&) noexcept = default;
DesktopStreamRecorder::StopRequest& DesktopStreamRecorder::StopRequest::operator=(StopRequest&&) noexcept = default;

DesktopStreamRecorder::StopResult DesktopStreamRecorder::stopSync(double timeoutSeconds) {
    return finishStop(beginStop(), timeoutSeconds);
}

// Settles on the worker which recording this stop ends, without waiting for the file. A request
// that took the writer must go on to finishStop: finalize is what answers the waiters and returns
// the phase to idle, which otherwise waits for the next start or cancel.
DesktopStreamRecorder::StopRequest DesktopStreamRecorder::beginStop() {
    // sync() from the worker itself would wait for a task that cannot begin until the current one
    // ends.
    Q_ASSERT_X(!_writerQueue.isCurrent(), "beginStop", "called on the recorder's own worker");
    StopRequest request;
    request._decision = std::make_unique<StopDecision>(_writerQueue.sync([this] {
        StopDecision d;
        // Tested before the phase, since a finished recorder is idle as well: a repeated stop gets
        // the earlier outcome, failure included, until a start or cancel clears it.
        if (_lastStopResult) {
            d.begin = StopDecision::Begin::cached;
            d.cached = *_lastStopResult;
        } else if (_phase == Phase::idle) {
            d.begin = StopDecision::Begin::idle;
        } else if (_phase == Phase::recording && _writer) {
            setPhaseLocked(Phase::stopping);
            d.begin = StopDecision::Begin::finalize;
            // From here the stop alone holds the writer: a late frame, late sound or a start
            // cannot reach the file while it is being finished.
            d.job.writer = std::move(_writer);
            d.job.sessionStarted = _sessionStarted;
            _sessionStarted = false;
            {
                std::lock_guard lock(_lock);
                d.job.tap = std::move(_audioTap);
                _audioTap.reset();
                d.job.acceptedAudio = _acceptedAudio;
            }
            d.job.acceptedFrames = _acceptedFrames;
            d.job.generation = _generation;
            // Shared, so that several later stops can each wait for the same outcome.
            _stopWaiters = d.job.outcome.get_future().share();
        } else if (_phase == Phase::recording) {
            // A start whose file could not be created: nothing to finish.
            setPhaseLocked(Phase::idle);
            _lastStopResult = StopResult::success(0);
            std::shared_ptr<DesktopWebRtcAudioTap> tap;
            {
                std::lock_guard lock(_lock);
                tap = std::move(_audioTap);
                _audioTap.reset();
            }
            if (tap) tap->stop();
            signalStopWaitersLocked();
            d.begin = StopDecision::Begin::idle;
        } else {
            d.waiter = _stopWaiters;
            d.begin = StopDecision::Begin::wait;
        }
        return d;
    }));
    return request;
}

DesktopStreamRecorder::StopResult DesktopStreamRecorder::finishStop(StopRequest request, double timeoutSeconds) {
    Q_ASSERT_X(!_writerQueue.isCurrent(), "finishStop", "called on the recorder's own worker");
    if (!request._decision) return StopResult::success(0);
    StopDecision& decision = *request._decision;
    switch (decision.begin) {
    case StopDecision::Begin::cached:
        return decision.cached;
    case StopDecision::Begin::idle:
        return StopResult::success(0);
    case StopDecision::Begin::wait: {
        // Running out of time here ends just this caller's wait; the stop that owns the file
        // carries on.
        if (decision.waiter.wait_for(boundedTimeout(timeoutSeconds)) == std::future_status::ready)
            return decision.waiter.get();
        // Success with 0 frames would claim a file that is not finished yet.
        qCInfo(lcRecorder, "[DesktopRecorder] stop: another stop is still finishing the file");
        return StopResult::failure(RecorderFailure(QStringLiteral("Another stop is still finishing the recording")));
    }
    case StopDecision::Begin::finalize:
        break;
    }
    return finalize(std::move(decision.job), timeoutSeconds);
}

DesktopStreamRecorder::StopResult DesktopStreamRecorder::finalize(FinalizeJob job, double timeoutSeconds) {
    // Must be read before the tap is stopped and released below.
    const bool hasAudio = job.acceptedAudio > 0 || (job.tap && job.tap->hasAudioTrack());
    if (job.tap) {
        // No sound callback runs once this returns; what they queued before is ahead of the step
        // below on the worker, and is dropped there because the phase is no longer recording.
        job.tap->stop();
        job.tap.reset();
    }

    _writerQueue.sync([this, &job] {
        job.writer->markVideoFinished();
        job.writer->markAudioFinished();
        // The writer above belongs to the job and is marked finished in any case, but the fields
        // below may already serve a new recording. If this stop took generation 4 and a start made
        // it 5, resetting them would wipe the new recording's inputs and counters.
        if (_generation != job.generation) return;  // a start has taken the recorder over
        _videoInput.reset();
        _audioInput = false;
        {
            std::lock_guard lock(_lock);
            _acceptedAudio = 0;
        }
        _audioSamples = 0;
        _frameIndex = 0;
        _acceptedFrames = 0;
    });

    // Runs on the calling thread, not the worker, so a start at another path need not wait until
    // this file is finished.
    StopResult result = finishFile(*job.writer, job, timeoutSeconds);
    // The encoders and their threads end here, before anyone learns the outcome.
    job.writer.reset();

    // Comes before set_value, so a waiter that wakes finds the recorder idle again, unless a newer
    // start has it. In that case the result is not cached, yet the waiters still receive it,
    // because their futures are tied to the job's promise.
    _writerQueue.sync([this, &job, &result] {
        if (_generation != job.generation) return;
        setPhaseLocked(Phase::idle);
        _lastStopResult = result;
        signalStopWaitersLocked();
    });
    job.outcome.set_value(result);
    result.hasAudio = hasAudio;
    return result;
}

DesktopStreamRecorder::StopResult DesktopStreamRecorder::finishFile(Mp4StreamWriter& writer, const FinalizeJob& job,
                                                                    double timeoutSeconds) {
    // A writer that failed while recording holds a file without an index: its error, not the
    // frame count, is what the stop reports.
    if (writer.status() != Mp4StreamWriter::Status::failed && (!job.sessionStarted || job.acceptedFrames == 0)) {
        writer.cancelWriting();  // removes the file
        qCInfo(lcRecorder, "[DesktopRecorder] stop: no frames - cancelled");
        return StopResult::failure(RecorderFailure(RecorderError::noFrames));
    }

    // Uses the same clock as the frame times, so a clock supplied through the options governs this
    // time-out too.
    const SteadyClock::time_point deadline = now() + boundedTimeout(timeoutSeconds);
    const auto outOfTime = [this, deadline] { return now() >= deadline; };
    switch (writer.finishWriting(outOfTime)) {
    case Mp4StreamWriter::FinishOutcome::timedOut: {
        qCInfo(lcRecorder, "[DesktopRecorder] stop: finishWriting timed out");
        // The file stays where it is (the frames in it are the family's); nothing writes to it
        // once the failure is reported.
        writer.abandonWriting();
        StopResult late = StopResult::failure(RecorderFailure(RecorderError::encodeFailed));
        // A failure that carries a path tells the caller that a file was left behind. The path
        // comes from the writer, which may have chosen another name than the one requested.
        if (writer.named()) late.path = writer.path();
        return late;
    }
    case Mp4StreamWriter::FinishOutcome::failed: {
        const RecorderFailure error = writerFailure(writer);
        qCInfo(lcRecorder, "[DesktopRecorder] stop failed: %s", qUtf8Printable(error.description()));
        // The fragments already on the disk play without the end of the file: a file with frames
        // in it is the family's recording and stays, even though the stop reports the failure.
        writer.abandonWriting();
        StopResult failed = StopResult::failure(error);
        // Both conditions must favour keeping: 5 frames in 600 bytes are removed, 5 frames in
        // 40,000 bytes stay. A writer without a name counts as 0 bytes, so no path is reported for
        // it.
        if (job.acceptedFrames == 0 || fileSize(writer) < kMinKeptBytes) {
            writer.cancelWriting();
        } else {
            failed.path = writer.path();
        }
        return failed;
    }
    case Mp4StreamWriter::FinishOutcome::completed:
        break;
    }

    const qint64 size = fileSize(writer);
    qCInfo(lcRecorder, "[DesktopRecorder] stop OK frames=%lld audio=%lld bytes=%lld path=%s",
           static_cast<long long>(job.acceptedFrames), static_cast<long long>(job.acceptedAudio),
           static_cast<long long>(size), qUtf8Printable(writer.path()));
    // Even a completed file has to reach the minimum: 1024 bytes is kept, while 1023 is deleted
    // and reported as noFrames, whatever the frame count says.
    if (size >= kMinKeptBytes) {
        StopResult saved = StopResult::success(job.acceptedFrames);
        saved.path = writer.path();
        return saved;
    }
    QFile::remove(writer.path());
    return StopResult::failure(RecorderFailure(RecorderError::noFrames));
}

}  // namespace orvanta
