/*
 * Keeps a copy of the open peer connections and their tracks that other threads can search without
 * asking the engine. refresh() builds the next copy on the main thread and exchanges it under
 * _mutex; the lookups read whatever the last refresh left, which is nothing before the first one.
 */
#include "rtc_track_directory.h"

#include "rtc/media_engine.h"
#include "rtc/media_stream_track.h"
#include "rtc/peer_connection.h"
#include "rtc/rtp_receiver.h"
#include "rtc_remote_track.h"

#include <QCoreApplication>
#include <QThread>

namespace orvanta {

RtcTrackDirectory::RtcTrackDirectory(rtc::MediaEngine& engine) : _engine(engine) {}

RtcTrackDirectory::~RtcTrackDirectory() = default;

void RtcTrackDirectory::refresh() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // The raw pointers work as keys because each wrapper shares ownership of its track, so no
    // address can be reused while it is listed here.
    std::map<const rtc::MediaStreamTrack*, std::shared_ptr<RtcRemoteTrack>> known;
    {
        std::lock_guard lock(_mutex);
        for (const auto& [pc, tracks] : _receiverTracks)
            for (const auto& t : tracks) known.emplace(t->source(), t);
    }
    // Built without the lock, so lookups go on reading the previous copy while the engine is
    // asked.
    QStringList ids;
    std::map<QString, std::vector<std::shared_ptr<RtcRemoteTrack>>> tracks;
    for (rtc::PeerConnection* pc : _engine.peerConnections()) {
        const QString id = pc->id();
        ids << id;
        auto& list = tracks[id];
        for (rtc::RtpReceiver* receiver : pc->receivers()) {
            std::shared_ptr<rtc::MediaStreamTrack> track = receiver ? receiver->track() : nullptr;
            if (!track) continue;
            auto it = known.find(track.get());
            list.push_back(it != known.end() ? it->second : std::make_shared<RtcRemoteTrack>(std::move(track)));
        }
    }
    {
        std::lock_guard lock(_mutex);
        _peerConnectionIds = std::move(ids);
        // Swapped, not assigned: the old wrappers outlive the lock, and their destructors, which
        // may wait for an audio delivery, do not hold up lookups.
        _receiverTracks.swap(tracks);
    }
    // Wrappers of tracks that are gone are released here, on the main thread.
}

std::shared_ptr<RemoteMediaTrack> RtcTrackDirectory::trackById(const QString& trackId,
                                                               const QString& peerConnectionId) const {
    std::lock_guard lock(_mutex);
    // Follows the engine's order, not the map's sorted one: with ids "b", "a", a track found under
    // both comes from "b".
    for (const QString& pc : _peerConnectionIds) {
        if (!peerConnectionId.isEmpty() && pc != peerConnectionId) continue;
        const auto it = _receiverTracks.find(pc);
        if (it == _receiverTracks.end()) continue;
        for (const auto& t : it->second)
            if (t->trackId() == trackId) return t;
    }
    return nullptr;
}

QStringList RtcTrackDirectory::peerConnectionIds() const {
    std::lock_guard lock(_mutex);
    return _peerConnectionIds;
}

std::vector<std::shared_ptr<RemoteMediaTrack>> RtcTrackDirectory::receiverTracks(const QString& peerConnectionId) const {
    std::lock_guard lock(_mutex);
    const auto it = _receiverTracks.find(peerConnectionId);
    if (it == _receiverTracks.end()) return {};
    return {it->second.begin(), it->second.end()};
}

}  // namespace orvanta
