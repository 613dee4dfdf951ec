#pragma once

#include "notifier.h"
#include "relay_limits.h"

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanta::server {

// The armed state of each room and the push devices that armed it. Rooms here are independent
// of the signaling rooms: a viewer may arm a room while no station is in it. Only armed rooms are
// stored; an unknown room reads as disarmed. Not thread-safe; the relay serialises access.
class ArmedStore {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ArmedStore(const RelayLimits& limits);

    // Arms or disarms a room. Arming with a device adds it (or refreshes it); when a room already
    // has the maximum of devices, the one heard from longest ago is replaced. Disarming forgets
    // the room with its devices. False when a new armed room would exceed the store's capacity.
    bool set(const std::string& roomId, bool armed, std::optional<PushDevice> device,
             TimePoint now);
    bool isArmed(const std::string& roomId, TimePoint now);
    // The devices to alert: those of an armed room, none otherwise.
    std::vector<PushDevice> devicesToAlert(const std::string& roomId, TimePoint now);
    // Forgets armed rooms nobody touched within the idle time.
    void expire(TimePoint now);
    std::size_t armedRooms() const { return _rooms.size(); }

private:
    struct Device {
        PushDevice device;
        TimePoint seen;
    };
    struct Room {
        std::vector<Device> devices;
        TimePoint touched;
    };

    const RelayLimits& _limits;
    std::unordered_map<std::string, Room> _rooms;
};

}  // namespace orvanta::server
