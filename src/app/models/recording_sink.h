#pragma once

#include "models/enums.h"

namespace orvanta {

// Where a recording is stored: on the camera phone or on the viewer computer.
enum class RecordingSink { baby, parentLocal };

inline constexpr std::array<const char*, 2> kRecordingSinkNames{"baby", "parentLocal"};

inline QString recordingSinkName(RecordingSink s) { return enumName(kRecordingSinkNames, s); }
// The text is trimmed before "parentLocal" is recognised; everything else, empty included, is baby.
inline RecordingSink recordingSinkFromName(const QString& name) {
    return name.trimmed() == QLatin1String("parentLocal") ? RecordingSink::parentLocal
                                                          : RecordingSink::baby;
}

}  // namespace orvanta
