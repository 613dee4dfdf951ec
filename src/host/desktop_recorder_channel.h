#pragma once

#include "services/recording/frame_recorder.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace orvanta {

class DesktopFrameRecorder;
class DesktopRecorderPool;
class MethodChannelRegistry;
struct MethodCall;
class MethodResult;

// Arguments of "start" as the recorder takes them.
struct RecorderStartArguments : FrameRecordingSettings {
    QString recordingId;  // "" for the default recorder
};

// Reads "start"'s argument map; nothing when `path` is missing or not a string.
std::optional<RecorderStartArguments> parseStartArguments(const QVariant& arguments);
// Reads "appendPng"'s `bytes`; nothing unless it is a byte array.
std::optional<QByteArray> parseAppendPngBytes(const QVariant& arguments);
// The optional `recordingId` of any call; "" when absent or not a string.
QString parseRecordingId(const QVariant& arguments);

// Serves "orvanta/desktop_recorder": the desktop recorder for callers that speak to it by
// method name, with PNG pictures ("start", "appendPng", "stop"). The main thread only reads the
// arguments and hands the call to the DesktopFrameRecorder, which decodes the PNG on the
// recording's worker (its lanes, drops and stops are the channel's); every reply reaches the
// caller on the main thread. Every call may carry `recordingId` (string) to address one of
// several simultaneous recordings; without it, calls go to the default recorder.
//
// Replies: "start" {hasAudioTrack}; "appendPng" {frames, hasAudio}, a dropped picture answered
// with the frames so far; "stop" {frames, hasAudio, path}. Errors: "bad_args" for arguments it
// cannot read, else the recorder's failure as "start_failed", "append_failed", "write_failed"
// (the file takes nothing more: the recording is over) or "stop_failed" (with {path} in the
// details when the file stayed), the message being the recorder's reason.
class DesktopRecorderChannel {
public:
    static constexpr const char* kChannelName = "orvanta/desktop_recorder";
    static constexpr const char* kWriteFailedCode = "write_failed";

    // Installs the handler on `messenger`, over a recorder of its own on `recorders`; it stays
    // installed as long as this object lives.
    DesktopRecorderChannel(MethodChannelRegistry& messenger, DesktopRecorderPool& recorders);
    // The same over the program's recorder, which the application's own calls also go to.
    DesktopRecorderChannel(MethodChannelRegistry& messenger, DesktopFrameRecorder& recorder);
    // Removes the handler; a recorder of its own is closed (every lane runs what it was given,
    // the stops still finishing files are waited for). Nothing of the channel runs after.
    ~DesktopRecorderChannel();

    DesktopRecorderChannel(const DesktopRecorderChannel&) = delete;
    DesktopRecorderChannel& operator=(const DesktopRecorderChannel&) = delete;

    // The reply code of a recorder failure.
    static QString errorCode(FrameRecorderError::Kind kind);

private:
    void handle(const MethodCall& call, const MethodResult& result);
    void start(const QVariant& arguments, const MethodResult& result);
    void appendPng(const QVariant& arguments, const MethodResult& result);
    void stop(const QVariant& arguments, const MethodResult& result);

    MethodChannelRegistry& _messenger;
    std::unique_ptr<DesktopFrameRecorder> _ownRecorder;
    DesktopFrameRecorder& _recorder;
};

// Creates the channel over the program's recorder (the host calls this once at start-up).
std::unique_ptr<DesktopRecorderChannel> registerDesktopStreamRecorder(MethodChannelRegistry& messenger,
                                                                      DesktopFrameRecorder& recorder);

}  // namespace orvanta
