/*
 * Takes planar PCM from the media thread, weaves the channels into one packed buffer and passes it
 * to the current callback before the render call returns. Each render call counts itself in flight
 * first, then takes its own reference to the callback under the mutex, and converts and calls
 * outside it. Detaching a listener relies on that order: clear the callback, then wait for the
 * in-flight count to reach zero.
 */
#include "desktop_webrtc_audio_renderer.h"

#include "core/logging.h"
#include "pcm_buffer.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace orvanta {

namespace {

template <typename T>
std::vector<std::uint8_t> interleave(const std::vector<const T*>& channelData, std::uint32_t frames,
                                     std::uint32_t channels) {
    // Two int16 channels of 480 frames give 480 * 2 * 2 = 1920 bytes, and frame 1 of channel 0
    // lands at index 1 * 2 + 0 = 2. A channel without a plane is written as silence, so the frame
    // layout stays whole.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * channels * sizeof(T));
    auto* out = reinterpret_cast<T*>(bytes.data());
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const T* plane = c < channelData.size() ? channelData[c] : nullptr;
            out[static_cast<std::size_t>(f) * channels + c] = plane ? plane[f] : T{};
        }
    }
    return bytes;
}

// Decrements the in-flight count on every way out of a render call, exceptions included.
class InflightGuard {
public:
    // Must be raised before the callback is looked up; otherwise a waiter could read zero while a
    // call already holds the old callback.
    explicit InflightGuard(std::atomic<std::int32_t>& counter) : _counter(counter) { _counter.fetch_add(1); }
    ~InflightGuard() { _counter.fetch_sub(1); }
    InflightGuard(const InflightGuard&) = delete;
    InflightGuard& operator=(const InflightGuard&) = delete;

private:
    std::atomic<std::int32_t>& _counter;
};

}  // namespace

std::optional<AudioSampleBuffer> interleavedSampleBuffer(const PcmBuffer& buffer) {
    // The fallback also keeps the division for the duration below away from zero.
    const double rate = buffer.sampleRate > 0 ? buffer.sampleRate : 48000.0;
    const std::uint32_t channels = buffer.channelCount == 0 ? 1 : buffer.channelCount;
    const bool isFloat = buffer.commonFormat == PcmCommonFormat::float32;
    const std::uint32_t sampleSize = isFloat ? 4 : 2;

    AudioSampleBuffer out;
    if (isFloat) {
        if (buffer.floatChannelData.empty()) return std::nullopt;
        out.data = interleave(buffer.floatChannelData, buffer.frameLength, channels);
    } else {
        if (buffer.int16ChannelData.empty()) return std::nullopt;
        out.data = interleave(buffer.int16ChannelData, buffer.frameLength, channels);
    }
    AudioStreamDescription& d = out.format;
    d.sampleRate = rate;
    d.isFloat = isFloat;
    d.isSignedInteger = !isFloat;
    d.isPacked = true;
    d.bytesPerPacket = channels * sampleSize;
    d.bytesPerFrame = channels * sampleSize;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = sampleSize * 8;
    out.sampleCount = buffer.frameLength;
    out.presentationTime = 0;
    // The length of one sample frame, not of the buffer: at 48000 Hz about 20.8 microseconds, to
    // be multiplied by sampleCount for the whole.
    out.duration = 1.0 / rate;
    return out;
}

void DesktopWebRtcAudioRenderer::renderPcmBuffer(const PcmBuffer* buffer) {
    InflightGuard inflight(_inflightCallbacks);
    const std::int64_t n = _renderCount.fetch_add(1) + 1;
    if (n == 1 || n % 100 == 0) {
        qCInfo(lcAudioTap, "[DesktopAudioTap] renderPCMBuffer #%lld frames=%u rate=%.0f ch=%u",
               static_cast<long long>(n), buffer ? buffer->frameLength : 0u, buffer ? buffer->sampleRate : 0.0,
               buffer ? buffer->channelCount : 0u);
    }

    std::shared_ptr<const AudioSampleCallback> callback;
    {
        std::lock_guard lock(_callbackMutex);
        // The copied pointer keeps the function alive if it is replaced during this call, and lets
        // the listener run without the mutex held.
        callback = _sampleCallback;
    }
    if (!callback) return;
    if (!buffer || buffer->frameLength == 0) {
        qCInfo(lcAudioTap, "[DesktopAudioTap] renderPCMBuffer: CMSampleBuffer create failed");
        return;
    }
    std::optional<AudioSampleBuffer> sample;
    try {
        sample = interleavedSampleBuffer(*buffer);
    } catch (const std::bad_alloc&) {
        sample.reset();
    }
    if (!sample) {
        qCInfo(lcAudioTap, "[DesktopAudioTap] renderPCMBuffer: CMSampleBuffer create failed");
        return;
    }
    try {
        (*callback)(*sample);
    } catch (const std::exception& e) {
        // The media thread must survive whatever the listener does.
        qCWarning(lcAudioTap) << "[DesktopAudioTap] sample callback failed:" << e.what();
    }
}

void DesktopWebRtcAudioRenderer::setSampleCallback(AudioSampleCallback callback) {
    // An empty function is stored as a null pointer, which is what the render path and
    // hasSampleCallback test for.
    auto next = callback ? std::make_shared<const AudioSampleCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(_callbackMutex);
    _sampleCallback = std::move(next);
}

bool DesktopWebRtcAudioRenderer::hasSampleCallback() const {
    std::lock_guard lock(_callbackMutex);
    return _sampleCallback != nullptr;
}

void DesktopWebRtcAudioRenderer::waitForInflightCallbacksWithTimeoutMs(std::int32_t ms) const {
    if (_inflightCallbacks.load() <= 0 || ms <= 0) return;
    std::int32_t slept = 0;
    // With ms = 12 this sleeps up to three times, about 15 ms. Called from inside the callback it
    // would use up the full timeout, since that call is itself in flight.
    while (slept < ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        slept += 5;
        if (_inflightCallbacks.load() <= 0) return;
    }
}

}  // namespace orvanta
