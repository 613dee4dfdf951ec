#pragma once

#include "models/enums.h"

namespace orvanta {

// Quality of a recording. Unknown names read as medium.
enum class RecordingQuality { low, medium, high };

inline constexpr std::array<const char*, 3> kRecordingQualityNames{"low", "medium", "high"};

inline QString recordingQualityName(RecordingQuality q) {
    return enumName(kRecordingQualityNames, q);
}
inline RecordingQuality recordingQualityFromName(const QString& name) {
    return enumFromName(kRecordingQualityNames, name, RecordingQuality::medium);
}

}  // namespace orvanta
