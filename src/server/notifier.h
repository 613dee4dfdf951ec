#pragma once

#include <string>
#include <vector>

namespace orvanta::server {

// A device that armed a room and wants its alerts pushed.
struct PushDevice {
    std::string token;     // secret: never logged in clear
    std::string platform;  // as the device reported it ("android"), may be empty
};

// One camera alert for an armed room, addressed to the devices that armed it.
struct MotionAlert {
    std::string roomId;
    std::string reason;  // "sound" or "motion"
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
