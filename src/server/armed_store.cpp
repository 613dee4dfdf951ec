/*
 * Holds armed rooms in an in-memory map and, when a state file is given, mirrors them there. The
 * constructor fills the map from the file; set changes a room, isArmed and devicesToAlert read it
 * and refresh its touch time, and expire drops rooms whose touch time is too old. Times are steady
 * inside and wall-clock in the file, so each crossing converts them by age.
 */
#include "armed_store.h"

#include "server_log.h"

#include <algorithm>

namespace orvanta::server {

namespace {
// A read only refreshes the file's idle time this often: reads stay cheap, and a restart loses
// at most this much of a room's idle time.
constexpr auto kTouchWriteInterval = std::chrono::hours(1);

std::int64_t systemMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

ArmedStore::ArmedStore(const RelayLimits& limits, ArmedStateFile* file, TimePoint now)
    : _limits(limits), _file(file) {
    if (!_file) return;
    // One wall-clock reading serves the whole load. A time stored 600000 ms before it becomes now
    // minus ten minutes; a time in the future, as after the clock was set back, is clamped to age
    // 0 and reads as now.
    const std::int64_t wallNow = systemMs();
    // The file's times are wall times; here they become times on this run's steady clock.
    auto steadyOf = [&](std::int64_t ms) { return now - std::chrono::milliseconds(std::max<std::int64_t>(0, wallNow - ms)); };
    for (auto& stored : _file->load()) {
        Room room;
        room.touched = steadyOf(stored.touchedMs);
        room.touchWritten = room.touched;
        for (auto& d : stored.devices) room.devices.push_back(Device{std::move(d.device), steadyOf(d.seenMs)});
        _rooms.emplace(std::move(stored.roomId), std::move(room));
    }
}

// The reverse conversion: a touch 5 s before now is stored as the current wall time less 5000 ms.
std::int64_t ArmedStore::_wallOf(TimePoint t, TimePoint now) const {
    return systemMs() - std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
}

void ArmedStore::_write(const std::string& roomId, const Room& room, TimePoint now) {
    if (!_file) return;
    ArmedStateFile::Room stored{roomId, _wallOf(room.touched, now), {}};
    for (const auto& d : room.devices) stored.devices.push_back({d.device, _wallOf(d.seen, now)});
    _file->save(stored);
}

// Reads 20 and 59 minutes after the last write change memory only; one at 60 minutes is written.
// touchWritten moves only after success, so a failed write is tried again at the next read.
void ArmedStore::_touched(const std::string& roomId, Room& room, TimePoint now) {
    room.touched = now;
    if (!_file || now - room.touchWritten < kTouchWriteInterval) return;
    try {
        _file->touch(roomId, _wallOf(now, now));
        room.touchWritten = now;
    } catch (const std::exception& e) {
        // The room stays armed either way; only its idle time after a restart is older.
        logLine(LogLevel::warning, e.what());
    }
}

bool ArmedStore::set(const std::string& roomId, bool armed, std::optional<PushDevice> device,
                     TimePoint now) {
    if (!armed) {
        // The file goes first: if remove throws, the map still holds the room.
        if (_file && _rooms.count(roomId)) _file->remove({roomId});
        _rooms.erase(roomId);
        return true;
    }
    auto it = _rooms.find(roomId);
    // Only a new room needs space, so a full store sweeps idle rooms before refusing; re-arming a
    // known room skips both checks.
    if (it == _rooms.end() && _rooms.size() >= _limits.maxArmedRooms) expire(now);
    if (it == _rooms.end() && _rooms.size() >= _limits.maxArmedRooms) return false;
    // The change is made on a copy, written, and only then takes effect.
    Room room = it == _rooms.end() ? Room{} : it->second;
    room.touched = now;
    // True once _write below has stored this same touch time.
    room.touchWritten = now;
    if (device) {
        auto same = std::find_if(room.devices.begin(), room.devices.end(),
                                 [&](const Device& d) { return d.device.token == device->token; });
        if (same != room.devices.end()) {
            same->device.platform = device->platform;
            same->seen = now;
        } else {
            // The floor of 1 keeps min_element off an empty list when the limit is 0. With limit 3
            // and devices seen at 10, 20 and 30, the one seen at 10 goes.
            if (room.devices.size() >= std::max<std::size_t>(_limits.maxDevicesPerRoom, 1)) {
                auto oldest = std::min_element(room.devices.begin(), room.devices.end(),
                                               [](const Device& a, const Device& b) { return a.seen < b.seen; });
                room.devices.erase(oldest);
            }
            room.devices.push_back(Device{std::move(*device), now});
        }
    }
    _write(roomId, room, now);
    _rooms[roomId] = std::move(room);
    return true;
}

bool ArmedStore::isArmed(const std::string& roomId, TimePoint now) {
    auto it = _rooms.find(roomId);
    if (it == _rooms.end()) return false;
    // Asking counts as use and restarts the idle time.
    _touched(it->first, it->second, now);
    return true;
}

std::vector<PushDevice> ArmedStore::devicesToAlert(const std::string& roomId, TimePoint now) {
    std::vector<PushDevice> devices;
    auto it = _rooms.find(roomId);
    if (it == _rooms.end()) return devices;
    _touched(it->first, it->second, now);
    for (const auto& d : it->second.devices) devices.push_back(d.device);
    return devices;
}

void ArmedStore::expire(TimePoint now) {
    std::vector<std::string> gone;
    // Ids are collected first, so the file can drop them in one call before the map changes.
    for (const auto& [id, room] : _rooms)
        if (now - room.touched >= _limits.armedIdleTtl) gone.push_back(id);
    if (gone.empty()) return;
    if (_file) {
        try {
            _file->remove(gone);
        } catch (const std::exception& e) {
            // Kept here too, so the two never disagree; the next sweep tries again.
            logLine(LogLevel::warning, e.what());
            return;
        }
    }
    for (const auto& id : gone) _rooms.erase(id);
}

}  // namespace orvanta::server
