#pragma once

#include <cstdint>

namespace orvanta::rtc {

// The scripted motion of the synthetic picture: below the time code band, a grid of grey
// patches whose brightness each follows a slow sine wave. The patches use four periods (2.3,
// 3.1, 4.7 and 6.9 s) and, within each period, phases spread evenly round the circle, so the
// picture as a whole never repeats itself within a detector's reach and frames 800 ms apart
// differ by about the same amount whatever the moment (about 90 grey levels on average;
// still about 38 at 300 ms and 40 at 9 s). It changes smoothly: no flicker for whoever
// watches, and cheap for the encoder.
class MotionPatchwork {
public:
    static constexpr int kColumns = 16;
    static constexpr int kRows = 9;
    static constexpr int kPatches = kColumns * kRows;

    // Covers the rows from `top` down of an I420 frame with the patches as they stand at
    // `epochMs`; their chroma is neutral (grey).
    static void paintI420(std::uint8_t* y, int yStride, std::uint8_t* u, int uStride, std::uint8_t* v, int vStride,
                          int width, int height, int top, std::int64_t epochMs);
};

}  // namespace orvanta::rtc
