#pragma once

#include <cstdint>

namespace orvanta::rtc {

// The moving ball of the synthetic picture, drawn into a frame that holds only the background:
// a white disc 40 pixels across with a soft edge, moving on two sine waves of unrelated periods
// (200 and 200/√2 frames), so it sweeps the whole frame without a short repeat. Drawing it
// touches only the pixels around the disc, so the picture costs a copy of a cached background
// and this, instead of painting every pixel of every frame.
class SyntheticBall {
public:
    static constexpr int kRadius = 20;

    // The disc's centre for frame number `frame` of a `width` × `height` picture.
    static void centre(std::int64_t frame, int width, int height, double& x, double& y);

    // Blends the disc at frame `frame`'s place over the I420 picture.
    static void paintI420(std::uint8_t* y, int yStride, std::uint8_t* u, int uStride, std::uint8_t* v, int vStride,
                          int width, int height, std::int64_t frame);
};

}  // namespace orvanta::rtc
