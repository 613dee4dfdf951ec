#include "desktop_recorder_channel.h"

#include "core/errors.h"
#include "core/logging.h"
#include "desktop_recorder_pool.h"
#include "desktop_webrtc_audio_tap.h"
#include "serial_queue.h"
#include "platform/method_channel.h"
#include "webrtc_track_directory.h"

#include <QMetaType>

#include <atomic>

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

// One recording's calls, run in the order they came.
struct DesktopRecorderChannel::Lane {
    // Calls handed over and not answered yet.
    std::atomic<int> pending{0};
    // Frames handed over and not encoded yet.
    std::atomic<int> pendingFrames{0};
    // Frames accepted into the current file, as the last frame's answer said.
    std::atomic<std::int64_t> frames{0};
    // Last member: destroyed first, and it runs what is queued before its thread ends.
    SerialQueue queue{"orvanta.recorder_lane"};

    void run(std::function<void()> work) {
        ++pending;
        queue.async([this, work = std::move(work)] {
            work();
            --pending;
        });
    }
};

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
    _lanes.clear();
    _stopThreads.waitForDone();
}

DesktopRecorderChannel::Lane& DesktopRecorderChannel::lane(const QString& recordingId) {
    auto& slot = _lanes[recordingId];
    if (!slot) slot = std::make_unique<Lane>();
    return *slot;
}

bool DesktopRecorderChannel::busy(const QString& recordingId) const {
    const auto it = _lanes.find(recordingId);
    return it != _lanes.end() && it->second->pending > 0;
}

void DesktopRecorderChannel::releaseIdleLanes() {
    for (auto it = _lanes.begin(); it != _lanes.end();) {
        if (it->second->pending == 0 && !_recorders.recorder(it->first))
            it = _lanes.erase(it);
        else
            ++it;
    }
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
    const std::optional<RecorderStartArguments> parsed = parseStartArguments(arguments);
    if (!parsed) {
        result.error(QStringLiteral("bad_args"), QStringLiteral("path required"));
        return;
    }
    bool hasAudioTrack = false;
    if (parsed->enableAudio && parsed->videoTrackId && !parsed->videoTrackId->isEmpty()) {
        // A probe: it only looks (at the directory refreshed above, so it is cheap), and is gone
        // at once.
        hasAudioTrack = DesktopWebRtcAudioTap::create(_recorders.audioEnvironment(), *parsed->videoTrackId,
                                                      parsed->peerConnectionId)
                            ->hasAudioTrack();
    }
    const auto recorder =
        _recorders.recorderForStart(parsed->recordingId, [this](const QString& id) { return busy(id); });
    releaseIdleLanes();
    Lane& target = lane(parsed->recordingId);
    target.frames = 0;
    target.run([&target, recorder, others = _recorders.othersThan(parsed->recordingId), args = *parsed,
                hasAudioTrack, result] {
        try {
            DesktopRecorderPool::endOthersWriting(others, args.path);
            recorder->start(args.path, args.fps, args.videoTrackId, args.peerConnectionId, args.enableAudio);
        } catch (const std::exception& e) {
            result.error(QStringLiteral("start_failed"), errorText(e));
            return;
        }
        target.frames = 0;
        result.success(QVariantMap{{QStringLiteral("hasAudio"), hasAudioTrack}});
    });
}

void DesktopRecorderChannel::appendPng(const QVariant& arguments, const MethodResult& result) {
    std::optional<QByteArray> bytes = parseAppendPngBytes(arguments);
    if (!bytes) {
        result.error(QStringLiteral("bad_args"), QStringLiteral("bytes required"));
        return;
    }
    const QString recordingId = parseRecordingId(arguments);
    const auto recorder = _recorders.recorder(recordingId);
    if (!recorder) {
        result.error(QStringLiteral("append_failed"), recorderErrorDescription(RecorderError::notStarted));
        return;
    }
    Lane& target = lane(recordingId);
    if (target.pendingFrames >= kMaxPendingFrames) {
        qCInfo(lcRecorder, "[DesktopRecorder] drop frame: %d frames still waiting", kMaxPendingFrames);
        result.success(framesReply(target.frames, recorder->hasAudio()));
        return;
    }
    ++target.pendingFrames;
    // The bytes are shared, not copied: the lane holds the caller's picture until it is encoded.
    target.run([&target, recorder, png = std::move(*bytes), result] {
        try {
            const std::int64_t frames = recorder->appendPng(png);
            target.frames = frames;
            result.success(framesReply(frames, recorder->hasAudio()));
        } catch (const FileFailure& e) {
            result.error(QString::fromLatin1(kWriteFailedCode), e.description());
        } catch (const std::exception& e) {
            result.error(QStringLiteral("append_failed"), errorText(e));
        }
        --target.pendingFrames;
    });
}

void DesktopRecorderChannel::stop(const QVariant& arguments, const MethodResult& result) {
    const QString recordingId = parseRecordingId(arguments);
    const auto recorder = _recorders.recorder(recordingId);
    if (!recorder) {
        result.success(framesReply(0, false));
        return;
    }
    lane(recordingId).run([this, recorder, result] {
        // The file leaves the recording here, after the frames that came before the stop; the
        // waiting for the writer happens on a stop thread, so the lane is free for the next start.
        auto request = std::make_shared<DesktopStreamRecorder::StopRequest>(recorder->beginStop());
        _stopThreads.start([recorder, request, result] {
            const DesktopStreamRecorder::StopResult r = recorder->finishStop(std::move(*request), kStopTimeoutSeconds);
            // The file's own name: another file may have taken the one asked for.
            const QVariantMap file = r.path.isEmpty() ? QVariantMap{} : QVariantMap{{QStringLiteral("path"), r.path}};
            if (r.ok) {
                QVariantMap reply = framesReply(r.frames, r.hasAudio);
                reply.insert(file);
                result.success(reply);
            } else {
                result.error(QStringLiteral("stop_failed"), r.errorDescription, file.isEmpty() ? QVariant() : QVariant(file));
            }
        });
    });
}

std::unique_ptr<DesktopRecorderChannel> registerDesktopStreamRecorder(MethodChannelRegistry& messenger,
                                                                      DesktopRecorderPool& recorders) {
    return std::make_unique<DesktopRecorderChannel>(messenger, recorders);
}

}  // namespace orvanta
