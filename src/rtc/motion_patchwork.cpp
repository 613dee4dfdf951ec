#include "rtc/motion_patchwork.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

namespace orvanta::rtc {

namespace {

constexpr std::array<std::int64_t, 4> kPeriodsMs{2300, 3100, 4700, 6900};
constexpr int kPhases = MotionPatchwork::kPatches / static_cast<int>(kPeriodsMs.size());
constexpr int kMidLuma = 126;
constexpr int kSwing = 100;  // stays inside the video range 16..235

// Luma (video range 16..235) of patch `index` (row by row) at `epochMs`.
int patchLuma(int index, std::int64_t epochMs) {
    // Side by side, patches have different periods; those sharing a period have their phases
    // spread evenly round the circle, which keeps their sum of changes the same at every moment.
    const std::int64_t period = kPeriodsMs[static_cast<size_t>(index) % kPeriodsMs.size()];
    const int phase = index / static_cast<int>(kPeriodsMs.size());
    // The remainder first: the sine of an epoch time in milliseconds would lose its precision.
    const std::int64_t within = ((epochMs % period) + period) % period;
    const double turns =
        static_cast<double>(within) / static_cast<double>(period) + static_cast<double>(phase) / kPhases;
    const double angle = 2.0 * std::numbers::pi * turns;
    return kMidLuma + static_cast<int>(std::lround(kSwing * std::sin(angle)));
}

}  // namespace

void MotionPatchwork::paintI420(std::uint8_t* y, int yStride, std::uint8_t* u, int uStride, std::uint8_t* v,
                                int vStride, int width, int height, int top, std::int64_t epochMs) {
    if (top >= height || width < kColumns) return;
    std::array<std::uint8_t, kPatches> luma{};
    for (int i = 0; i < kPatches; ++i) luma[static_cast<size_t>(i)] = static_cast<std::uint8_t>(patchLuma(i, epochMs));
    const int area = height - top;
    for (int row = top; row < height; ++row) {
        const int patchRow = (row - top) * kRows / area;
        std::uint8_t* line = y + static_cast<std::ptrdiff_t>(row) * yStride;
        for (int column = 0; column < kColumns; ++column) {
            const int x0 = column * width / kColumns;
            const int x1 = (column + 1) * width / kColumns;
            const std::uint8_t value = luma[static_cast<size_t>(patchRow * kColumns + column)];
            std::memset(line + x0, value, static_cast<size_t>(x1 - x0));
        }
    }
    const int chromaWidth = (width + 1) / 2;
    for (int row = top / 2; row < (height + 1) / 2; ++row) {
        std::memset(u + static_cast<std::ptrdiff_t>(row) * uStride, 128, static_cast<size_t>(chromaWidth));
        std::memset(v + static_cast<std::ptrdiff_t>(row) * vStride, 128, static_cast<size_t>(chromaWidth));
    }
}

}  // namespace orvanta::rtc
