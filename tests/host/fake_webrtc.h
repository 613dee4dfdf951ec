/*
 * Keeps named peer connections in memory with the tracks added to them, and passes PCM buffers to
 * the renderers attached to a track. A test adds tracks to the directory and keeps the returned
 * FakeTrack; code that looks the track up by id gets the same object, so a renderer it attaches is
 * reached when the test calls deliver. The directory and the tracks have separate mutexes, and
 * neither is held while a renderer runs.
 */
#pragma once

// A stand-in for the WebRTC layer: peer connections with receiver tracks whose audio the test
// pushes in by hand, as the media thread would.

#include "pcm_buffer.h"
#include "remote_audio_renderer.h"
#include "remote_media_track.h"
#include "webrtc_track_directory.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace orvanta::test {

inline constexpr auto kAudio = rtc::MediaStreamTrack::Kind::Audio;
inline constexpr auto kVideo = rtc::MediaStreamTrack::Kind::Video;

class FakeTrack final : public RemoteMediaTrack {
public:
    FakeTrack(QString id, rtc::MediaStreamTrack::Kind kind) : _id(std::move(id)), _kind(kind) {}

    QString trackId() const override { return _id; }
    rtc::MediaStreamTrack::Kind kind() const override { return _kind; }

    // Duplicates are kept: a renderer added twice counts as 2 and gets each buffer twice.
    void addAudioRenderer(std::shared_ptr<RemoteAudioRenderer> renderer) override {
        std::lock_guard lock(_mutex);
        _renderers.push_back(std::move(renderer));
    }
    void removeAudioRenderer(const std::shared_ptr<RemoteAudioRenderer>& renderer) override {
        std::lock_guard lock(_mutex);
        // Compares by pointer and drops all matching entries, so one call undoes a double add; an
        // unknown renderer changes nothing.
        _renderers.erase(std::remove(_renderers.begin(), _renderers.end(), renderer), _renderers.end());
    }

    std::size_t rendererCount() const {
        std::lock_guard lock(_mutex);
        return _renderers.size();
    }

    // Delivers one buffer to every attached renderer, on the calling thread.
    void deliver(const PcmBuffer& buffer) {
        std::vector<std::shared_ptr<RemoteAudioRenderer>> renderers;
        {
            // The list is copied under the lock and walked without it, so a renderer may add or
            // remove renderers from its callback without deadlocking. The copy also keeps them
            // alive; one removed meanwhile can still get this buffer.
            std::lock_guard lock(_mutex);
            renderers = _renderers;
        }
        for (const auto& r : renderers) r->renderPcmBuffer(&buffer);
    }

    // Stereo 16-bit PCM: `frames` frames at `rate`, left and right given as constants.
    void deliverStereoInt16(std::uint32_t frames, double rate, std::int16_t left, std::int16_t right) {
        // The buffer only points into these two vectors, which end with this call, so a renderer
        // must copy samples it wants to keep. With 480 frames at 48000 they hold 10 ms.
        std::vector<std::int16_t> l(frames, left), r(frames, right);
        PcmBuffer b;
        b.frameLength = frames;
        b.sampleRate = rate;
        b.channelCount = 2;
        b.commonFormat = PcmCommonFormat::int16;
        b.int16ChannelData = {l.data(), r.data()};
        deliver(b);
    }

private:
    const QString _id;
    const rtc::MediaStreamTrack::Kind _kind;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<RemoteAudioRenderer>> _renderers;
};

class FakeDirectory final : public WebRtcTrackDirectory {
public:
    // Adds a receiver track to a peer connection (created on first use, kept in that order).
    std::shared_ptr<FakeTrack> addTrack(const QString& pc, const QString& id,
                                        rtc::MediaStreamTrack::Kind kind) {
        std::lock_guard lock(_mutex);
        if (!_order.contains(pc)) _order << pc;
        auto track = std::make_shared<FakeTrack>(id, kind);
        _tracks[pc].push_back(track);
        return track;
    }
    // Swaps in the new object wherever the connection has a track with the same id, keeping its
    // position; with no match nothing is replaced. Renderers attached to the old object stay
    // there.
    void replaceTrack(const QString& pc, const std::shared_ptr<FakeTrack>& track) {
        std::lock_guard lock(_mutex);
        for (auto& t : _tracks[pc])
            if (t->trackId() == track->trackId()) t = track;
    }
    // Leaves audioForVideo as it is.
    void clear() {
        std::lock_guard lock(_mutex);
        _tracks.clear();
        _order.clear();
    }

    std::map<QString, QString> audioForVideo;  // the optional lookup, when non-empty
    bool offersAudioTrackLookup() const override { return !audioForVideo.empty(); }
    // A video id missing from a non-empty map gives nullopt, although the lookup is on offer.
    std::optional<QString> audioTrackIdForVideoTrack(const QString& videoTrackId) const override {
        auto it = audioForVideo.find(videoTrackId);
        return it == audioForVideo.end() ? std::nullopt : std::optional<QString>(it->second);
    }

    std::shared_ptr<RemoteMediaTrack> trackById(const QString& trackId, const QString& pcId) const override {
        std::lock_guard lock(_mutex);
        for (const auto& [pc, tracks] : _tracks) {
            // An empty pcId searches all connections, in the map's sorted order rather than the
            // order of creation: with "b" added before "a", a track id present in both is found in
            // "a".
            if (!pcId.isEmpty() && pc != pcId) continue;
            for (const auto& t : tracks)
                if (t->trackId() == trackId) return t;
        }
        return nullptr;
    }
    QStringList peerConnectionIds() const override {
        std::lock_guard lock(_mutex);
        return _order;
    }
    std::vector<std::shared_ptr<RemoteMediaTrack>> receiverTracks(const QString& pc) const override {
        std::lock_guard lock(_mutex);
        auto it = _tracks.find(pc);
        if (it == _tracks.end()) return {};
        return {it->second.begin(), it->second.end()};
    }

private:
    mutable std::mutex _mutex;
    QStringList _order;
    std::map<QString, std::vector<std::shared_ptr<FakeTrack>>> _tracks;
};

}  // namespace orvanta::test
