/*
 * Draws an anti-aliased disc over an existing I420 picture at a place computed from the frame
 * number alone. paintI420 asks centre for the position, walks the 2 × 2 blocks around it, and
 * mixes each pixel by its coverage. Nothing is kept between calls, so a frame number gives the
 * same position each time for a given size.
 */
#include "rtc/synthetic_ball.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvanta::rtc {

namespace {

constexpr int kWhiteLuma = 235;
constexpr int kNeutralChroma = 128;

// How much of the pixel whose centre is at (px, py) the disc covers, 0..256: one pixel of
// soft edge.
int coverage(double px, double py, double cx, double cy) {
    const double distance = std::hypot(px - cx, py - cy);
    // The edge runs from 19.5 to 20.5 pixels out: distance 19.5 gives 256, 20 gives 128, 20.5
    // gives 0.
    const double inside = std::clamp(SyntheticBall::kRadius + 0.5 - distance, 0.0, 1.0);
    return static_cast<int>(inside * 256.0 + 0.5);
}

std::uint8_t blend(std::uint8_t under, int over, int alpha) {
    // Alpha 0 returns `under` and 256 returns `over` exactly; adding 128 rounds to nearest instead
    // of down.
    return static_cast<std::uint8_t>((under * (256 - alpha) + over * alpha + 128) >> 8);
}

}  // namespace

void SyntheticBall::centre(std::int64_t frame, int width, int height, double& x, double& y) {
    constexpr double kPeriod = 200.0;
    const double t = static_cast<double>(frame);
    // The sine is mapped to 0..1 and scaled to the free travel, which keeps the disc inside the
    // frame. At width 640 the centre is at 320 for frame 0 and at 620 for frame 50.
    x = kRadius + (0.5 + 0.5 * std::sin(2 * std::numbers::pi * t / kPeriod)) * (width - 2 * kRadius);
    y = kRadius + (0.5 + 0.5 * std::sin(2 * std::numbers::pi * std::numbers::sqrt2 * t / kPeriod)) *
                      (height - 2 * kRadius);
}

void SyntheticBall::paintI420(std::uint8_t* y, int yStride, std::uint8_t* u, int uStride, std::uint8_t* v,
                              int vStride, int width, int height, std::int64_t frame) {
    // Below 42 pixels either way the picture is left as it is.
    if (width < 2 * kRadius + 2 || height < 2 * kRadius + 2) return;
    double cx = 0, cy = 0;
    centre(frame, width, height, cx, cy);
    // Whole 2 × 2 blocks, so luma and chroma cover the same area.
    const int left = std::max(0, (static_cast<int>(cx) - kRadius - 2) & ~1);
    const int top = std::max(0, (static_cast<int>(cy) - kRadius - 2) & ~1);
    // For cx = 320 the box runs from 298 to 344, past the soft edge at 340.5. An odd last column
    // is never drawn, as it has no full block.
    const int right = std::min(width & ~1, left + 2 * kRadius + 6);
    const int bottom = std::min(height & ~1, top + 2 * kRadius + 6);
    for (int row = top; row < bottom; row += 2) {
        for (int col = left; col < right; col += 2) {
            int sum = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int a = coverage(col + dx + 0.5, row + dy + 0.5, cx, cy);
                    std::uint8_t& luma = y[(row + dy) * yStride + col + dx];
                    luma = blend(luma, kWhiteLuma, a);
                    sum += a;
                }
            }
            // One chroma sample serves four luma pixels, so it takes their average coverage.
            const int alpha = sum / 4;
            std::uint8_t& cu = u[(row / 2) * uStride + col / 2];
            std::uint8_t& cv = v[(row / 2) * vStride + col / 2];
            cu = blend(cu, kNeutralChroma, alpha);
            cv = blend(cv, kNeutralChroma, alpha);
        }
    }
}

}  // namespace orvanta::rtc
