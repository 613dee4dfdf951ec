#pragma once

#include "notifier.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace orvanta::server {

// The armed rooms and their push devices on disk (SQLite, write-ahead log), so that a restarted
// server answers get_armed as before and still alerts the devices of armed rooms. Every change is
// committed (and synced) before it returns. Device tokens are what push delivery needs, so they
// are stored as they are: the file is created readable by its owner only. Not thread-safe; the
// relay serialises access.
class ArmedStateFile {
public:
    struct Device {
        PushDevice device;
        std::int64_t seenMs = 0;  // wall clock, ms since the epoch
    };
    struct Room {
        std::string roomId;
        std::int64_t touchedMs = 0;  // wall clock, ms since the epoch
        std::vector<Device> devices;
    };

    // Opens (creating it and its folder when missing) and checks the file. Throws
    // std::runtime_error naming the file when it cannot be opened, written, or is not a state
    // file of this server (corrupt, another database): a server never starts on an empty state
    // it was not given.
    static std::unique_ptr<ArmedStateFile> open(const std::string& path);
    ~ArmedStateFile();
    ArmedStateFile(const ArmedStateFile&) = delete;
    ArmedStateFile& operator=(const ArmedStateFile&) = delete;

    std::vector<Room> load();
    // Writes one room with exactly these devices. Throws std::runtime_error when the write fails.
    void save(const Room& room);
    void remove(const std::vector<std::string>& roomIds);
    // Only the room's touch time.
    void touch(const std::string& roomId, std::int64_t touchedMs);

    const std::string& path() const { return _path; }

private:
    ArmedStateFile(std::string path, sqlite3* db);
    void exec(const char* sql);
    [[noreturn]] void fail(const std::string& what) const;

    std::string _path;
    sqlite3* _db;
};

}  // namespace orvanta::server
