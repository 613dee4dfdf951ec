#pragma once

#include <QImage>

#include <cstdint>
#include <optional>

namespace orvanta::rtc {

// The machine-readable capture time of the synthetic picture: the top 48/720 of the frame
// height is split into 48 equal blocks across the full width that hold, left to right, the
// capture time in milliseconds since the Unix epoch, most significant bit first, white = 1 and
// black = 0. Any receiver on the same machine can then measure glass-to-glass latency.
class TimeCode {
public:
    static constexpr int kBits = 48;

    // Height in rows of the band for a frame of `frameHeight` rows (at least 2).
    static int bandHeight(int frameHeight);

    // Writes `epochMs` into an I420 frame (luma white/black, chroma neutral in the band).
    static void stampI420(std::uint8_t* y, int yStride, std::uint8_t* u, int uStride, std::uint8_t* v,
                          int vStride, int width, int height, std::int64_t epochMs);

    // Reads the code back from a decoded frame; nullopt when the frame is too small to hold it.
    static std::optional<std::int64_t> decode(const QImage& frame);
};

}  // namespace orvanta::rtc
