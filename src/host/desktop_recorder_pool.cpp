#include "desktop_recorder_pool.h"

#include <future>

namespace orvanta {

DesktopRecorderPool::DesktopRecorderPool(AudioTapEnvironment audio) : _audio(audio) {
    _recorders.emplace(QString(), DesktopStreamRecorder::create(_audio));
}

DesktopRecorderPool::~DesktopRecorderPool() = default;

std::shared_ptr<DesktopStreamRecorder> DesktopRecorderPool::recorderForStart(const QString& recordingId,
                                                                             const QString& path) {
    for (auto it = _recorders.begin(); it != _recorders.end();) {
        const auto& [id, other] = *it;
        if (id == recordingId) {
            ++it;
            continue;
        }
        const auto phase = other->phase();
        if (phase == DesktopStreamRecorder::Phase::recording && other->outputPath() == path) other->cancel();
        if (!id.isEmpty() && other->phase() == DesktopStreamRecorder::Phase::idle)
            it = _recorders.erase(it);
        else
            ++it;
    }
    auto& slot = _recorders[recordingId];
    if (!slot) slot = DesktopStreamRecorder::create(_audio);
    return slot;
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
    for (auto& [id, future] : running) results.emplace_back(id, future.get());
    return results;
}

}  // namespace orvanta
