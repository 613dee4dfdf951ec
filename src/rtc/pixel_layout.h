#pragma once

#include <QImage>
#include <QtGlobal>

#include <optional>

namespace orvanta::rtc {

// Where red, green and blue sit in each 4-byte pixel of the formats video frames come in, so code
// that reads pixel bytes needs no conversion. Other formats: std::nullopt (convert first).
struct RgbByteOrder {
    int red;
    int green;
    int blue;
};

inline std::optional<RgbByteOrder> rgbByteOrder(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        return RgbByteOrder{0, 1, 2};
    case QImage::Format_RGB32:  // 0xffRRGGBB words
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) return RgbByteOrder{2, 1, 0};
        return RgbByteOrder{1, 2, 3};
    default:
        return std::nullopt;
    }
}

}  // namespace orvanta::rtc
