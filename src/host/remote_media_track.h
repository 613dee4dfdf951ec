#pragma once

#include "rtc/media_stream_track.h"

#include <QString>

#include <memory>

namespace orvanta {

class RemoteAudioRenderer;

// A track received on a peer connection, as the host's audio tap needs to see it. Objects are
// owned by the WebRTC layer through shared_ptr; the tap only keeps weak references.
class RemoteMediaTrack {
public:
    virtual ~RemoteMediaTrack() = default;

    virtual QString trackId() const = 0;
    virtual rtc::MediaStreamTrack::Kind kind() const = 0;
    bool isAudioTrack() const { return kind() == rtc::MediaStreamTrack::Kind::Audio; }

    // Starts and stops delivering decoded PCM to `renderer` on the media thread. After
    // removeAudioRenderer returns, no new call into that renderer begins.
    virtual void addAudioRenderer(std::shared_ptr<RemoteAudioRenderer> renderer) = 0;
    virtual void removeAudioRenderer(const std::shared_ptr<RemoteAudioRenderer>& renderer) = 0;
};

}  // namespace orvanta
