#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::server {

// The reasons a camera may report for pushing: what it detects itself. A viewer's "camera
// offline" is its own finding and never reaches the server. The server keeps its own list (it
// builds without the app) of the app's wire names.
inline constexpr std::array<std::string_view, 2> kAlertReasons{"sound", "motion"};

inline bool isAlertReason(std::string_view reason) {
    return std::find(kAlertReasons.begin(), kAlertReasons.end(), reason) != kAlertReasons.end();
}

// A device that armed a room and wants its alerts pushed.
struct PushDevice {
    std::string token;     // secret: never logged in clear
    std::string platform;  // as the device reported it ("android"), may be empty
};

// One camera alert for an armed room, addressed to the devices that armed it.
struct MotionAlert {
    std::string roomId;
    std::string reason;  // one of kAlertReasons
    std::string label;   // the camera's display name, may be empty
    std::vector<PushDevice> devices;
};

// Delivers alerts to the outside world. Called on the server's I/O thread with the relay's state
// locked: an implementation must return quickly and never call back into the server.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const MotionAlert& alert) = 0;
};

}  // namespace orvanta::server
