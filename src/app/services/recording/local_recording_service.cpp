#include "services/recording/local_recording_service.h"

#include "core/errors.h"
#include "core/logging.h"
#include "platform/preference_store.h"
#include "services/recording/parent_local_recording_service.h"

#include <rtc/local_recorder.h>
#include <rtc/media_engine.h>
#include <rtc/media_stream_track.h>

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>

namespace orvanta {

LocalRecordingService::LocalRecordingService(rtc::MediaEngine& media, PreferenceStoreOpener prefs)
    : _media(&media), _prefs(std::move(prefs)) {}

LocalRecordingService::~LocalRecordingService() { _lifetime.end(); }

QString LocalRecordingService::defaultFolder() {
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) videos = QDir::homePath() + QStringLiteral("/Videos");
    return videos + QStringLiteral("/Orvanta");
}

QString LocalRecordingService::recordingsFolder() const {
    if (_prefs) {
        const auto chosen = _prefs().getString(kDirectoryKey);
        if (chosen && !chosen->trimmed().isEmpty()) return chosen->trimmed();
    }
    return defaultFolder();
}

QStringList LocalRecordingService::files() const { return _recorder ? _recorder->files() : _lastFiles; }

QCoro::Task<> LocalRecordingService::start(std::shared_ptr<rtc::MediaStreamTrack> video,
                                           std::shared_ptr<rtc::MediaStreamTrack> audio, int quality) {
    // Not a coroutine: the checks may throw, and the failure is handed on by a coroutine that
    // holds no parameters (GCC 12 destroys a throwing coroutine's by-value parameters twice).
    _next.reset();
    _prepareError = nullptr;
    try {
        prepare(std::move(video), std::move(audio), quality);
    } catch (...) {
        _prepareError = std::current_exception();
    }
    return startPrepared();
}

void LocalRecordingService::prepare(std::shared_ptr<rtc::MediaStreamTrack> video,
                                    std::shared_ptr<rtc::MediaStreamTrack> audio, int quality) {
    if (_disposed) throw StateError(QStringLiteral("Recorder disposed"));
    if (!_media || !video || !_media->canRecord(*video)) throw AppError(kUnsupported);
    const QString folder = recordingsFolder();
    if (!QDir().mkpath(folder)) throw AppError(QStringLiteral("Cannot create the recordings folder ") + folder);
    // A real write, not the permission bits: they do not tell a read-only disk, nor stop root.
    QTemporaryFile probe(folder + QStringLiteral("/.orvanta-write-check-XXXXXX"));
    if (!probe.open()) throw AppError(QStringLiteral("Cannot write to the recordings folder ") + folder);

    rtc::LocalRecordingOptions options;
    options.folder = folder;
    options.quality = static_cast<rtc::LocalRecordingQuality>(std::clamp(quality, 0, 2));
    options.segmentMs = _segmentMs;
    // Runs on a media thread when a segment opens: the wall clock, nothing of this service.
    options.segmentName = [](int segment) {
        return ParentLocalRecordingService::segmentFileName(QDateTime::currentDateTime(), segment);
    };
    _next = _media->createLocalRecorder(std::move(video), std::move(audio), std::move(options));
}

QCoro::Task<> LocalRecordingService::startPrepared() {
    if (_prepareError) std::rethrow_exception(std::exchange(_prepareError, nullptr));
    if (_recorder) co_await stop();
    if (!_next) co_return;  // another start took the prepared recorder meanwhile
    auto recorder = std::move(_next);
    const LifetimeToken alive = _lifetime.token();
    // A failure while recording (a full disk) ends the recording now: the room must not see REC
    // while nothing is written. The recorder is the context, so a recorder that went (a stop
    // finishing it in the background) never calls.
    rtc::LocalRecorder* raw = recorder.get();
    QObject::connect(raw, &rtc::LocalRecorder::failed, raw, [this, alive, raw](const QString& reason) {
        qCWarning(lcRecording).noquote() << "Camera recording failed:" << reason;
        if (alive.alive() && _recorder.get() == raw) reportFailure(reason);
    });
    auto starting = recorder->start();
    co_await std::move(starting);
    alive.check();
    qCInfo(lcRecording).noquote() << "Camera recording into" << recorder->files().value(0, recordingsFolder());
    _recorder = std::move(recorder);
}

QCoro::Task<> LocalRecordingService::stop() {
    if (!_recorder) co_return;
    auto recorder = std::move(_recorder);
    const LifetimeToken alive = _lifetime.token();
    auto stopping = recorder->stop();
    std::exception_ptr failure;
    try {
        co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    _lastFiles = recorder->files();
    qCInfo(lcRecording).noquote() << "Camera recording finished:" << _lastFiles.join(QStringLiteral(", "));
    if (failure) std::rethrow_exception(failure);
}

void LocalRecordingService::followCapture(std::shared_ptr<rtc::MediaStreamTrack> video,
                                          std::shared_ptr<rtc::MediaStreamTrack> audio) {
    if (!_recorder) return;
    _recorder->followCapture(std::move(video), std::move(audio));
    qCInfo(lcRecording).noquote() << "Camera recording follows the camera opened again";
}

void LocalRecordingService::reportFailure(const QString& reason) {
    if (_onFailure) _onFailure(reason);
}

void LocalRecordingService::dispose() {
    _disposed = true;
    _next.reset();
    // The recorder finishes its open segment in the background as it goes.
    _recorder.reset();
}

}  // namespace orvanta
