#pragma once

#include "models/enums.h"

namespace orvanta {

// A viewer's security mode: only an armed viewer accepts alerts from its cameras.
enum class ArmState { disarmed, arming, armed };

inline constexpr std::array<const char*, 3> kArmStateNames{"disarmed", "arming", "armed"};

inline QString armStateName(ArmState s) { return enumName(kArmStateNames, s); }

}  // namespace orvanta
