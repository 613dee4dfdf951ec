#pragma once

#include "webrtc_track_directory.h"

#include <map>
#include <mutex>

namespace orvanta {

namespace rtc {
class MediaEngine;
class MediaStreamTrack;
}  // namespace rtc

class RtcRemoteTrack;

// The audio tap's view of our WebRTC layer. The layer may only be asked on the main thread,
// while the recorder looks for tracks on its worker and on stop threads; so refresh() copies
// the open peer connections and their receivers' tracks on the main thread, and the lookups
// read that copy. A track keeps its wrapper from one refresh to the next, so the tap sees the
// same object for the same track.
class RtcTrackDirectory final : public WebRtcTrackDirectory {
public:
    explicit RtcTrackDirectory(rtc::MediaEngine& engine);
    ~RtcTrackDirectory() override;

    void refresh() override;

    std::shared_ptr<RemoteMediaTrack> trackById(const QString& trackId, const QString& peerConnectionId) const override;
    QStringList peerConnectionIds() const override;
    std::vector<std::shared_ptr<RemoteMediaTrack>> receiverTracks(const QString& peerConnectionId) const override;

private:
    rtc::MediaEngine& _engine;
    mutable std::mutex _mutex;
    QStringList _peerConnectionIds;
    std::map<QString, std::vector<std::shared_ptr<RtcRemoteTrack>>> _receiverTracks;
};

}  // namespace orvanta
