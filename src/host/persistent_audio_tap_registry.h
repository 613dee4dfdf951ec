#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace orvanta {

class DesktopWebRtcAudioRenderer;
class RemoteMediaTrack;

// Binds one renderer to one remote audio track id. The renderer stays on its track between
// recordings (silent, without a callback) and is reused by the next recording of that track.
struct DesktopPersistentAudioTap {
    std::shared_ptr<DesktopWebRtcAudioRenderer> renderer;
    std::weak_ptr<RemoteMediaTrack> track;
    QString trackId;
};

// The process's renderers on remote audio tracks, by track id. The host owns one; it detaches
// them all when the program quits.
class PersistentAudioTapRegistry {
public:
    PersistentAudioTapRegistry() = default;
    PersistentAudioTapRegistry(const PersistentAudioTapRegistry&) = delete;
    PersistentAudioTapRegistry& operator=(const PersistentAudioTapRegistry&) = delete;

    // The entry of `track`'s id, created and attached when needed. A track without an id gets
    // a fresh attached entry that is not registered.
    std::shared_ptr<DesktopPersistentAudioTap> persistentTapForAudioTrack(const std::shared_ptr<RemoteMediaTrack>& track);

    // Silences, drains (up to 5 s each) and detaches every registered renderer, and forgets them.
    void releaseAllPersistentSinks();

    std::size_t size() const;

private:
    mutable std::mutex _tapRegistryLock;
    std::map<QString, std::shared_ptr<DesktopPersistentAudioTap>> _tapRegistry;
};

}  // namespace orvanta
