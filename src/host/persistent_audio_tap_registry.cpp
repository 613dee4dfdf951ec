/*
 * Keeps one audio renderer per remote track id, so repeated requests for a track share a tap. The
 * map, guarded by _tapRegistryLock, owns its entries, while an entry refers to its track only
 * weakly. A lookup attaches a new renderer, returns the existing one or moves it to a new track
 * object; a release silences and detaches them all.
 */
#include "persistent_audio_tap_registry.h"

#include "core/logging.h"
#include "desktop_webrtc_audio_renderer.h"
#include "remote_media_track.h"

#include <vector>

namespace orvanta {

namespace {
constexpr std::int32_t kDrainTimeoutMs = 5000;

std::shared_ptr<DesktopPersistentAudioTap> attachNewEntry(const std::shared_ptr<RemoteMediaTrack>& track,
                                                          const QString& key) {
    auto entry = std::make_shared<DesktopPersistentAudioTap>();
    entry->renderer = std::make_shared<DesktopWebRtcAudioRenderer>();
    entry->track = track;
    entry->trackId = key;
    track->addAudioRenderer(entry->renderer);
    return entry;
}
}  // namespace

std::shared_ptr<DesktopPersistentAudioTap> PersistentAudioTapRegistry::persistentTapForAudioTrack(
    const std::shared_ptr<RemoteMediaTrack>& track) {
    if (!track) return nullptr;
    const QString key = track->trackId();
    // Without an id the tap could not be found again, so it stays out of the map and each request
    // gets a new one.
    if (key.isEmpty()) return attachNewEntry(track, key);

    // Held through the attaching, so two callers with the same id cannot both add a renderer.
    std::lock_guard lock(_tapRegistryLock);
    auto it = _tapRegistry.find(key);
    if (it == _tapRegistry.end()) {
        auto entry = attachNewEntry(track, key);
        _tapRegistry.emplace(key, entry);
        qCInfo(lcAudioTap, "[DesktopAudioTap] addRenderer persistent tap track=%s", qUtf8Printable(key));
        return entry;
    }
    const auto& entry = it->second;
    auto current = entry->track.lock();
    if (current != track) {
        // The same id on a new track object: the peer connection was rebuilt.
        if (current) current->removeAudioRenderer(entry->renderer);
        entry->track = track;
        track->addAudioRenderer(entry->renderer);
        qCInfo(lcAudioTap, "[DesktopAudioTap] re-bound persistent tap track=%s", qUtf8Printable(key));
    }
    return entry;
}

void PersistentAudioTapRegistry::releaseAllPersistentSinks() {
    std::vector<std::shared_ptr<DesktopPersistentAudioTap>> entries;
    {
        // The entries are taken out under the lock and drained outside it, so lookups need not
        // wait out the timeouts.
        std::lock_guard lock(_tapRegistryLock);
        for (auto& [key, entry] : _tapRegistry) entries.push_back(entry);
        _tapRegistry.clear();
    }
    for (const auto& entry : entries) {
        // Cleared first, so that the wait concerns only callbacks already running; the renderer
        // leaves its track last. The timeout applies to each entry separately.
        entry->renderer->setSampleCallback(nullptr);
        entry->renderer->waitForInflightCallbacksWithTimeoutMs(kDrainTimeoutMs);
        if (auto track = entry->track.lock()) track->removeAudioRenderer(entry->renderer);
    }
    qCInfo(lcAudioTap, "[DesktopAudioTap] released %lu persistent renderer(s)",
           static_cast<unsigned long>(entries.size()));
}

std::size_t PersistentAudioTapRegistry::size() const {
    std::lock_guard lock(_tapRegistryLock);
    return _tapRegistry.size();
}

}  // namespace orvanta
