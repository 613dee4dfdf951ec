/*
 * Writes a 48-bit number as black and white blocks along the top of an I420 frame and reads it
 * back from an RGB image. stampI420 and decode share bandHeight and the same block boundary
 * formula, so a change to either must keep both sides in step. Reading averages the pixels of each
 * block, which tolerates compression and scaling noise.
 */
#include "rtc/time_code.h"

#include "rtc/pixel_layout.h"

#include <algorithm>
#include <cstring>

namespace orvanta::rtc {

// Adding 360 rounds to nearest: 720 rows give 48, 1080 give 72 and 400 give 27.
int TimeCode::bandHeight(int frameHeight) { return std::max(2, (frameHeight * 48 + 360) / 720); }

void TimeCode::stampI420(std::uint8_t* y, int yStride, std::uint8_t* u, int uStride, std::uint8_t* v,
                         int vStride, int width, int height, std::int64_t epochMs) {
    // The minimum of two rows could exceed a one-row frame.
    const int band = std::min(bandHeight(height), height);
    for (int bit = 0; bit < kBits; ++bit) {
        const bool one = (epochMs >> (kBits - 1 - bit)) & 1;
        // Multiplying before dividing spreads the remainder, leaving no gap: at width 640 the
        // first blocks are 0-13, 13-26 and 26-40.
        const int x0 = bit * width / kBits;
        const int x1 = (bit + 1) * width / kBits;
        for (int row = 0; row < band; ++row) {
            std::memset(y + row * yStride + x0, one ? 235 : 16, static_cast<size_t>(x1 - x0));
        }
    }
    // Rounded up for odd sizes: a band of 27 rows needs 14 chroma rows.
    const int chromaRows = (band + 1) / 2;
    const int chromaWidth = (width + 1) / 2;
    for (int row = 0; row < chromaRows; ++row) {
        std::memset(u + row * uStride, 128, static_cast<size_t>(chromaWidth));
        std::memset(v + row * vStride, 128, static_cast<size_t>(chromaWidth));
    }
}

std::optional<std::int64_t> TimeCode::decode(const QImage& frame) {
    // A narrower frame would leave some blocks without a pixel.
    if (frame.isNull() || frame.width() < kBits || frame.height() < 8) return std::nullopt;
    const auto order = rgbByteOrder(frame.format());
    const QImage image = order ? frame : frame.convertToFormat(QImage::Format_RGBX8888);
    // The fallback order belongs to the RGBX8888 copy made just above.
    const RgbByteOrder at = order.value_or(RgbByteOrder{0, 1, 2});
    const int band = bandHeight(image.height());
    std::int64_t value = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const int x0 = bit * image.width() / kBits;
        const int x1 = (bit + 1) * image.width() / kBits;
        // Average the middle of the block, away from edges that compression smears.
        int sum = 0, count = 0;
        // Skips a quarter at each end: a band of 48 rows is read from row 12 to 35.
        for (int row = band / 4; row < band - band / 4; ++row) {
            const uchar* line = image.constScanLine(row);
            for (int x = x0 + (x1 - x0) / 4; x < x1 - (x1 - x0) / 4; ++x) {
                const uchar* p = line + x * 4;
                // The integer weights add up to 100, so the brightness stays within 0..255.
                sum += (p[at.red] * 30 + p[at.green] * 59 + p[at.blue] * 11) / 100;
                ++count;
            }
        }
        if (count == 0) return std::nullopt;
        // Earlier bits move up, so the leftmost block ends as the highest bit. An average of
        // exactly 128 reads as 0.
        value = (value << 1) | ((sum / count) > 128 ? 1 : 0);
    }
    return value;
}

}  // namespace orvanta::rtc
