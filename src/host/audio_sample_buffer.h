#pragma once

#include <cstdint>
#include <vector>

namespace orvanta {

// Layout of interleaved linear PCM.
struct AudioStreamDescription {
    double sampleRate = 0;
    bool isFloat = false;
    bool isSignedInteger = false;
    bool isPacked = true;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 1;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
};

// A block of interleaved PCM with its layout and timing (seconds), handed from the audio tap to
// the recorder. It owns its bytes.
struct AudioSampleBuffer {
    AudioStreamDescription format;
    std::vector<std::uint8_t> data;
    std::int64_t sampleCount = 0;  // frames
    double presentationTime = 0;
    double duration = 0;  // of one frame
};

}  // namespace orvanta
