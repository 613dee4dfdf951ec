#pragma once

#include "core/lifetime.h"
#include "platform/preference_store_opener.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

namespace orvanta {

namespace rtc {
class LocalRecorder;
class MediaEngine;
class MediaStreamTrack;
}  // namespace rtc

// Records on the camera station itself: the camera's own capture, at full quality, straight
// from its capture pipeline into MP4 segments (H.264 + AAC) named like the viewer-side
// recorder's files ("orvanta_<start>_s<n>.mp4"), in the folder of the "camera_recordings_dir"
// setting (by default "Orvanta" in the user's Videos folder).
//
// Without a media engine, or for a track that has no capture pipeline of that engine, start
// fails with the fixed text of a build that cannot record on the camera, and stop does nothing.
class LocalRecordingService {
public:
    static inline const QString kDirectoryKey = QStringLiteral("camera_recordings_dir");
    static inline const QString kUnsupported = QStringLiteral("Camera-station recording is only supported on Android/iOS");
    static constexpr qint64 kSegmentMs = 300'000;

    // A recorder that cannot record (no engine).
    LocalRecordingService() = default;
    LocalRecordingService(rtc::MediaEngine& media, PreferenceStoreOpener prefs);
    virtual ~LocalRecordingService();

    // Completes once recording has begun; a running recording is finished first. `quality` is
    // a RecordingQuality.
    virtual QCoro::Task<> start(std::shared_ptr<rtc::MediaStreamTrack> video,
                                std::shared_ptr<rtc::MediaStreamTrack> audio, int quality);
    // Finishes the open segment and completes once it is on disk (the file stays playable).
    virtual QCoro::Task<> stop();
    // Finishes a running recording in the background; nothing starts afterwards.
    virtual void dispose();

    bool recording() const { return static_cast<bool>(_recorder); }
    // Where recordings go: the setting when it is not empty, else the default folder.
    QString recordingsFolder() const;
    static QString defaultFolder();
    // The segments of the running or last recording.
    QStringList files() const;
    // Length of one file (tests use a few seconds).
    void setSegmentMs(qint64 ms) { _segmentMs = ms; }

private:
    // The checks and the new recorder, without waiting; throws with the text the user sees.
    void prepare(std::shared_ptr<rtc::MediaStreamTrack> video, std::shared_ptr<rtc::MediaStreamTrack> audio,
                 int quality);
    QCoro::Task<> startPrepared();

    rtc::MediaEngine* _media = nullptr;
    PreferenceStoreOpener _prefs;
    qint64 _segmentMs = kSegmentMs;
    bool _disposed = false;
    std::unique_ptr<rtc::LocalRecorder> _recorder;
    std::unique_ptr<rtc::LocalRecorder> _next;  // prepared, not started yet
    std::exception_ptr _prepareError;
    QStringList _lastFiles;
    // Last: ended first, so a stop still finishing on its recorder never touches a gone service.
    Lifetime _lifetime;
};

}  // namespace orvanta
