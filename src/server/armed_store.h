#pragma once

#include "armed_state_file.h"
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
// stored; an unknown room reads as disarmed. With a state file every change is written there
// before it takes effect, and the file's rooms are the store's at the start. Not thread-safe; the
// relay serialises access.
class ArmedStore {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The file keeps wall-clock times (a restart ends the steady clock); `now` is the steady
    // time they are read against.
    explicit ArmedStore(const RelayLimits& limits, ArmedStateFile* file = nullptr,
                        TimePoint now = std::chrono::steady_clock::now());

    // Arms or disarms a room. Arming with a device adds it (or refreshes it); when a room already
    // has the maximum of devices, the one heard from longest ago is replaced. Disarming forgets
    // the room with its devices. False when a new armed room would exceed the store's capacity.
    // Throws std::runtime_error, changing nothing, when the state file cannot be written.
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
        TimePoint touchWritten;  // when the file last heard of a touch
    };

    void _write(const std::string& roomId, const Room& room, TimePoint now);
    void _touched(const std::string& roomId, Room& room, TimePoint now);
    std::int64_t _wallOf(TimePoint t, TimePoint now) const;

    const RelayLimits& _limits;
    ArmedStateFile* _file;
    std::unordered_map<std::string, Room> _rooms;
};

}  // namespace orvanta::server
