/*
 * Keeps armed rooms and their push devices in an SQLite file so that they survive a restart. open
 * prepares and checks the file before handing out an object; load reads everything back, and save,
 * remove and touch write changes through. Changes of several statements run in one transaction, so
 * a failure leaves the earlier rows in place. Failures are thrown as std::runtime_error. The
 * object owns the one connection, and statements live only inside a method.
 */
#include "armed_state_file.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace orvanta::server {

namespace {

constexpr int kSchemaVersion = 1;

// One prepared statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // A failed prepare leaves a null statement, so callers test ok() before they bind or step.
        if (sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK) _stmt = nullptr;
    }
    // Finalizing null does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return _stmt != nullptr; }
    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before
        // step(). Parameter indexes start at 1, column indexes at 0.
        sqlite3_bind_text(_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(_stmt, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(_stmt); }
    std::string text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
        // The byte count keeps text with embedded NULs whole; a NULL column becomes an empty
        // string.
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(_stmt, column); }

private:
    sqlite3_stmt* _stmt = nullptr;
};

// Creates the file readable and writable by its owner only (SQLite gives its journal files the
// same mode), and its folder when missing.
void createPrivately(const std::string& path) {
    const std::filesystem::path file(path);
    if (file.has_parent_path()) {
        std::error_code ec;
        if (!std::filesystem::exists(file.parent_path(), ec)) {
            std::filesystem::create_directories(file.parent_path(), ec);
            if (ec) throw std::runtime_error("cannot create the folder of the state file " + path + ": " + ec.message());
            // Reached only for a folder that was missing; an existing one keeps its permissions.
            std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ec);
        }
    }
    // Creating the file here sets its mode before SQLite writes anything. Without O_TRUNC an
    // existing file keeps its contents, and its mode stays too. The descriptor is closed before
    // SQLite opens the file, because on POSIX closing any descriptor of a file drops the process's
    // locks on it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open the state file " + path + ": " + std::strerror(errno));
    ::close(fd);
}

}  // namespace

// The order matters: the file is checked for damage, version and foreign tables before anything is
// written to it, so a refused database keeps its contents.
std::unique_ptr<ArmedStateFile> ArmedStateFile::open(const std::string& path) {
    if (path.empty()) throw std::runtime_error("the state file needs a path");
    if (std::filesystem::is_directory(path)) throw std::runtime_error("the state file " + path + " is a folder");
    createPrivately(path);
    sqlite3* db = nullptr;
    // There is no create flag, as createPrivately has made the file. NOMUTEX means two threads
    // must not use this connection at the same time.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails; it holds the message and must
        // still be closed.
        const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw std::runtime_error("cannot open the state file " + path + ": " + reason);
    }
    // From here the object owns the connection, so a later throw closes it.
    std::unique_ptr<ArmedStateFile> file(new ArmedStateFile(path, db));
    // Waits up to five seconds for another connection's lock before reporting the file busy.
    sqlite3_busy_timeout(db, 5000);
    // A file that is not a database fails here, at the first read.
    {
        Statement check(db, "PRAGMA quick_check");
        if (!check.ok() || check.step() != SQLITE_ROW || check.text(0) != "ok") file->fail("is damaged or not a database");
    }
    int version = 0;
    {
        Statement v(db, "PRAGMA user_version");
        if (!v.ok() || v.step() != SQLITE_ROW) file->fail("cannot be read");
        version = static_cast<int>(v.integer(0));
    }
    if (version > kSchemaVersion) file->fail("was written by a newer version of this server");
    // Version 0 is what a new, empty file reports, but also any database that never set the
    // number. Existing tables tell the two apart.
    if (version == 0) {
        Statement tables(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
        if (!tables.ok() || tables.step() != SQLITE_ROW) file->fail("cannot be read");
        if (tables.integer(0) != 0) file->fail("is another program's database");
    }
    // Write-ahead log, and every commit synced before the reply that depends on it.
    file->exec("PRAGMA journal_mode = WAL");
    file->exec("PRAGMA synchronous = FULL");
    // SQLite leaves foreign keys off by default for each connection. Without this, deleting a room
    // would leave its devices behind. It has no effect inside a transaction, so it must come
    // before BEGIN.
    file->exec("PRAGMA foreign_keys = ON");
    // Also proves the file can be written.
    file->exec("BEGIN IMMEDIATE");
    // Runs at every open; IF NOT EXISTS leaves existing tables and their rows alone.
    file->exec(
        "CREATE TABLE IF NOT EXISTS armed_rooms ("
        " room_id TEXT PRIMARY KEY,"
        " touched_ms INTEGER NOT NULL)");
    // A token can appear once per room, but may belong to several rooms.
    file->exec(
        "CREATE TABLE IF NOT EXISTS push_devices ("
        " room_id TEXT NOT NULL REFERENCES armed_rooms(room_id) ON DELETE CASCADE,"
        " token TEXT NOT NULL,"
        " platform TEXT NOT NULL,"
        " seen_ms INTEGER NOT NULL,"
        " PRIMARY KEY (room_id, token))");
    // Set in the same transaction as the tables, so a crash cannot leave tables in a file that
    // still says version 0.
    file->exec("PRAGMA user_version = 1");
    file->exec("COMMIT");
    return file;
}

ArmedStateFile::ArmedStateFile(std::string path, sqlite3* db) : _path(std::move(path)), _db(db) {}

ArmedStateFile::~ArmedStateFile() { sqlite3_close(_db); }

// Reads the connection's latest error, so call it before any other SQLite call replaces that
// message.
void ArmedStateFile::fail(const std::string& what) const {
    throw std::runtime_error("the state file " + _path + " " + what + " (" + sqlite3_errmsg(_db) + ")");
}

// On failure it also rolls back, which ends a transaction left open by a failed step or COMMIT.
// Outside a transaction the rollback merely fails and is ignored.
void ArmedStateFile::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the buffer is freed.
        const std::string reason = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw std::runtime_error("the state file " + _path + ": " + reason);
    }
}

// Reads all rooms first, then queries devices room by room, the longest unseen first. A room
// without devices is still returned.
std::vector<ArmedStateFile::Room> ArmedStateFile::load() {
    std::vector<Room> rooms;
    Statement r(_db, "SELECT room_id, touched_ms FROM armed_rooms ORDER BY room_id");
    if (!r.ok()) fail("cannot be read");
    int rc;
    while ((rc = r.step()) == SQLITE_ROW) rooms.push_back(Room{r.text(0), r.integer(1), {}});
    // The loop ends on errors too; only SQLITE_DONE means that all rows were read.
    if (rc != SQLITE_DONE) fail("cannot be read");
    for (auto& room : rooms) {
        Statement devices(_db, "SELECT token, platform, seen_ms FROM push_devices WHERE room_id = ? ORDER BY seen_ms");
        devices.bind(1, room.roomId);
        while ((rc = devices.step()) == SQLITE_ROW)
            room.devices.push_back(Device{PushDevice{devices.text(0), devices.text(1)}, devices.integer(2)});
        if (rc != SQLITE_DONE) fail("cannot be read");
    }
    return rooms;
}

// Replaces the stored room as a whole: its time is updated and its device list becomes exactly
// `room.devices`. An empty list keeps the room without devices.
void ArmedStateFile::save(const Room& room) {
    exec("BEGIN IMMEDIATE");
    try {
        // The room row must exist before its devices, which refer to it through the foreign key.
        Statement upsert(_db,
                         "INSERT INTO armed_rooms (room_id, touched_ms) VALUES (?, ?) "
                         "ON CONFLICT (room_id) DO UPDATE SET touched_ms = excluded.touched_ms");
        if (!upsert.ok() || upsert.bind(1, room.roomId).bind(2, room.touchedMs).step() != SQLITE_DONE) fail("cannot be written");
        Statement clear(_db, "DELETE FROM push_devices WHERE room_id = ?");
        if (!clear.ok() || clear.bind(1, room.roomId).step() != SQLITE_DONE) fail("cannot be written");
        // The same token twice in the list breaks the primary key, and the whole save is undone.
        for (const auto& d : room.devices) {
            Statement add(_db, "INSERT INTO push_devices (room_id, token, platform, seen_ms) VALUES (?, ?, ?, ?)");
            if (!add.ok() ||
                add.bind(1, room.roomId).bind(2, d.device.token).bind(3, d.device.platform).bind(4, d.seenMs).step() !=
                    SQLITE_DONE)
                fail("cannot be written");
        }
    } catch (...) {
        // Called directly, not through exec, so a failing rollback cannot replace the original
        // exception. The statements are already finalized, as they lived inside the try block.
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Outside the try block because exec does its own rollback.
    exec("COMMIT");
}

void ArmedStateFile::remove(const std::vector<std::string>& roomIds) {
    // Avoids taking the write lock for nothing.
    if (roomIds.empty()) return;
    exec("BEGIN IMMEDIATE");
    try {
        for (const auto& id : roomIds) {
            // The cascade removes the room's devices as well. An unknown id matches no row and is
            // not an error; a real failure undoes the whole batch.
            Statement del(_db, "DELETE FROM armed_rooms WHERE room_id = ?");
            if (!del.ok() || del.bind(1, id).step() != SQLITE_DONE) fail("cannot be written");
        }
    } catch (...) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    exec("COMMIT");
}

// A single statement is its own transaction, so no BEGIN is needed. An unknown room changes
// nothing and raises no error; only save creates rooms.
void ArmedStateFile::touch(const std::string& roomId, std::int64_t touchedMs) {
    Statement t(_db, "UPDATE armed_rooms SET touched_ms = ? WHERE room_id = ?");
    if (!t.ok() || t.bind(1, touchedMs).bind(2, roomId).step() != SQLITE_DONE) fail("cannot be written");
}

}  // namespace orvanta::server
