#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

class RemoteMediaTrack;

// The WebRTC layer's view of its open peer connections that the desktop host uses to find the
// camera's sound next to the camera's picture. The lookups may come from any thread (the
// recorder's worker, a stop in the background, the main thread), so implementations lock.
class WebRtcTrackDirectory {
public:
    virtual ~WebRtcTrackDirectory() = default;

    // Called on the main thread before the host hands recorder work to other threads, so a
    // layer that may only be asked on the main thread can take a snapshot here.
    virtual void refresh() {}

    // Whether audioTrackIdForVideoTrack is answered at all; the receiver walk alone must be
    // enough when it is not.
    virtual bool offersAudioTrackLookup() const { return false; }
    // The id of the audio track that arrives with the given video track, when known.
    virtual std::optional<QString> audioTrackIdForVideoTrack(const QString& videoTrackId) const {
        (void)videoTrackId;
        return std::nullopt;
    }

    // The track with this id on the peer connection `peerConnectionId` ("" for any), or null.
    virtual std::shared_ptr<RemoteMediaTrack> trackById(const QString& trackId,
                                                        const QString& peerConnectionId) const = 0;

    // Ids of the open peer connections, in a stable order.
    virtual QStringList peerConnectionIds() const = 0;
    // The tracks of the receivers of one peer connection, in receiver order (null entries for
    // receivers without a track).
    virtual std::vector<std::shared_ptr<RemoteMediaTrack>> receiverTracks(const QString& peerConnectionId) const = 0;
};

}  // namespace orvanta
