#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvanta::server {

// What the server needs of a connection to shut down gracefully.
class SessionBase {
public:
    virtual ~SessionBase() = default;
    // Finish the response under way (or the held poll's, once the relay answers it), then close;
    // an idle connection closes at once. Safe from any thread.
    virtual void stopSoon() = 0;
};

// The open connections: counted for the connection limit, told to stop on shutdown, and waited
// for until the last one has closed.
class SessionRegistry {
public:
    void add(SessionBase* session, std::weak_ptr<SessionBase> handle, std::string clientKey);
    void remove(SessionBase* session);
    std::size_t size() const;
    std::size_t countFor(const std::string& clientKey) const;
    void stopAll();
    // True when every connection closed within `grace`.
    bool waitUntilEmpty(std::chrono::milliseconds grace);

private:
    mutable std::mutex _mutex;
    std::condition_variable _emptied;
    struct Entry {
        std::weak_ptr<SessionBase> handle;
        std::string clientKey;
    };
    std::unordered_map<SessionBase*, Entry> _sessions;
    std::unordered_map<std::string, std::size_t> _perClient;
};

}  // namespace orvanta::server
