#include "desktop_stream_recorder.h"

#include "core/logging.h"
#include "mono_pcm_conversion.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace orvanta {

namespace {

using Seconds = std::chrono::duration<double>;

Seconds boundedWait(double timeoutSeconds) {
    return Seconds(std::isfinite(timeoutSeconds) ? std::max(0.0, timeoutSeconds) : 0.0);
}

QByteArray orUnknown(const QString& text, const char* fallback) {
    return text.isEmpty() ? QByteArray(fallback) : text.toUtf8();
}

// The outcome of finishing a file on its own thread, which may outlast the stop that waits for it.
struct FinishOutcome {
    std::binary_semaphore done{0};
    bool failed = false;
    QString error;
};

}  // namespace

DesktopStreamRecorder::StopResult DesktopStreamRecorder::StopResult::success(std::int64_t frames) {
    StopResult r;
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

std::shared_ptr<DesktopStreamRecorder> DesktopStreamRecorder::create(AudioTapEnvironment audio) {
    return std::shared_ptr<DesktopStreamRecorder>(new DesktopStreamRecorder(audio));
}

DesktopStreamRecorder::DesktopStreamRecorder(AudioTapEnvironment audio) : _audioEnvironment(audio) {}

DesktopStreamRecorder::~DesktopStreamRecorder() {
    _writerQueue.sync([this] {
        if (_phase == Phase::recording) cancelLocked();
    });
}

void DesktopStreamRecorder::start(const QString& path, double fps, std::optional<QString> videoTrackId,
                                  std::optional<QString> peerConnectionId, bool enableAudio) {
    _writerQueue.sync([&] {
        cancelLocked();

        QFile::remove(path);
        const QString folder = QFileInfo(path).absolutePath();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), ec);
        if (ec) {
            throw RecorderFailure(QStringLiteral("Could not create the folder \"%1\": %2")
                                      .arg(folder, QString::fromStdString(ec.message())));
        }

        _fps = std::isnan(fps) ? 1.0 : std::clamp(fps, 1.0, 30.0);
        _sessionStarted = false;
        _frameIndex = 0;
        _acceptedFrames = 0;
        {
            std::lock_guard lock(_lock);
            _acceptedAudio = 0;
        }
        _audioSamples = 0;
        _outputPath = path;
        _videoTrackId = videoTrackId.value_or(QString());
        _peerConnectionId = peerConnectionId.value_or(QString());
        _wantsAudio = enableAudio && !_videoTrackId.isEmpty();
        _phase = Phase::recording;
        _lastStopResult.reset();
        _stopWaiters.clear();

        // Looking for the sound early lets the track be found while the picture is set up.
        if (_wantsAudio) startAudioTapLocked(false);

        _writer = std::make_shared<Mp4StreamWriter>(path);
        qCInfo(lcRecorder, "[DesktopRecorder] start path=%s fps=%.1f audio=%d videoTrack=%s", qUtf8Printable(path),
               _fps, _wantsAudio ? 1 : 0, qUtf8Printable(_videoTrackId));
    });
}

std::int64_t DesktopStreamRecorder::appendPng(const QByteArray& png) {
    return _writerQueue.sync([&]() -> std::int64_t {
        if (_phase == Phase::stopping) return _acceptedFrames;
        if (!_writer) throw RecorderFailure(RecorderError::notStarted);
        if (png.size() <= 7) {
            qCInfo(lcRecorder, "[DesktopRecorder] append skipped: tiny payload %d", static_cast<int>(png.size()));
            return _acceptedFrames;
        }
        const QImage image = QImage::fromData(png);
        if (image.isNull()) {
            qCInfo(lcRecorder, "[DesktopRecorder] append skipped: PNG decode failed (%d bytes)",
                   static_cast<int>(png.size()));
            return _acceptedFrames;
        }
        if (image.width() < 2 || image.height() < 2) {
            qCInfo(lcRecorder, "[DesktopRecorder] append skipped: bad size %dx%d", image.width(), image.height());
            return _acceptedFrames;
        }
        const int w = image.width() & ~1;
        const int h = image.height() & ~1;

        if (!_videoInput) {
            setupInputsLocked(w, h);
            if (!_writer->startWriting()) {
                qCInfo(lcRecorder, "[DesktopRecorder] startWriting failed: %s",
                       orUnknown(_writer->errorDescription(), "unknown").constData());
                throw RecorderFailure(RecorderError::setupFailed);
            }
            _sessionStarted = true;
            if (!_audioTap) startAudioTapLocked(true);
            qCInfo(lcRecorder, "[DesktopRecorder] session started %dx%d audioTap=%d", w, h, _audioTap ? 1 : 0);
        }
        if (!_videoInput) return _acceptedFrames;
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

        const std::int64_t index = _frameIndex++;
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
        }
        return _acceptedFrames;
    });
}

void DesktopStreamRecorder::setupInputsLocked(int width, int height) {
    const Mp4VideoSettings settings = Mp4VideoSettings::forFrame(width, height, _fps);
    if (!_writer->addVideoInput(settings)) throw RecorderFailure(RecorderError::setupFailed);
    _videoInput = settings;
    if (_wantsAudio) {
        if (_writer->addAudioInput(Mp4AudioSettings{}))
            _audioInput = true;
        else
            qCInfo(lcRecorder, "[DesktopRecorder] could not add audio input");
    }
}

void DesktopStreamRecorder::startAudioTapLocked(bool requiresAudioInput) {
    if (!_wantsAudio || (requiresAudioInput && !_audioInput) || _audioTap) return;
    auto tap = DesktopWebRtcAudioTap::create(
        _audioEnvironment, _videoTrackId,
        _peerConnectionId.isEmpty() ? std::nullopt : std::optional<QString>(_peerConnectionId));
    if (!tap->hasAudioTrack()) {
        qCInfo(lcRecorder, "[DesktopRecorder] remote audio track not found - video only");
        return;
    }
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
    _writerQueue.async([this, buffer = std::move(buffer)] {
        if (_phase != Phase::recording || !_sessionStarted || !_audioInput || !_writer ||
            _writer->status() != Mp4StreamWriter::Status::writing)
            return;
        const std::int64_t n = buffer.sampleCount;
        if (n <= 0 || buffer.data.size() < static_cast<std::size_t>(n) * sizeof(std::int16_t)) return;
        if (!_writer->isAudioReadyForMoreMediaData()) return;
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
    return _acceptedAudio > 0 || (_audioTap && _audioTap->hasAudioTrack());
}

DesktopStreamRecorder::Phase DesktopStreamRecorder::phase() const {
    return _writerQueue.sync([this] { return _phase; });
}

QString DesktopStreamRecorder::outputPath() const {
    return _writerQueue.sync([this] { return _outputPath; });
}

void DesktopStreamRecorder::signalStopWaitersLocked() {
    for (const auto& waiter : _stopWaiters) waiter->release();
    _stopWaiters.clear();
}

void DesktopStreamRecorder::cancelLocked() {
    _phase = Phase::stopping;
    _sessionStarted = false;
    std::shared_ptr<DesktopWebRtcAudioTap> tap;
    {
        std::lock_guard lock(_lock);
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
    _phase = Phase::idle;
    _lastStopResult.reset();
    // Waiters of the abandoned file are not signalled; they end by their own time-out.
    _stopWaiters.clear();
    _audioSamples = 0;
    _frameIndex = 0;
    _acceptedFrames = 0;
}

DesktopStreamRecorder::StopResult DesktopStreamRecorder::stopSync(double timeoutSeconds) {
    Q_ASSERT_X(!_writerQueue.isCurrent(), "stopSync", "called on the recorder's own worker");

    enum class Begin { wait, cached, finalize, idle };
    struct Decision {
        Begin begin = Begin::idle;
        std::shared_ptr<std::binary_semaphore> waiter;
        StopResult cached;
        FinalizeJob job;
    };

    Decision decision = _writerQueue.sync([this] {
        Decision d;
        if (_lastStopResult) {
            d.begin = Begin::cached;
            d.cached = *_lastStopResult;
        } else if (_phase == Phase::idle) {
            d.begin = Begin::idle;
        } else if (_phase == Phase::recording && _writer) {
            _phase = Phase::stopping;
            d.begin = Begin::finalize;
            d.job.writer = _writer;
            d.job.sessionStarted = _sessionStarted;
            _sessionStarted = false;
            {
                std::lock_guard lock(_lock);
                d.job.tap = std::move(_audioTap);
                _audioTap.reset();
                d.job.acceptedAudio = _acceptedAudio;
            }
            d.job.acceptedFrames = _acceptedFrames;
            d.job.outputPath = _outputPath;
        } else if (_phase == Phase::recording) {
            // A start whose file could not be created: nothing to finish.
            _phase = Phase::idle;
            _lastStopResult = StopResult::success(0);
            std::shared_ptr<DesktopWebRtcAudioTap> tap;
            {
                std::lock_guard lock(_lock);
                tap = std::move(_audioTap);
                _audioTap.reset();
            }
            if (tap) tap->stop();
            signalStopWaitersLocked();
            d.begin = Begin::idle;
        } else {
            d.waiter = std::make_shared<std::binary_semaphore>(0);
            _stopWaiters.push_back(d.waiter);
            d.begin = Begin::wait;
        }
        return d;
    });

    switch (decision.begin) {
    case Begin::cached:
        return decision.cached;
    case Begin::idle:
        return StopResult::success(0);
    case Begin::wait: {
        (void)decision.waiter->try_acquire_for(boundedWait(timeoutSeconds));
        return _writerQueue.sync([this] { return _lastStopResult.value_or(StopResult::success(0)); });
    }
    case Begin::finalize:
        break;
    }
    return finalize(std::move(decision.job), timeoutSeconds);
}

DesktopStreamRecorder::StopResult DesktopStreamRecorder::finalize(FinalizeJob job, double timeoutSeconds) {
    bool hasAudio = job.acceptedAudio > 0 || (job.tap && job.tap->hasAudioTrack());
    if (job.tap) {
        job.tap->stop();
        job.tap.reset();
        // Let sound appends that are already queued run before the inputs close.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const std::int64_t acceptedAudio = _writerQueue.sync([this, &job] {
        job.writer->markVideoFinished();
        job.writer->markAudioFinished();
        _writer.reset();
        _videoInput.reset();
        _audioInput = false;
        std::int64_t audio;
        {
            std::lock_guard lock(_lock);
            audio = _acceptedAudio;
            _acceptedAudio = 0;
        }
        _audioSamples = 0;
        _frameIndex = 0;
        _acceptedFrames = 0;
        return audio;
    });
    hasAudio = hasAudio || acceptedAudio > 0;

    StopResult result;
    if (job.sessionStarted && job.acceptedFrames != 0) {
        auto outcome = std::make_shared<FinishOutcome>();
        // Finishing runs on its own thread so that a stuck writer costs this stop only its
        // time-out; the thread ends on its own whenever the writer does.
        std::thread([writer = job.writer, outcome] {
            const bool ok = writer->finishWriting();
            if (!ok || writer->status() == Mp4StreamWriter::Status::failed) {
                outcome->failed = true;
                outcome->error = writer->errorDescription();
            }
            outcome->done.release();
        }).detach();

        if (!outcome->done.try_acquire_for(boundedWait(timeoutSeconds))) {
            qCInfo(lcRecorder, "[DesktopRecorder] stop: finishWriting timed out");
            result = StopResult::failure(RecorderFailure(RecorderError::encodeFailed));
        } else if (outcome->failed) {
            const RecorderFailure error = outcome->error.isEmpty() ? RecorderFailure(RecorderError::encodeFailed)
                                                                   : RecorderFailure(outcome->error);
            qCInfo(lcRecorder, "[DesktopRecorder] stop failed: %s", qUtf8Printable(error.description()));
            result = StopResult::failure(error);
        } else {
            const QFileInfo info(job.outputPath);
            const qint64 size = info.exists() ? info.size() : 0;
            qCInfo(lcRecorder, "[DesktopRecorder] stop OK frames=%lld audio=%lld bytes=%lld path=%s",
                   static_cast<long long>(job.acceptedFrames), static_cast<long long>(acceptedAudio),
                   static_cast<long long>(size), qUtf8Printable(job.outputPath));
            if (size > 1023) {
                result = StopResult::success(job.acceptedFrames);
            } else {
                QFile::remove(job.outputPath);
                result = StopResult::failure(RecorderFailure(RecorderError::noFrames));
            }
        }
    } else {
        job.writer->cancelWriting();
        QFile::remove(job.outputPath);
        qCInfo(lcRecorder, "[DesktopRecorder] stop: no frames - cancelled");
        result = StopResult::failure(RecorderFailure(RecorderError::noFrames));
    }

    _writerQueue.sync([this, &result] {
        _phase = Phase::idle;
        _lastStopResult = result;
        signalStopWaitersLocked();
    });
    result.hasAudio = hasAudio;
    return result;
}

}  // namespace orvanta
