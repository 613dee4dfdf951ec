#pragma once

#include <QByteArray>
#include <QString>
#include <QThreadPool>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

namespace orvanta {

class DesktopRecorderPool;
class MethodChannelRegistry;
struct MethodCall;
class MethodResult;

// Arguments of "start" as the recorder takes them.
struct RecorderStartArguments {
    QString path;
    double fps = 8.0;
    std::optional<QString> videoTrackId;
    std::optional<QString> peerConnectionId;
    bool enableAudio = true;
    QString recordingId;  // "" for the default recorder
};

// Reads "start"'s argument map; nothing when `path` is missing or not a string.
std::optional<RecorderStartArguments> parseStartArguments(const QVariant& arguments);
// Reads "appendPng"'s `bytes`; nothing unless it is a byte array.
std::optional<QByteArray> parseAppendPngBytes(const QVariant& arguments);
// The optional `recordingId` of any call; "" when absent or not a string.
QString parseRecordingId(const QVariant& arguments);

// Serves "orvanta/desktop_recorder", the application's only way to the MP4 writer. The main
// thread only reads the arguments and hands the call over: every call of one recording runs in
// order on that recording's own worker lane (PNG decoding, scaling, encoding, creating and
// finishing files), recordings of different cameras run side by side, and every reply reaches
// the caller on the main thread. A stop takes the file off the recording in its turn on the lane
// and finishes it on a background thread, so the next segment's start does not wait for it.
// Every call may carry `recordingId` (string) to address one of several simultaneous recordings;
// without it, calls go to the default recorder.
//
// A frame that finds the file unable to take anything more (a full disk, an encoder that cannot
// be set up) is answered "write_failed" with the writer's reason: the recording is over. A stop
// names the file it left ("path" in the reply, or in the error's details when it failed but kept
// the file), which may differ from the path asked for when another file had taken that name.
//
// Frames that come faster than a lane encodes them wait, at most kMaxPendingFrames per
// recording; a frame beyond that is answered at once as dropped: a success whose `frames` is
// the count accepted so far, unchanged, so the counts the app sees are always frames in the file.
class DesktopRecorderChannel {
public:
    static constexpr const char* kChannelName = "orvanta/desktop_recorder";
    static constexpr double kStopTimeoutSeconds = 8.0;
    static constexpr int kMaxPendingFrames = 3;
    static constexpr const char* kWriteFailedCode = "write_failed";

    // Installs the handler on `messenger`; it stays installed as long as this object lives.
    DesktopRecorderChannel(MethodChannelRegistry& messenger, DesktopRecorderPool& recorders);
    // Removes the handler, then lets every lane run what it was given (a few frames at most, and
    // the stops) and waits for the stops still finishing files. Nothing of the channel runs after.
    ~DesktopRecorderChannel();

    DesktopRecorderChannel(const DesktopRecorderChannel&) = delete;
    DesktopRecorderChannel& operator=(const DesktopRecorderChannel&) = delete;

private:
    struct Lane;

    void handle(const MethodCall& call, const MethodResult& result);
    void start(const QVariant& arguments, const MethodResult& result);
    void appendPng(const QVariant& arguments, const MethodResult& result);
    void stop(const QVariant& arguments, const MethodResult& result);

    Lane& lane(const QString& recordingId);
    // Whether calls of `recordingId` are handed over and not answered yet.
    bool busy(const QString& recordingId) const;
    // Lets lanes go whose recorder the pool has let go and that have nothing to do.
    void releaseIdleLanes();

    MethodChannelRegistry& _messenger;
    DesktopRecorderPool& _recorders;
    // Stops finish files here. Declared before the lanes, which hand stops over to it.
    QThreadPool _stopThreads;
    std::map<QString, std::unique_ptr<Lane>> _lanes;
};

// Creates the channel on the main window's messenger (the host calls this once at start-up).
std::unique_ptr<DesktopRecorderChannel> registerDesktopStreamRecorder(MethodChannelRegistry& messenger,
                                                                      DesktopRecorderPool& recorders);

}  // namespace orvanta
