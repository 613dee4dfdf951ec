/*
 * Keeps one recorder per recordingId and decides when each may go. recorderForStart clears out
 * idle recorders and finds or makes the one asked for; othersThan takes a snapshot on the main
 * thread that endOthersWriting can then use on a worker. The map holds shared pointers, so a
 * recorder dropped here lives on while queued work still uses it.
 */
#include "desktop_recorder_pool.h"

#include <future>

namespace orvanta {

DesktopRecorderPool::DesktopRecorderPool(AudioTapEnvironment audio, RecorderOptions options)
    : _audio(audio), _options(std::move(options)) {
    // Made up front and skipped by the clean-up in recorderForStart, so looking up "" always finds
    // a recorder.
    _recorders.emplace(QString(), DesktopStreamRecorder::create(_audio, _options));
}

DesktopRecorderPool::~DesktopRecorderPool() = default;

std::shared_ptr<DesktopStreamRecorder> DesktopRecorderPool::recorderForStart(
    const QString& recordingId, const std::function<bool(const QString&)>& busy) {
    for (auto it = _recorders.begin(); it != _recorders.end();) {
        const auto& [id, other] = *it;
        // A recorder whose first start is still queued also reads as idle; busy is what keeps it
        // from being dropped before that start runs.
        if (id != recordingId && !id.isEmpty() && other->phase() == DesktopStreamRecorder::Phase::idle &&
            !(busy && busy(id)))
            it = _recorders.erase(it);
        else
            ++it;
    }
    auto& slot = _recorders[recordingId];
    if (!slot) slot = DesktopStreamRecorder::create(_audio, _options);
    return slot;
}

std::vector<std::shared_ptr<DesktopStreamRecorder>> DesktopRecorderPool::othersThan(const QString& recordingId) const {
    std::vector<std::shared_ptr<DesktopStreamRecorder>> others;
    for (const auto& [id, recorder] : _recorders)
        if (id != recordingId) others.push_back(recorder);
    return others;
}

void DesktopRecorderPool::endOthersWriting(const std::vector<std::shared_ptr<DesktopStreamRecorder>>& others,
                                           const QString& path) {
    // This cancels the other recording instead of finishing it. One that is already stopping is
    // passed over, so the file it is finishing is left alone.
    for (const auto& other : others)
        if (other->phase() == DesktopStreamRecorder::Phase::recording && other->outputPath() == path) other->cancel();
}

std::shared_ptr<DesktopStreamRecorder> DesktopRecorderPool::recorder(const QString& recordingId) const {
    const auto it = _recorders.find(recordingId);
    return it == _recorders.end() ? nullptr : it->second;
}

std::vector<std::pair<QString, DesktopStreamRecorder::StopResult>> DesktopRecorderPool::stopAll(double timeoutSeconds) {
    std::vector<std::pair<QString, std::future<DesktopStreamRecorder::StopResult>>> running;
    for (const auto& [id, recorder] : _recorders) {
        if (!id.isEmpty() && recorder->phase() == DesktopStreamRecorder::Phase::idle) continue;
        running.emplace_back(id, std::async(std::launch::async, [recorder = recorder, timeoutSeconds] {
                                 return recorder->stopSync(timeoutSeconds);
                             }));
    }
    std::vector<std::pair<QString, DesktopStreamRecorder::StopResult>> results;
    // All stops are already running, so waiting in turn takes about as long as the slowest: 2, 5
    // and 8 seconds take about 8, not 15.
    for (auto& [id, future] : running) results.emplace_back(id, future.get());
    return results;
}

}  // namespace orvanta
