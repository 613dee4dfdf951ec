#pragma once

#include <QString>

#include <cstdint>

namespace orvanta::rtc {

// One block of decoded sound of a remote audio track, as the stack plays it.
struct AudioPcmBuffer {
    enum class Format { Int16, Float32 };

    QString trackId;
    int sampleRate = 48000;
    int channels = 1;
    int frames = 0;  // samples per channel
    Format format = Format::Int16;
    // Interleaved samples: frames x channels values of `format`. Valid during the call only.
    const void* data = nullptr;

    const std::int16_t* int16Data() const { return static_cast<const std::int16_t*>(data); }
    const float* floatData() const { return static_cast<const float*>(data); }
};

// Receives the PCM of a remote audio track on the stack's audio thread. An implementation
// must return quickly and must not add or remove sinks from inside the call. Removing a sink
// waits for a call in progress, so nothing reaches the sink after the removal returns.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void onPcm(const AudioPcmBuffer& buffer) = 0;
};

}  // namespace orvanta::rtc
