#pragma once

#include "models/enums.h"

namespace orvanta {

// Connection status of one camera link, as the screens show it.
enum class MonitorStatus { idle, waitingPeer, negotiating, connected, reconnecting, error };

inline constexpr std::array<const char*, 6> kMonitorStatusNames{
    "idle", "waitingPeer", "negotiating", "connected", "reconnecting", "error"};

inline QString monitorStatusName(MonitorStatus s) { return enumName(kMonitorStatusNames, s); }

}  // namespace orvanta
