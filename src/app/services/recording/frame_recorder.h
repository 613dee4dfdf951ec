#pragma once

#include "core/errors.h"

#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace orvanta {

// What a recording on this computer is started with.
struct FrameRecordingSettings {
    // The file asked for; the recorder takes the next free name when another file has it.
    QString path;
    double fps = 8.0;
    // The camera's remote video track: the sound of its connection is recorded with it.
    std::optional<QString> videoTrackId;
    std::optional<QString> peerConnectionId;
    bool enableAudio = true;
};

struct FrameRecordingStarted {
    // The camera's sound was found for the new file.
    bool hasAudioTrack = false;
};

// A recording's counts as of one frame: the frames in the current file (a frame that was not
// taken leaves it as it was) and whether the file has sound.
struct FrameRecordingProgress {
    std::int64_t frames = 0;
    bool hasAudio = false;
};

// What a stop left: the frames of the finished file, whether it had sound, and the file's own
// name (none when nothing was recording).
struct FrameRecordingStopped {
    std::int64_t frames = 0;
    bool hasAudio = false;
    std::optional<QString> path;
};

// The recorder refused a call, or the file failed. what() is the recorder's reason as a person
// reads it.
class FrameRecorderError : public AppError {
public:
    enum class Kind {
        startFailed,   // the file or its folder could not be made
        appendFailed,  // a frame was refused (no recording is open)
        writeFailed,   // the file takes nothing more (a full disk): the recording is over
        stopFailed,    // the file could not be finished; keptPath names it when it stayed
    };

    FrameRecorderError(Kind kind, const QString& reason, std::optional<QString> keptPath = std::nullopt)
        : AppError(reason), _kind(kind), _keptPath(std::move(keptPath)) {}

    Kind kind() const { return _kind; }
    const std::optional<QString>& keptPath() const { return _keptPath; }

private:
    Kind _kind;
    std::optional<QString> _keptPath;
};

// This program has no recorder of its own (a build without the desktop host).
class FrameRecorderUnavailable : public AppError {
public:
    FrameRecorderUnavailable() : AppError(QStringLiteral("No recorder in this program")) {}
};

// The MP4 recorder of the program around the application (the desktop host registers its own
// at start-up). Frames go in as pictures: the recorder converts and encodes them on its own
// workers, so a caller on the UI thread only hands them over. Every call names the recording it
// belongs to, so several cameras record at once; the calls of one recording are answered in
// the order they were made, always later than the call, on the caller's thread.
class FrameRecorder {
public:
    virtual ~FrameRecorder() = default;

    // Begins a new file for `recordingId`, ending whatever it recorded before without finishing
    // that file. Fails with startFailed.
    virtual QCoro::Task<FrameRecordingStarted> start(QString recordingId, FrameRecordingSettings settings) = 0;

    // Adds one RGB32 picture (shared, not copied). A frame that finds the recorder still busy with
    // earlier ones is let go and answered with the counts unchanged. Fails with appendFailed or
    // writeFailed.
    virtual QCoro::Task<FrameRecordingProgress> appendFrame(QString recordingId, QImage frame) = 0;

    // Finishes the recording's file after the frames handed over before it. Succeeds with no
    // frames and no path when nothing was recording; fails with stopFailed.
    virtual QCoro::Task<FrameRecordingStopped> stop(QString recordingId) = 0;
};

}  // namespace orvanta
