#pragma once

namespace orvanta {

struct PcmBuffer;

// Receives the decoded sound of a remote audio track. The WebRTC layer calls it on its own media
// thread, one buffer at a time; a null buffer may be passed.
class RemoteAudioRenderer {
public:
    virtual ~RemoteAudioRenderer() = default;
    virtual void renderPcmBuffer(const PcmBuffer* buffer) = 0;
};

}  // namespace orvanta
