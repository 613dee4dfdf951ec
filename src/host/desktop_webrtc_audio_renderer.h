#pragma once

#include "audio_sample_buffer.h"
#include "remote_audio_renderer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvanta {

using AudioSampleCallback = std::function<void(const AudioSampleBuffer&)>;

// Attached to a remote audio track; turns each planar PCM buffer into one interleaved sample
// buffer and hands it to the callback, synchronously on the media thread. Without a callback it
// only counts the calls, so it can stay on its track between recordings.
class DesktopWebRtcAudioRenderer final : public RemoteAudioRenderer {
public:
    void renderPcmBuffer(const PcmBuffer* buffer) override;

    // Clearing the callback and then waiting for the calls in flight guarantees that the old
    // callback is not running and will not run again.
    void setSampleCallback(AudioSampleCallback callback);
    bool hasSampleCallback() const;

    // Returns once no render call is running, or after about `ms` milliseconds (in 5 ms steps).
    void waitForInflightCallbacksWithTimeoutMs(std::int32_t ms) const;

    std::int32_t inflightCallbacks() const { return _inflightCallbacks.load(); }
    std::int64_t renderCount() const { return _renderCount.load(); }

private:
    std::atomic<std::int32_t> _inflightCallbacks{0};
    std::atomic<std::int64_t> _renderCount{0};
    mutable std::mutex _callbackMutex;
    std::shared_ptr<const AudioSampleCallback> _sampleCallback;
};

// The interleaved sample buffer for one PCM buffer, or nothing when the buffer carries no
// samples of its kind.
std::optional<AudioSampleBuffer> interleavedSampleBuffer(const PcmBuffer& buffer);

}  // namespace orvanta
