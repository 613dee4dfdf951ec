#include "desktop_recorder_channel.h"

#include "core/errors.h"
#include "core/logging.h"
#include "desktop_recorder_pool.h"
#include "desktop_webrtc_audio_tap.h"
#include "platform/method_channel.h"
#include "webrtc_track_directory.h"

#include <QMetaType>

namespace orvanta {

namespace {

// Anything but a map with string keys reads as an empty map.
QVariantMap argumentMap(const QVariant& arguments) {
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

std::optional<QString> optionalString(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    return isString(v) ? std::optional<QString>(v.toString()) : std::nullopt;
}

QVariantMap framesReply(std::int64_t frames, bool hasAudio) {
    return QVariantMap{{QStringLiteral("frames"), QVariant::fromValue<qlonglong>(frames)},
                       {QStringLiteral("hasAudio"), hasAudio}};
}

}  // namespace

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

std::optional<QByteArray> parseAppendPngBytes(const QVariant& arguments) {
    const QVariant bytes = argumentMap(arguments).value(QStringLiteral("bytes"));
    if (bytes.typeId() != QMetaType::QByteArray) return std::nullopt;
    return bytes.toByteArray();
}

QString parseRecordingId(const QVariant& arguments) {
    return optionalString(argumentMap(arguments), QStringLiteral("recordingId")).value_or(QString());
}

DesktopRecorderChannel::DesktopRecorderChannel(MethodChannelRegistry& messenger, DesktopRecorderPool& recorders)
    : _messenger(messenger), _recorders(recorders) {
    // A stop can hold its thread for the writer's time-out plus the audio drain; several
    // cameras may stop at once.
    _stopThreads.setMaxThreadCount(8);
    _messenger.setMethodCallHandler(QString::fromLatin1(kChannelName),
                                    [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

DesktopRecorderChannel::~DesktopRecorderChannel() {
    _messenger.setMethodCallHandler(QString::fromLatin1(kChannelName), nullptr);
    _stopThreads.waitForDone();
}

void DesktopRecorderChannel::handle(const MethodCall& call, const MethodResult& result) {
    // The recorder looks for the camera's sound off the main thread; the WebRTC layer answers
    // only here.
    if (WebRtcTrackDirectory* tracks = _recorders.audioEnvironment().directory) tracks->refresh();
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
    const std::optional<RecorderStartArguments> args = parseStartArguments(arguments);
    if (!args) {
        result.error(QStringLiteral("bad_args"), QStringLiteral("path required"));
        return;
    }
    const auto recorder = _recorders.recorderForStart(args->recordingId, args->path);
    try {
        recorder->start(args->path, args->fps, args->videoTrackId, args->peerConnectionId, args->enableAudio);
    } catch (const std::exception& e) {
        result.error(QStringLiteral("start_failed"), errorText(e));
        return;
    }
    bool hasAudioTrack = false;
    if (args->enableAudio && args->videoTrackId && !args->videoTrackId->isEmpty()) {
        // A probe: it only looks, and is gone at once.
        hasAudioTrack = DesktopWebRtcAudioTap::create(_recorders.audioEnvironment(), *args->videoTrackId,
                                                      args->peerConnectionId)
                            ->hasAudioTrack();
    }
    result.success(QVariantMap{{QStringLiteral("hasAudioTrack"), hasAudioTrack}});
}

void DesktopRecorderChannel::appendPng(const QVariant& arguments, const MethodResult& result) {
    const std::optional<QByteArray> bytes = parseAppendPngBytes(arguments);
    if (!bytes) {
        result.error(QStringLiteral("bad_args"), QStringLiteral("bytes required"));
        return;
    }
    const auto recorder = _recorders.recorder(parseRecordingId(arguments));
    if (!recorder) {
        result.error(QStringLiteral("append_failed"), recorderErrorDescription(RecorderError::notStarted));
        return;
    }
    std::int64_t frames = 0;
    try {
        frames = recorder->appendPng(*bytes);
    } catch (const std::exception& e) {
        result.error(QStringLiteral("append_failed"), errorText(e));
        return;
    }
    result.success(framesReply(frames, recorder->hasAudio()));
}

void DesktopRecorderChannel::stop(const QVariant& arguments, const MethodResult& result) {
    const auto recorder = _recorders.recorder(parseRecordingId(arguments));
    if (!recorder) {
        result.success(framesReply(0, false));
        return;
    }
    // The reply is made on the stop thread; the channel delivers it on the main thread.
    _stopThreads.start([recorder, result] {
        const DesktopStreamRecorder::StopResult r = recorder->stopSync(kStopTimeoutSeconds);
        if (r.ok)
            result.success(framesReply(r.frames, r.hasAudio));
        else
            result.error(QStringLiteral("stop_failed"), r.errorDescription);
    });
}

std::unique_ptr<DesktopRecorderChannel> registerDesktopStreamRecorder(MethodChannelRegistry& messenger,
                                                                      DesktopRecorderPool& recorders) {
    return std::make_unique<DesktopRecorderChannel>(messenger, recorders);
}

}  // namespace orvanta
