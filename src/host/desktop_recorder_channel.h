#pragma once

#include <QByteArray>
#include <QString>
#include <QThreadPool>
#include <QVariant>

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

// Serves "orvanta/desktop_recorder", the application's only way to the MP4 writer. "start" and
// "appendPng" run on the main thread, blocking it while the recorder's worker does the job;
// "stop" waits for the writer on a background thread and answers on the main thread.
// Every call may carry `recordingId` (string) to address one of several simultaneous recordings;
// without it, calls go to the default recorder.
class DesktopRecorderChannel {
public:
    static constexpr const char* kChannelName = "orvanta/desktop_recorder";
    static constexpr double kStopTimeoutSeconds = 8.0;

    // Installs the handler on `messenger`; it stays installed as long as this object lives.
    DesktopRecorderChannel(MethodChannelRegistry& messenger, DesktopRecorderPool& recorders);
    ~DesktopRecorderChannel();

    DesktopRecorderChannel(const DesktopRecorderChannel&) = delete;
    DesktopRecorderChannel& operator=(const DesktopRecorderChannel&) = delete;

private:
    void handle(const MethodCall& call, const MethodResult& result);
    void start(const QVariant& arguments, const MethodResult& result);
    void appendPng(const QVariant& arguments, const MethodResult& result);
    void stop(const QVariant& arguments, const MethodResult& result);

    MethodChannelRegistry& _messenger;
    DesktopRecorderPool& _recorders;
    // Stops wait here, off the main thread.
    QThreadPool _stopThreads;
};

// Creates the channel on the main window's messenger (the host calls this once at start-up).
std::unique_ptr<DesktopRecorderChannel> registerDesktopStreamRecorder(MethodChannelRegistry& messenger,
                                                                      DesktopRecorderPool& recorders);

}  // namespace orvanta
