#include "services/recording/parent_local_recording_service.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "platform/preference_store.h"

#include <rtc/media_stream_track.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {

void logLine(const QString& text) { qCDebug(lcRecording).noquote() << text; }

// What went wrong, as a person reads it: the recorder's own words, without the wrapping.
QString reasonOf(const std::exception& e) {
    if (const auto* state = dynamic_cast<const StateError*>(&e)) return state->bareMessage();
    return errorText(e);
}

// A file name the recorder gave, when it gave one.
std::optional<QString> namedPath(const std::optional<QString>& path) {
    return path && !path->isEmpty() ? path : std::nullopt;
}

}  // namespace

ParentLocalRecordingService::ParentLocalRecordingService(Clock& clock, FrameRecorder* recorder,
                                                         PreferenceStoreOpener prefs,
                                                         std::function<void(const QString&)> reveal,
                                                         QString recordingId)
    : _clock(clock),
      _recorder(recorder),
      _prefs(std::move(prefs)),
      _reveal(std::move(reveal)),
      _recordingId(std::move(recordingId)) {}

ParentLocalRecordingService::~ParentLocalRecordingService() { _lifetime.end(); }

double ParentLocalRecordingService::framesPerSecond(RecordingQuality quality) {
    switch (quality) {
        case RecordingQuality::low: return 4.0;
        case RecordingQuality::high: return 8.0;
        case RecordingQuality::medium: break;
    }
    return 6.0;
}

qint64 ParentLocalRecordingService::pumpPeriodMs(RecordingQuality quality) {
    return std::clamp<qint64>(std::llround(1000.0 / framesPerSecond(quality)), 100, 500);
}

QString ParentLocalRecordingService::segmentFileName(const QDateTime& at, int segment) {
    QString stamp = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // QDateTime keeps milliseconds only; a stamp never has microseconds to add.
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("orvanta_%1_s%2.mp4").arg(stamp).arg(segment);
}

QString ParentLocalRecordingService::folderNameFor(const QString& label) {
    QString name;
    for (const QChar c : label.trimmed()) name += (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) ? u'_' : c;
    while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("Camera") : name.left(80);
}

void ParentLocalRecordingService::setCameraFolder(const QString& name) { _cameraFolder = name; }

void ParentLocalRecordingService::rememberDirectory(const QString& folder) { _prefs().setString(kDirectoryKey, folder); }

std::optional<QString> ParentLocalRecordingService::loadRememberedDirectory() const {
    auto value = _prefs().getString(kDirectoryKey);
    if (value && value->isEmpty()) return std::nullopt;
    return value;
}

void ParentLocalRecordingService::revealInFileManager(std::optional<QString> path) {
    std::optional<QString> target = path;
    if (!target) target = _lastSavedPath;
    if (!target) target = _outputDir;
    if (!target) target = loadRememberedDirectory();
    if (!target || target->isEmpty() || !_reveal) return;
    _reveal(*target);
}

FrameRecorder& ParentLocalRecordingService::_host() {
    if (!_recorder) throw FrameRecorderUnavailable();
    return *_recorder;
}

void ParentLocalRecordingService::_readProgress(std::int64_t frames, bool hasAudio) {
    _frames = std::max(_frames, static_cast<int>(frames));
    if (hasAudio) _hasAudio = true;
}

QCoro::Task<> ParentLocalRecordingService::start(QString folderArg, RecordingQuality quality,
                                                 std::shared_ptr<rtc::MediaStreamTrack> trackArg) {
    const QString chosen = folderArg.trimmed();
    auto track = std::move(trackArg);
    if (_active) co_await stop();
    if (chosen.isEmpty()) throw StateError(QStringLiteral("No save folder selected"));
    const QString folder = _cameraFolder.isEmpty() ? chosen : chosen + QLatin1Char('/') + _cameraFolder;
    if (!QDir().mkpath(folder)) throw StateError(QStringLiteral("Cannot create the folder ") + folder);
    _track = std::move(track);
    _quality = quality;
    _segmentIndex = 0;
    _frames = 0;
    _lastSavedPath.reset();
    _outputDir = folder;
    _hasAudio = false;
    _writeFailure.reset();
    rememberDirectory(chosen);
    logLine(QStringLiteral("Parent-local output dir: ") + folder);
    _active = true;
    _starting = true;
    std::exception_ptr error;
    try {
        co_await _beginSegment();
        if (!co_await _waitForFirstFrame()) co_await _abortStart();
        _armFramePump();
        _armSegmentTimer();
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    _starting = false;
    if (!error) co_return;
    _active = false;
    _track.reset();
    _pumpTimer.reset();
    _segmentTimer.reset();
    co_await _safeStopAll();
    std::rethrow_exception(error);
}

QCoro::Task<> ParentLocalRecordingService::_beginSegment() {
    if (!_outputDir || !_track) {
        throw StateError(QStringLiteral("No output directory / video track for parent-local recording"));
    }
    const QString name = segmentFileName(_clock.now(), _segmentIndex);
    QString path = *_outputDir + QLatin1Char('/') + name;
    // Never overwrite: a file of that name is somebody's recording. Nothing is created here (an
    // empty file would stay behind if the program died before the first frames): the host names
    // the file once frames are in it, and takes the next free name itself when another program
    // wrote this one meanwhile.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = *_outputDir + QLatin1Char('/') + QString(name).replace(QStringLiteral(".mp4"), QStringLiteral("-%1.mp4").arg(n));
    _currentPath = path;
    _frames = 0;
    const QString pcId = _track->peerConnectionId();
    FrameRecordingSettings settings;
    settings.path = path;
    settings.fps = framesPerSecond(_quality);
    settings.videoTrackId = _track->id();
    if (!pcId.isEmpty()) settings.peerConnectionId = pcId;
    settings.enableAudio = true;
    try {
        auto starting = _host().start(_recordingId, std::move(settings));
        const FrameRecordingStarted started = co_await guarded(_lifetime.token(), std::move(starting));
        _readProgress(0, started.hasAudioTrack);
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        _currentPath.reset();
        throw;
    }
    logLine(QStringLiteral("Parent-local DesktopStreamRecorder \u2192 %1 (%2, %3fps, audioTrack=%4)")
                .arg(path, recordingQualityName(_quality))
                .arg(framesPerSecond(_quality), 0, 'f', 1)
                .arg(_hasAudio ? QStringLiteral("yes") : QStringLiteral("pending/none")));
}

QCoro::Task<bool> ParentLocalRecordingService::_waitForFirstFrame() {
    const qint64 deadline = _clock.elapsedMs() + kFirstFrameWaitMs;
    while (_clock.elapsedMs() < deadline) {
        co_await _pumpFrame();
        if (_frames > 0) co_return true;
        if (_writeFailure) throw StateError(*_writeFailure);
        co_await delay(_lifetime.token(), _clock, kFirstFramePollMs);
    }
    co_return _frames > 0;
}

QCoro::Task<> ParentLocalRecordingService::_pumpFrame(bool force) {
    if (_pumping || !(force || (_active && !_stopping)) || !_track) co_return;
    _pumping = true;
    const auto track = _track;
    bool fileFailed = false;
    try {
        // The picture is converted off the UI thread, and it reaches the recorder's worker shared,
        // not copied: the recorder turns it into video there.
        auto capturing = track->captureImage();
        QImage frame = co_await guarded(_lifetime.token(), std::move(capturing));
        if (!frame.isNull()) {
            auto appending = _host().appendFrame(_recordingId, std::move(frame));
            const FrameRecordingProgress progress = co_await guarded(_lifetime.token(), std::move(appending));
            _readProgress(progress.frames, progress.hasAudio);
        }
    } catch (const OwnerGone&) {
        throw;
    } catch (const FrameRecorderError& e) {
        logLine(QStringLiteral("Desktop frame pump: ") + errorText(e));
        // A frame refused for a moment (one that came after a stop) is no news; a file that takes
        // nothing more ends the recording.
        if (e.kind() == FrameRecorderError::Kind::writeFailed && !_writeFailure) {
            _writeFailure = e.message();
            fileFailed = true;
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Desktop frame pump: ") + errorText(e));
    }
    _pumping = false;
    // A start in progress hears of it in its wait for the first frame.
    if (fileFailed && !_starting) detach(_fail(*_writeFailure), lcRecording(), QStringLiteral("Recording end"));
}

void ParentLocalRecordingService::_armFramePump() {
    _pumpTimer = _clock.periodic(pumpPeriodMs(_quality), [this] {
        detach(_pumpFrame(), lcRecording(), QStringLiteral("Desktop frame pump"));
    });
}

void ParentLocalRecordingService::_armSegmentTimer() {
    _segmentTimer = _clock.singleShot(_segmentMs, [this] {
        detach(_rotateSegment(), lcRecording(), QStringLiteral("Segment rotation failed"));
    });
}

QCoro::Task<> ParentLocalRecordingService::_rotateSegment() {
    if (!_active || _stopping) co_return;
    std::optional<QString> failure;
    try {
        co_await _finishSegment(true);
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Segment rotation failed: ") + errorText(e));
        failure = reasonOf(e);
    }
    if (failure) {
        // The next segment could not begin: nothing records any more.
        co_await _fail(*failure);
        co_return;
    }
    if (_active) {
        _armSegmentTimer();
        _armFramePump();
    }
}

QCoro::Task<std::optional<QString>> ParentLocalRecordingService::_finishSegment(bool rotate) {
    std::optional<QString> path = _currentPath;
    _pumpTimer.reset();
    // A file that takes nothing more gets no last frames.
    if (!_writeFailure)
        for (int i = 0; i < 3; ++i) co_await _pumpFrame(true);
    std::optional<QString> stopError;
    try {
        auto stopping = _host().stop(_recordingId);
        const FrameRecordingStopped stopped = co_await guarded(_lifetime.token(), std::move(stopping));
        // The stop's answer counts the frames in the finished file, and names it.
        _readProgress(stopped.frames, stopped.hasAudio);
        if (auto named = namedPath(stopped.path)) path = named;
    } catch (const OwnerGone&) {
        throw;
    } catch (const FrameRecorderError& e) {
        stopError = errorText(e);
        logLine(QStringLiteral("Desktop recorder stop: ") + *stopError);
        if (auto named = namedPath(e.keptPath())) path = named;
    } catch (const std::exception& e) {
        stopError = errorText(e);
        logLine(QStringLiteral("Desktop recorder stop: ") + *stopError);
    }
    _currentPath.reset();
    std::optional<QString> saved;
    if (path) {
        const QFileInfo file(*path);
        if (file.exists()) {
            const qint64 size = file.size();
            logLine(QStringLiteral("Parent-local file (%1 bytes, frames=%2, audio=%3): %4")
                        .arg(size)
                        .arg(_frames)
                        .arg(_hasAudio ? QStringLiteral("true") : QStringLiteral("false"), *path));
            if (size >= kMinSavedBytes && _frames > 0) {
                // Frames on disk are kept even when the host's stop complained: a stop that timed
                // out leaves a file that is still being finished, and it holds the recording.
                saved = path;
                _lastSavedPath = path;
                if (_onSaved) _onSaved(*path);
            } else if (stopError && _frames > 0) {
                // The host may still be writing it: leave it where it is.
                if (!rotate) throw StateError(*stopError);
            } else {
                QFile::remove(*path);
                if (!rotate) {
                    throw StateError(stopError ? *stopError
                                               : QStringLiteral("Recording produced no usable video (bytes=%1)").arg(size));
                }
            }
        } else if (!rotate) {
            throw StateError(stopError ? *stopError : QStringLiteral("Recording file was not created"));
        }
    }
    if (rotate && _active) {
        ++_segmentIndex;
        co_await _beginSegment();
    }
    co_return saved;
}

QCoro::Task<std::optional<QString>> ParentLocalRecordingService::stop() {
    if (_stopping) {
        while (_stopping) co_await delay(_lifetime.token(), _clock, 40);
        co_return _lastSavedPath;
    }
    if (!_active && !_currentPath) co_return _lastSavedPath;
    _stopping = true;
    _segmentTimer.reset();
    _pumpTimer.reset();
    try {
        auto saved = co_await _finishSegment(false);
        _active = false;
        _track.reset();
        _stopping = false;
        co_return saved;
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        _stopping = false;
        throw;
    }
}

QCoro::Task<> ParentLocalRecordingService::_abortStart() {
    _pumpTimer.reset();
    // The host names no file that never got a frame: nothing is left to remove here.
    co_await _safeStopAll();
    _currentPath.reset();
    _active = false;
    throw StateError(QStringLiteral("No video frames captured - is the camera stream live?"));
}

QCoro::Task<> ParentLocalRecordingService::_fail(QString reason) {
    // A stop in progress, or a start that hears of it itself, says what happened.
    if (!_active || _stopping || _starting) co_return;
    logLine(QStringLiteral("Parent-local recording ended: ") + reason);
    _stopping = true;
    _segmentTimer.reset();
    _pumpTimer.reset();
    try {
        // What reached the disk stays (the host keeps a file with frames whatever its writer met).
        if (_currentPath) co_await _finishSegment(false);
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Parent-local stop after the failure: ") + errorText(e));
    }
    _active = false;
    _track.reset();
    _stopping = false;
    if (_onFailure) _onFailure(reason);
}

QCoro::Task<> ParentLocalRecordingService::_safeStopAll() {
    try {
        auto stopping = _host().stop(_recordingId);
        co_await guarded(_lifetime.token(), std::move(stopping));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception&) {
    }
}

QCoro::Task<> ParentLocalRecordingService::dispose() {
    try {
        co_await stop();
    } catch (const OwnerGone&) {
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Parent-local stop on dispose: ") + errorText(e));
    }
    _lifetime.end();
}

}  // namespace orvanta
