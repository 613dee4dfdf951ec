#pragma once

#include "core/lifetime.h"
#include "platform/preference_store_opener.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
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
// Without a media engine, or for a track that has no capture pipeline of that engine (nothing to
// record from), start fails with the fixed text kUnsupported, and stop does nothing.
//
// A recording that fails while it runs (a full disk, a folder that went away) is told to the
// failure listener at once, not only at the stop; a camera opened again after it was lost is
// followed into the same file.
class LocalRecordingService {
public:
    static inline const QString kDirectoryKey = QStringLiteral("camera_recordings_dir");
    static inline const QString kUnsupported = QStringLiteral("Camera-station recording needs a picture this station captures itself");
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
    // Records from now on from the camera (and microphone) opened again after a loss; throws
    // when they cannot be recorded. Nothing happens when nothing records.
    virtual void followCapture(std::shared_ptr<rtc::MediaStreamTrack> video,
                               std::shared_ptr<rtc::MediaStreamTrack> audio);

    // Called once with the reason when the running recording fails; the recording is then over
    // (stop still finishes what was written).
    void setFailureListener(std::function<void(const QString& reason)> listener) { _onFailure = std::move(listener); }

    bool recording() const { return static_cast<bool>(_recorder); }
    // Where recordings go: the setting when it is not empty, else the default folder.
    QString recordingsFolder() const;
    static QString defaultFolder();
    // The segments of the running or last recording.
    QStringList files() const;
    // Length of one file (tests use a few seconds).
    void setSegmentMs(qint64 ms) { _segmentMs = ms; }

protected:
    // Hands a failure of the running recording to the listener.
    void reportFailure(const QString& reason);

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
    std::function<void(const QString&)> _onFailure;
    // Last: ended first, so a stop still finishing on its recorder never touches a gone service.
    Lifetime _lifetime;
};

}  // namespace orvanta
