#include "armed_store.h"

#include <algorithm>

namespace orvanta::server {

ArmedStore::ArmedStore(const RelayLimits& limits) : _limits(limits) {}

bool ArmedStore::set(const std::string& roomId, bool armed, std::optional<PushDevice> device,
                     TimePoint now) {
    if (!armed) {
        _rooms.erase(roomId);
        return true;
    }
    auto it = _rooms.find(roomId);
    if (it == _rooms.end()) {
        if (_rooms.size() >= _limits.maxArmedRooms) expire(now);
        if (_rooms.size() >= _limits.maxArmedRooms) return false;
        it = _rooms.emplace(roomId, Room{}).first;
    }
    Room& room = it->second;
    room.touched = now;
    if (!device) return true;
    auto same = std::find_if(room.devices.begin(), room.devices.end(),
                             [&](const Device& d) { return d.device.token == device->token; });
    if (same != room.devices.end()) {
        same->device.platform = device->platform;
        same->seen = now;
        return true;
    }
    if (room.devices.size() >= std::max<std::size_t>(_limits.maxDevicesPerRoom, 1)) {
        auto oldest = std::min_element(room.devices.begin(), room.devices.end(),
                                       [](const Device& a, const Device& b) { return a.seen < b.seen; });
        room.devices.erase(oldest);
    }
    room.devices.push_back(Device{std::move(*device), now});
    return true;
}

bool ArmedStore::isArmed(const std::string& roomId, TimePoint now) {
    auto it = _rooms.find(roomId);
    if (it == _rooms.end()) return false;
    it->second.touched = now;
    return true;
}

std::vector<PushDevice> ArmedStore::devicesToAlert(const std::string& roomId, TimePoint now) {
    std::vector<PushDevice> devices;
    auto it = _rooms.find(roomId);
    if (it == _rooms.end()) return devices;
    it->second.touched = now;
    for (const auto& d : it->second.devices) devices.push_back(d.device);
    return devices;
}

void ArmedStore::expire(TimePoint now) {
    std::erase_if(_rooms, [&](const auto& entry) {
        return now - entry.second.touched >= _limits.armedIdleTtl;
    });
}

}  // namespace orvanta::server
