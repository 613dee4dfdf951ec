#pragma once

#include "models/enums.h"

namespace orvanta {

// Live video quality a viewer asks of the camera. Unknown names read as high.
enum class VideoQuality { low, medium, high };

inline constexpr std::array<const char*, 3> kVideoQualityNames{"low", "medium", "high"};

inline QString videoQualityName(VideoQuality q) { return enumName(kVideoQualityNames, q); }
inline VideoQuality videoQualityFromName(const QString& name) {
    return enumFromName(kVideoQualityNames, name, VideoQuality::high);
}

}  // namespace orvanta
