#pragma once

#include "core/lifetime.h"
#include "models/recording_quality.h"
#include "platform/preference_store_opener.h"
#include "services/recording/frame_recorder.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

class Clock;
class TimerHandle;

namespace rtc {
class MediaStreamTrack;
}

// Records one camera link on this computer: captures the camera's remote picture at 4, 6 or 8
// frames a second and hands each picture to the program's MP4 recorder (which adds the camera's
// sound), in 300 s segments, into a folder the user chose. Every recorder call carries this
// link's recording id, so several cameras record at once.
//
// A recording that cannot go on (the host's file takes nothing more, the next segment cannot
// begin) ends at once and tells the failure listener why; the segment written so far stays. No
// file is made here: the host names a segment's file once frames are in it, so nothing empty is
// left behind.
class ParentLocalRecordingService {
public:
    static constexpr qint64 kSegmentMs = 300'000;
    static constexpr qint64 kFirstFrameWaitMs = 8'000;
    static constexpr qint64 kFirstFramePollMs = 120;
    static constexpr qint64 kMinSavedBytes = 1024;
    static inline const QString kDirectoryKey = QStringLiteral("parent_local_recordings_dir");

    // `recorder` null: no recorder in this program (every start fails with
    // FrameRecorderUnavailable). `reveal` shows a file (selected in its folder) or a folder in the
    // file manager.
    ParentLocalRecordingService(Clock& clock, FrameRecorder* recorder, PreferenceStoreOpener prefs,
                                std::function<void(const QString&)> reveal, QString recordingId);
    ~ParentLocalRecordingService();

    static double framesPerSecond(RecordingQuality quality);
    static qint64 pumpPeriodMs(RecordingQuality quality);
    // "orvanta_" + local time (":" as "-") + "_s" + segment + ".mp4"
    static QString segmentFileName(const QDateTime& at, int segment);

    // Completes once the host accepted the first frame; fails with a StateError otherwise.
    QCoro::Task<> start(QString folder, RecordingQuality quality, std::shared_ptr<rtc::MediaStreamTrack> track);
    // The path saved by this stop, or none; when nothing runs, the last saved path.
    QCoro::Task<std::optional<QString>> stop();
    // Finishes a running recording, ignoring errors; nothing of the service runs afterwards.
    QCoro::Task<> dispose();

    // The sub-folder of the chosen folder that receives this camera's files, so two cameras
    // recorded at once never share a file name. Empty: the chosen folder itself.
    void setCameraFolder(const QString& name);
    // A name usable as one folder level: no separators, no leading dots, not empty.
    static QString folderNameFor(const QString& label);

    // Segment length for recordings started from now on (users who want shorter clips).
    void setSegmentMs(qint64 ms) { _segmentMs = std::max<qint64>(1'000, ms); }
    qint64 segmentMs() const { return _segmentMs; }

    // Called with each segment's path once it is saved (rotations and the final stop).
    void setSavedListener(std::function<void(const QString&)> listener) { _onSaved = std::move(listener); }
    // Called with the reason when a running recording ends because it cannot go on.
    void setFailureListener(std::function<void(const QString&)> listener) { _onFailure = std::move(listener); }

    void rememberDirectory(const QString& folder);
    std::optional<QString> loadRememberedDirectory() const;
    void revealInFileManager(std::optional<QString> path = std::nullopt);

    bool active() const { return _active; }
    int segmentIndex() const { return _segmentIndex; }
    int frames() const { return _frames; }
    bool hasAudio() const { return _hasAudio; }
    const std::optional<QString>& lastSavedPath() const { return _lastSavedPath; }
    std::optional<QString> outputDirectoryPath() const { return _outputDir; }
    const std::optional<QString>& currentPath() const { return _currentPath; }

private:
    FrameRecorder& _host();
    QCoro::Task<> _beginSegment();
    QCoro::Task<bool> _waitForFirstFrame();
    QCoro::Task<> _pumpFrame(bool force = false);
    void _armFramePump();
    void _armSegmentTimer();
    QCoro::Task<> _rotateSegment();
    QCoro::Task<std::optional<QString>> _finishSegment(bool rotate);
    QCoro::Task<> _abortStart();
    QCoro::Task<> _safeStopAll();
    // Ends a running recording that cannot go on, keeping what was written, and tells why.
    QCoro::Task<> _fail(QString reason);
    // Takes the recorder's counts: the most any answer of this file said, as a frame still being
    // captured when the stop went out is answered after it, with the count of a file that has
    // left the recorder.
    void _readProgress(std::int64_t frames, bool hasAudio);

    Clock& _clock;
    FrameRecorder* _recorder;
    PreferenceStoreOpener _prefs;
    std::function<void(const QString&)> _reveal;
    const QString _recordingId;
    QString _cameraFolder;
    qint64 _segmentMs = kSegmentMs;
    std::function<void(const QString&)> _onSaved;
    std::function<void(const QString&)> _onFailure;

    std::shared_ptr<rtc::MediaStreamTrack> _track;
    RecordingQuality _quality = RecordingQuality::medium;
    int _segmentIndex = 0;
    bool _active = false;
    bool _pumping = false;
    int _frames = 0;
    bool _hasAudio = false;
    bool _stopping = false;
    bool _starting = false;
    // The host's file took nothing more, and why.
    std::optional<QString> _writeFailure;
    std::optional<QString> _outputDir;
    std::optional<QString> _currentPath;
    std::optional<QString> _lastSavedPath;
    std::unique_ptr<TimerHandle> _pumpTimer;
    std::unique_ptr<TimerHandle> _segmentTimer;
    Lifetime _lifetime;
};

}  // namespace orvanta
