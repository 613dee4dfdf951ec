#pragma once

#include "desktop_stream_recorder.h"

#include <QString>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace orvanta {

// The host's recorders, one per recording identity. Calls that name no identity use the default
// recorder (identity ""), which behaves like the single process-wide recorder: each start ends
// its previous file. A viewer that records several cameras at once gives each camera its own
// identity, so every camera gets its own recorder, worker and file, and a start or a stop of one
// never touches another. Used on the main thread only.
class DesktopRecorderPool {
public:
    explicit DesktopRecorderPool(AudioTapEnvironment audio);
    ~DesktopRecorderPool();

    DesktopRecorderPool(const DesktopRecorderPool&) = delete;
    DesktopRecorderPool& operator=(const DesktopRecorderPool&) = delete;

    // The recorder a start for `recordingId` at `path` goes to. Another recording writing the
    // same file is ended first (two writers would corrupt it), and recorders of other identities
    // that have nothing in progress are let go.
    std::shared_ptr<DesktopStreamRecorder> recorderForStart(const QString& recordingId, const QString& path);

    // The recorder of `recordingId`, or null when that identity has none.
    std::shared_ptr<DesktopStreamRecorder> recorder(const QString& recordingId) const;

    // Finishes what every recorder has in progress, all at the same time, each within
    // `timeoutSeconds`. The default recorder always answers (0 frames, or the result of its
    // last stop, when idle); the others only when they were recording.
    std::vector<std::pair<QString, DesktopStreamRecorder::StopResult>> stopAll(double timeoutSeconds);

    const AudioTapEnvironment& audioEnvironment() const { return _audio; }
    std::size_t size() const { return _recorders.size(); }

private:
    const AudioTapEnvironment _audio;
    std::map<QString, std::shared_ptr<DesktopStreamRecorder>> _recorders;
};

}  // namespace orvanta
