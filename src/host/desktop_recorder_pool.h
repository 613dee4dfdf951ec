#pragma once

#include "desktop_stream_recorder.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace orvanta {

// The host's recorders, one per recording identity. Calls that name no identity use the default
// recorder (identity ""), which behaves like the single process-wide recorder: each start ends
// its previous file. A viewer that records several cameras at once gives each camera its own
// identity, so every camera gets its own recorder, worker and file, and a start or a stop of one
// never touches another. Used on the main thread only (endOthersWriting excepted).
class DesktopRecorderPool {
public:
    // `options` go to every recorder (tests plant writer faults there).
    explicit DesktopRecorderPool(AudioTapEnvironment audio, RecorderOptions options = {});
    ~DesktopRecorderPool();

    DesktopRecorderPool(const DesktopRecorderPool&) = delete;
    DesktopRecorderPool& operator=(const DesktopRecorderPool&) = delete;

    // The recorder a start for `recordingId` goes to (made when the identity has none). Recorders
    // of other identities that are idle and not `busy` (work for them is still on its way) are
    // let go. Cheap: it never waits for a recorder's worker.
    std::shared_ptr<DesktopStreamRecorder> recorderForStart(const QString& recordingId,
                                                            const std::function<bool(const QString&)>& busy = {});

    // The recorders of the other identities, for endOthersWriting.
    std::vector<std::shared_ptr<DesktopStreamRecorder>> othersThan(const QString& recordingId) const;

    // Ends any of `others` that is writing `path` (two writers would corrupt the file). Waits for
    // their workers: call it off the main thread, before the start at `path`.
    static void endOthersWriting(const std::vector<std::shared_ptr<DesktopStreamRecorder>>& others,
                                 const QString& path);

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
    const RecorderOptions _options;
    std::map<QString, std::shared_ptr<DesktopStreamRecorder>> _recorders;
};

}  // namespace orvanta
