#pragma once

#include "models/enums.h"

namespace orvanta {

// Where a recording is stored: on the camera phone or on the viewer computer.
enum class RecordingSink { baby, parentLocal };

inline constexpr std::array<const char*, 2> kRecordingSinkNames{"baby", "parentLocal"};

inline QString recordingSinkName(RecordingSink s) { return enumName(kRecordingSinkNames, s); }
// Nothing or the empty text is baby; the trimmed text "parentLocal" and its older spellings
// "parent_local", "local" and "thisComputer" are parentLocal; any other name as it is, else baby.
inline RecordingSink recordingSinkFromName(const QString& name) {
    const QString t = name.trimmed();
    if (t == QLatin1String("parent_local") || t == QLatin1String("local") ||
        t == QLatin1String("thisComputer"))
        return RecordingSink::parentLocal;
    return enumFromName(kRecordingSinkNames, t, RecordingSink::baby);
}

}  // namespace orvanta
