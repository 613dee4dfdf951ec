#pragma once

#include "models/enums.h"

namespace orvanta {

// What the camera's own screen shows. Unknown names read as normal.
enum class BabyDisplayMode { normal, black, nightLight };

inline constexpr std::array<const char*, 3> kBabyDisplayModeNames{"normal", "black", "nightLight"};

inline QString babyDisplayModeName(BabyDisplayMode m) {
    return enumName(kBabyDisplayModeNames, m);
}
inline BabyDisplayMode babyDisplayModeFromName(const QString& name) {
    return enumFromName(kBabyDisplayModeNames, name, BabyDisplayMode::normal);
}

}  // namespace orvanta
