#pragma once

#include <cstdint>
#include <vector>

namespace orvanta {

// Sample format of a PCM buffer as the WebRTC layer hands it over.
enum class PcmCommonFormat { float32, int16, other };

// One block of decoded remote audio, planar: one pointer per channel (null when a channel has no
// data). The pointers are valid only for the duration of the render call that carries them.
struct PcmBuffer {
    std::uint32_t frameLength = 0;
    double sampleRate = 0;  // 0 when the layer does not say
    std::uint32_t channelCount = 0;  // 0 when the layer does not say
    PcmCommonFormat commonFormat = PcmCommonFormat::int16;
    // Filled for float32 buffers; empty when the buffer offers no float data.
    std::vector<const float*> floatChannelData;
    // Filled for int16 buffers; empty when the buffer offers no 16-bit data.
    std::vector<const std::int16_t*> int16ChannelData;
};

}  // namespace orvanta
