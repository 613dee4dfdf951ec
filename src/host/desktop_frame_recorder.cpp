#include "desktop_frame_recorder.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/lifetime.h"
#include "core/logging.h"
#include "desktop_recorder_pool.h"
#include "desktop_webrtc_audio_tap.h"
#include "serial_queue.h"
#include "webrtc_track_directory.h"

#include <QCoreApplication>

#include <atomic>

namespace orvanta {

namespace {

using Kind = FrameRecorderError::Kind;

// An answer that settles `pending` on the main thread, where its waiter runs. It is always
// settled from the event loop, even for a call answered at once: the waiter suspends first, and
// nothing of the waiting coroutine runs inside the call.
template <typename T>
DesktopFrameRecorder::Answer<T> settling(Pending<T> pending) {
    return [pending](DesktopFrameRecorder::Outcome<T> outcome) {
        postTo(QCoreApplication::instance(), [pending, outcome = std::move(outcome)] {
            if (const T* value = std::get_if<T>(&outcome))
                pending.resolve(*value);
            else
                pending.fail(std::make_exception_ptr(std::get<FrameRecorderError>(outcome)));
        });
    };
}

// Hands a call over with `submit`. Nothing may throw out of here: the calling coroutine has not
// suspended yet, and a throw before its first suspension would destroy its arguments twice
// (GCC 12). A call that cannot be handed over, a closed recorder's included, fails through its
// answer instead.
template <typename T>
void handOver(bool closed, const Pending<T>& pending, const std::function<void()>& submit) {
    try {
        if (closed) throw FrameRecorderUnavailable();
        submit();
    } catch (...) {
        postTo(QCoreApplication::instance(), [pending, error = std::current_exception()] { pending.fail(error); });
    }
}

}  // namespace

// One recording's calls, run in the order they came.
struct DesktopFrameRecorder::Lane {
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

DesktopFrameRecorder::DesktopFrameRecorder(DesktopRecorderPool& recorders) : _recorders(recorders) {
    // A stop can hold its thread for the writer's time-out plus the audio drain; several
    // cameras may stop at once.
    _stopThreads.setMaxThreadCount(8);
}

DesktopFrameRecorder::~DesktopFrameRecorder() { close(); }

void DesktopFrameRecorder::close() {
    _closed = true;
    _lanes.clear();
    _stopThreads.waitForDone();
}

QCoro::Task<FrameRecordingStarted> DesktopFrameRecorder::start(QString recordingId, FrameRecordingSettings settings) {
    const Pending<FrameRecordingStarted> answer;
    handOver(_closed, answer, [&] { submitStart(recordingId, settings, settling(answer)); });
    FrameRecordingStarted started = co_await answer;
    co_return started;
}

QCoro::Task<FrameRecordingProgress> DesktopFrameRecorder::appendFrame(QString recordingId, QImage frame) {
    const Pending<FrameRecordingProgress> answer;
    handOver(_closed, answer, [&] { submitFrame(recordingId, std::move(frame), settling(answer)); });
    FrameRecordingProgress progress = co_await answer;
    co_return progress;
}

QCoro::Task<FrameRecordingStopped> DesktopFrameRecorder::stop(QString recordingId) {
    const Pending<FrameRecordingStopped> answer;
    handOver(_closed, answer, [&] { submitStop(recordingId, settling(answer)); });
    FrameRecordingStopped stopped = co_await answer;
    co_return stopped;
}

void DesktopFrameRecorder::refreshTracks() {
    if (WebRtcTrackDirectory* tracks = _recorders.audioEnvironment().directory) tracks->refresh();
}

DesktopFrameRecorder::Lane& DesktopFrameRecorder::lane(const QString& recordingId) {
    auto& slot = _lanes[recordingId];
    if (!slot) slot = std::make_unique<Lane>();
    return *slot;
}

bool DesktopFrameRecorder::busy(const QString& recordingId) const {
    const auto it = _lanes.find(recordingId);
    return it != _lanes.end() && it->second->pending > 0;
}

void DesktopFrameRecorder::releaseIdleLanes() {
    for (auto it = _lanes.begin(); it != _lanes.end();) {
        if (it->second->pending == 0 && !_recorders.recorder(it->first))
            it = _lanes.erase(it);
        else
            ++it;
    }
}

void DesktopFrameRecorder::submitStart(const QString& recordingId, const FrameRecordingSettings& settings,
                                       Answer<FrameRecordingStarted> answer) {
    refreshTracks();
    bool hasAudioTrack = false;
    if (settings.enableAudio && settings.videoTrackId && !settings.videoTrackId->isEmpty()) {
        // A probe: it only looks (at the directory refreshed above, so it is cheap), and is gone
        // at once.
        hasAudioTrack = DesktopWebRtcAudioTap::create(_recorders.audioEnvironment(), *settings.videoTrackId,
                                                      settings.peerConnectionId)
                            ->hasAudioTrack();
    }
    const auto recorder = _recorders.recorderForStart(recordingId, [this](const QString& id) { return busy(id); });
    releaseIdleLanes();
    Lane& target = lane(recordingId);
    target.frames = 0;
    target.run([&target, recorder, others = _recorders.othersThan(recordingId), settings, hasAudioTrack,
                answer = std::move(answer)] {
        try {
            DesktopRecorderPool::endOthersWriting(others, settings.path);
            recorder->start(settings.path, settings.fps, settings.videoTrackId, settings.peerConnectionId,
                            settings.enableAudio);
        } catch (const std::exception& e) {
            answer(FrameRecorderError(Kind::startFailed, errorText(e)));
            return;
        }
        target.frames = 0;
        answer(FrameRecordingStarted{hasAudioTrack});
    });
}

void DesktopFrameRecorder::submitFrame(const QString& recordingId, QImage frame,
                                       Answer<FrameRecordingProgress> answer) {
    // The picture is shared with the lane, not copied; the recorder's worker converts it.
    submitAppend(
        recordingId, [frame = std::move(frame)](DesktopStreamRecorder& recorder) { return recorder.appendFrame(frame); },
        std::move(answer));
}

void DesktopFrameRecorder::submitPng(const QString& recordingId, QByteArray png, Answer<FrameRecordingProgress> answer) {
    submitAppend(
        recordingId, [png = std::move(png)](DesktopStreamRecorder& recorder) { return recorder.appendPng(png); },
        std::move(answer));
}

void DesktopFrameRecorder::submitAppend(const QString& recordingId,
                                        std::function<std::int64_t(DesktopStreamRecorder&)> write,
                                        Answer<FrameRecordingProgress> answer) {
    refreshTracks();
    const auto recorder = _recorders.recorder(recordingId);
    if (!recorder) {
        answer(FrameRecorderError(Kind::appendFailed, recorderErrorDescription(RecorderError::notStarted)));
        return;
    }
    Lane& target = lane(recordingId);
    if (target.pendingFrames >= kMaxPendingFrames) {
        qCInfo(lcRecorder, "[DesktopRecorder] drop frame: %d frames still waiting", kMaxPendingFrames);
        answer(FrameRecordingProgress{target.frames, recorder->hasAudio()});
        return;
    }
    ++target.pendingFrames;
    target.run([&target, recorder, write = std::move(write), answer = std::move(answer)] {
        try {
            const std::int64_t frames = write(*recorder);
            target.frames = frames;
            answer(FrameRecordingProgress{frames, recorder->hasAudio()});
        } catch (const FileFailure& e) {
            answer(FrameRecorderError(Kind::writeFailed, e.description()));
        } catch (const std::exception& e) {
            answer(FrameRecorderError(Kind::appendFailed, errorText(e)));
        }
        --target.pendingFrames;
    });
}

void DesktopFrameRecorder::submitStop(const QString& recordingId, Answer<FrameRecordingStopped> answer) {
    refreshTracks();
    const auto recorder = _recorders.recorder(recordingId);
    if (!recorder) {
        answer(FrameRecordingStopped{});
        return;
    }
    lane(recordingId).run([this, recorder, answer = std::move(answer)] {
        // The file leaves the recording here, after the frames that came before the stop; the
        // waiting for the writer happens on a stop thread, so the lane is free for the next start.
        auto request = std::make_shared<DesktopStreamRecorder::StopRequest>(recorder->beginStop());
        _stopThreads.start([recorder, request, answer] {
            const DesktopStreamRecorder::StopResult r = recorder->finishStop(std::move(*request), kStopTimeoutSeconds);
            // The file's own name: another file may have taken the one asked for.
            const std::optional<QString> file = r.path.isEmpty() ? std::nullopt : std::optional<QString>(r.path);
            if (r.ok)
                answer(FrameRecordingStopped{r.frames, r.hasAudio, file});
            else
                answer(FrameRecorderError(Kind::stopFailed, r.errorDescription, file));
        });
    });
}

}  // namespace orvanta
