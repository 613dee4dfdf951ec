#include "session_registry.h"

#include <vector>

namespace orvanta::server {

void SessionRegistry::add(SessionBase* session, std::weak_ptr<SessionBase> handle) {
    std::lock_guard lock(_mutex);
    _sessions.emplace(session, std::move(handle));
}

void SessionRegistry::remove(SessionBase* session) {
    std::lock_guard lock(_mutex);
    _sessions.erase(session);
    if (_sessions.empty()) _emptied.notify_all();
}

std::size_t SessionRegistry::size() const {
    std::lock_guard lock(_mutex);
    return _sessions.size();
}

void SessionRegistry::stopAll() {
    std::vector<std::shared_ptr<SessionBase>> alive;
    {
        std::lock_guard lock(_mutex);
        for (auto& [raw, weak] : _sessions) {
            if (auto session = weak.lock()) alive.push_back(std::move(session));
        }
    }
    for (auto& session : alive) session->stopSoon();
}

bool SessionRegistry::waitUntilEmpty(std::chrono::milliseconds grace) {
    std::unique_lock lock(_mutex);
    return _emptied.wait_for(lock, grace, [this] { return _sessions.empty(); });
}

}  // namespace orvanta::server
