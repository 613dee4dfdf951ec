#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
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
    void add(SessionBase* session, std::weak_ptr<SessionBase> handle);
    void remove(SessionBase* session);
    std::size_t size() const;
    void stopAll();
    // True when every connection closed within `grace`.
    bool waitUntilEmpty(std::chrono::milliseconds grace);

private:
    mutable std::mutex _mutex;
    std::condition_variable _emptied;
    std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> _sessions;
};

}  // namespace orvanta::server
