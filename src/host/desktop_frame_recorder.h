#pragma once

#include "services/recording/frame_recorder.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <variant>

namespace orvanta {

class DesktopRecorderPool;
class DesktopStreamRecorder;

// The desktop host's FrameRecorder, over its recorder pool. The calling (main) thread only
// hands a call over: every call of one recording runs in order on that recording's own worker
// lane (starting and finishing files; each picture goes on to its recorder's worker, which
// converts and encodes it), recordings of different cameras run side by side. A stop takes the
// file off the recording in its turn on the lane and finishes it on a background thread, so the
// next segment's start does not wait for it.
//
// A frame that finds the file unable to take anything more (a full disk, an encoder that cannot
// be set up) fails with writeFailed and the writer's reason: the recording is over. A stop names
// the file it left (also in the error, when it failed but kept the file), which may differ from
// the path asked for when another file had taken that name.
//
// Frames that come faster than a lane encodes them wait, at most kMaxPendingFrames per
// recording; a frame beyond that is answered at once as dropped, with the count accepted so far,
// unchanged, so the counts the caller sees are always frames in the file.
class DesktopFrameRecorder final : public FrameRecorder {
public:
    static constexpr double kStopTimeoutSeconds = 8.0;
    static constexpr int kMaxPendingFrames = 3;

    // What a call gave; handed to its answer on a lane or stop thread, or at once on the calling
    // thread when the call needs no work.
    template <typename T>
    using Outcome = std::variant<T, FrameRecorderError>;
    template <typename T>
    using Answer = std::function<void(Outcome<T>)>;

    explicit DesktopFrameRecorder(DesktopRecorderPool& recorders);
    // close().
    ~DesktopFrameRecorder() override;

    DesktopFrameRecorder(const DesktopFrameRecorder&) = delete;
    DesktopFrameRecorder& operator=(const DesktopFrameRecorder&) = delete;

    // FrameRecorder, answered on the main thread's event loop. After close() every call fails
    // with FrameRecorderUnavailable.
    QCoro::Task<FrameRecordingStarted> start(QString recordingId, FrameRecordingSettings settings) override;
    QCoro::Task<FrameRecordingProgress> appendFrame(QString recordingId, QImage frame) override;
    QCoro::Task<FrameRecordingStopped> stop(QString recordingId) override;

    // The same calls for an answer on the thread that has it (the recorder channel answers its
    // caller from there). Main thread only, and not after close().
    void submitStart(const QString& recordingId, const FrameRecordingSettings& settings,
                     Answer<FrameRecordingStarted> answer);
    void submitFrame(const QString& recordingId, QImage frame, Answer<FrameRecordingProgress> answer);
    // A PNG picture, decoded on the recording's worker: what the recorder channel is given.
    void submitPng(const QString& recordingId, QByteArray png, Answer<FrameRecordingProgress> answer);
    void submitStop(const QString& recordingId, Answer<FrameRecordingStopped> answer);

    // Lets every lane run what it was given (a few frames at most, and the stops) and waits for
    // the stops still finishing files. Nothing of what was handed over runs after it.
    void close();
    bool closed() const { return _closed; }

private:
    struct Lane;

    void submitAppend(const QString& recordingId, std::function<std::int64_t(DesktopStreamRecorder&)> write,
                      Answer<FrameRecordingProgress> answer);
    // The recorder looks for the camera's sound off the main thread; the WebRTC layer answers
    // only here, so every call brings the directory up to date first.
    void refreshTracks();
    Lane& lane(const QString& recordingId);
    // Whether calls of `recordingId` are handed over and not answered yet.
    bool busy(const QString& recordingId) const;
    // Lets lanes go whose recorder the pool has let go and that have nothing to do.
    void releaseIdleLanes();

    DesktopRecorderPool& _recorders;
    bool _closed = false;
    // Stops finish files here. Declared before the lanes, which hand stops over to it.
    QThreadPool _stopThreads;
    std::map<QString, std::unique_ptr<Lane>> _lanes;
};

}  // namespace orvanta
