/*
 * Turns method-channel calls named start, appendPng and stop into submissions to a
 * DesktopFrameRecorder, and turns each outcome back into a reply map or an error code. Loosely
 * typed arguments are checked first, and a call lacking a required one is answered at once without
 * reaching the recorder. The remaining calls carry a callback holding its own copy of the
 * MethodResult, so the reply is sent from whichever thread has the outcome: a lane, a stop thread
 * or the calling one. Calls have to arrive on the main thread, because the submit functions demand
 * it.
 */
#include "desktop_recorder_channel.h"

#include "desktop_frame_recorder.h"
#include "platform/method_channel.h"

#include <QMetaType>

namespace orvanta {

namespace {

// Anything but a map with string keys reads as an empty map.
QVariantMap argumentMap(const QVariant& arguments) {
    // The exact stored type decides, so nothing is converted by guesswork; a hash is copied entry
    // by entry so that the parsers deal with one map type.
    switch (arguments.typeId()) {
    case QMetaType::QVariantMap:
        return arguments.toMap();
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = arguments.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
        return map;
    }
    default:
        return {};
    }
}

bool isString(const QVariant& v) { return v.typeId() == QMetaType::QString; }

// Bool and numeric strings are left out on purpose of the list: `true` does not become 1 fps, and
// "30" does not become 30.
bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// A missing key yields an invalid QVariant, which is no string, so absent and wrongly typed values
// both give nullopt. An empty string is kept as a value.
std::optional<QString> optionalString(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    return isString(v) ? std::optional<QString>(v.toString()) : std::nullopt;
}

// The count is stored explicitly as qlonglong, so the variant's type does not depend on how the
// platform defines int64_t.
QVariantMap framesReply(std::int64_t frames, bool hasAudio) {
    return QVariantMap{{QStringLiteral("frames"), QVariant::fromValue<qlonglong>(frames)},
                       {QStringLiteral("hasAudio"), hasAudio}};
}

// Answers `result` with the outcome's reply, made by `reply`, or with the recorder's failure.
template <typename T, typename Reply>
DesktopFrameRecorder::Answer<T> answering(const MethodResult& result, Reply reply) {
    // Both captures are copies because the answer usually runs after the handler has returned. It
    // holds nothing of the channel, so it can still reply once the channel is gone.
    return [result, reply](DesktopFrameRecorder::Outcome<T> outcome) {
        if (const T* value = std::get_if<T>(&outcome)) {
            result.success(reply(*value));
            return;
        }
        const auto& error = std::get<FrameRecorderError>(outcome);
        // A failed call may still have left a file behind; its path then travels in the error
        // details, which are otherwise a null variant.
        const QVariant details = error.keptPath() ? QVariant(QVariantMap{{QStringLiteral("path"), *error.keptPath()}})
                                                  : QVariant();
        result.error(DesktopRecorderChannel::errorCode(error.kind()), error.message(), details);
    };
}

}  // namespace

// Only `path` is mandatory. Any other entry that is missing or of the wrong type leaves the
// field's default: an fps of int 25 is read as 25.0, while the string "25" is ignored.
std::optional<RecorderStartArguments> parseStartArguments(const QVariant& arguments) {
    const QVariantMap map = argumentMap(arguments);
    const QVariant path = map.value(QStringLiteral("path"));
    if (!isString(path)) return std::nullopt;
    RecorderStartArguments args;
    args.path = path.toString();
    const QVariant fps = map.value(QStringLiteral("fps"));
    if (isNumber(fps)) args.fps = fps.toDouble();
    args.videoTrackId = optionalString(map, QStringLiteral("videoTrackId"));
    args.peerConnectionId = optionalString(map, QStringLiteral("peerConnectionId"));
    const QVariant enableAudio = map.value(QStringLiteral("enableAudio"));
    if (enableAudio.typeId() == QMetaType::Bool) args.enableAudio = enableAudio.toBool();
    args.recordingId = parseRecordingId(arguments);
    return args;
}

// Only a real QByteArray counts, not a string. An empty array passes here and is left to the
// recorder to judge.
std::optional<QByteArray> parseAppendPngBytes(const QVariant& arguments) {
    const QVariant bytes = argumentMap(arguments).value(QStringLiteral("bytes"));
    if (bytes.typeId() != QMetaType::QByteArray) return std::nullopt;
    return bytes.toByteArray();
}

// Start, append and stop all read the id through here, so calls that give none share one key and
// reach the same recording.
QString parseRecordingId(const QVariant& arguments) {
    return optionalString(argumentMap(arguments), QStringLiteral("recordingId")).value_or(QString());
}

// `_recorder` refers to the object `_ownRecorder` holds, so `_ownRecorder` has to be initialised
// first.
DesktopRecorderChannel::DesktopRecorderChannel(MethodChannelRegistry& messenger, DesktopRecorderPool& recorders)
    : _messenger(messenger),
      _ownRecorder(std::make_unique<DesktopFrameRecorder>(recorders)),
      _recorder(*_ownRecorder) {
    _messenger.setMethodCallHandler(QString::fromLatin1(kChannelName),
                                    [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

// The recorder is borrowed and has to outlive this channel; `_ownRecorder` stays null.
DesktopRecorderChannel::DesktopRecorderChannel(MethodChannelRegistry& messenger, DesktopFrameRecorder& recorder)
    : _messenger(messenger), _recorder(recorder) {
    _messenger.setMethodCallHandler(QString::fromLatin1(kChannelName),
                                    [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

DesktopRecorderChannel::~DesktopRecorderChannel() {
    // The handler captures `this`, so it is removed before anything is torn down. Resetting an
    // owned recorder then closes it, which blocks until its queued calls and stops are done; a
    // borrowed one keeps running.
    _messenger.setMethodCallHandler(QString::fromLatin1(kChannelName), nullptr);
    _ownRecorder.reset();
}

QString DesktopRecorderChannel::errorCode(FrameRecorderError::Kind kind) {
    switch (kind) {
    case FrameRecorderError::Kind::startFailed:
        return QStringLiteral("start_failed");
    case FrameRecorderError::Kind::appendFailed:
        return QStringLiteral("append_failed");
    case FrameRecorderError::Kind::writeFailed:
        return QString::fromLatin1(kWriteFailedCode);
    case FrameRecorderError::Kind::stopFailed:
        break;
    }
    // Placed after the switch so that every path returns a code, stopFailed included.
    return QStringLiteral("stop_failed");
}

void DesktopRecorderChannel::handle(const MethodCall& call, const MethodResult& result) {
    // A program that has let its recorder go answers as one without a recorder.
    if (_recorder.closed()) {
        result.notImplemented();
        return;
    }
    if (call.method == QLatin1String("start"))
        start(call.arguments, result);
    else if (call.method == QLatin1String("appendPng"))
        appendPng(call.arguments, result);
    else if (call.method == QLatin1String("stop"))
        stop(call.arguments, result);
    else
        result.notImplemented();
}

void DesktopRecorderChannel::start(const QVariant& arguments, const MethodResult& result) {
    const std::optional<RecorderStartArguments> parsed = parseStartArguments(arguments);
    if (!parsed) {
        result.error(QStringLiteral("bad_args"), QStringLiteral("path required"));
        return;
    }
    // The submission copies the settings into its queued work, so `parsed` may go out of scope on
    // return.
    _recorder.submitStart(parsed->recordingId, *parsed,
                          answering<FrameRecordingStarted>(result, [](const FrameRecordingStarted& started) {
                              // Here `hasAudio` says whether the probe made at the start found an
                              // audio track; in the append and stop replies it comes from the
                              // recorder itself.
                              return QVariantMap{{QStringLiteral("hasAudio"), started.hasAudioTrack}};
                          }));
}

void DesktopRecorderChannel::appendPng(const QVariant& arguments, const MethodResult& result) {
    std::optional<QByteArray> bytes = parseAppendPngBytes(arguments);
    if (!bytes) {
        result.error(QStringLiteral("bad_args"), QStringLiteral("bytes required"));
        return;
    }
    // The bytes are shared, not copied: the lane holds the caller's picture until it is encoded.
    _recorder.submitPng(parseRecordingId(arguments), std::move(*bytes),
                        answering<FrameRecordingProgress>(result, [](const FrameRecordingProgress& progress) {
                            // A dropped frame is also a success: with 3 frames waiting, a fourth
                            // is answered at once with the unchanged count, so callers notice a
                            // drop only by `frames` not rising.
                            return framesReply(progress.frames, progress.hasAudio);
                        }));
}

void DesktopRecorderChannel::stop(const QVariant& arguments, const MethodResult& result) {
    // Stopping an id that has no recorder succeeds with an empty result rather than an error.
    _recorder.submitStop(parseRecordingId(arguments),
                         answering<FrameRecordingStopped>(result, [](const FrameRecordingStopped& stopped) {
                             QVariantMap reply = framesReply(stopped.frames, stopped.hasAudio);
                             // The file's own name: another file may have taken the one asked for.
                             if (stopped.path) reply.insert(QStringLiteral("path"), *stopped.path);
                             return reply;
                         }));
}

std::unique_ptr<DesktopRecorderChannel> registerDesktopStreamRecorder(MethodChannelRegistry& messenger,
                                                                      DesktopFrameRecorder& recorder) {
    // The caller must keep the returned object, since destroying it unregisters the handler.
    return std::make_unique<DesktopRecorderChannel>(messenger, recorder);
}

}  // namespace orvanta
