/*
 * Tracks the open sessions and how many each client has, so they can be counted, told to stop and
 * waited for. Sessions are keyed by raw pointer, and the weak handle beside it is what stopAll
 * uses to reach them. One mutex guards both maps, and remove wakes waitUntilEmpty when the last
 * session goes.
 */
#include "session_registry.h"

#include <vector>

namespace orvanta::server {

// A session must be added only once: a second add would raise the client's count while the
// existing entry stays.
void SessionRegistry::add(SessionBase* session, std::weak_ptr<SessionBase> handle,
                          std::string clientKey) {
    std::lock_guard lock(_mutex);
    ++_perClient[clientKey];
    _sessions.emplace(session, Entry{std::move(handle), std::move(clientKey)});
}

void SessionRegistry::remove(SessionBase* session) {
    std::lock_guard lock(_mutex);
    auto it = _sessions.find(session);
    if (it == _sessions.end()) return;
    auto count = _perClient.find(it->second.clientKey);
    // Dropping a count at zero keeps the map from growing with each client ever seen.
    if (count != _perClient.end() && --count->second == 0) _perClient.erase(count);
    _sessions.erase(it);
    if (_sessions.empty()) _emptied.notify_all();
}

std::size_t SessionRegistry::countFor(const std::string& clientKey) const {
    std::lock_guard lock(_mutex);
    auto it = _perClient.find(clientKey);
    return it == _perClient.end() ? 0 : it->second;
}

std::size_t SessionRegistry::size() const {
    std::lock_guard lock(_mutex);
    return _sessions.size();
}

void SessionRegistry::stopAll() {
    std::vector<std::shared_ptr<SessionBase>> alive;
    {
        std::lock_guard lock(_mutex);
        for (auto& [raw, entry] : _sessions) {
            if (auto session = entry.handle.lock()) alive.push_back(std::move(session));
        }
    }
    // Called without the lock, because a session that removes itself while stopping needs the same
    // mutex. The shared pointers keep the sessions alive meanwhile.
    for (auto& session : alive) session->stopSoon();
}

bool SessionRegistry::waitUntilEmpty(std::chrono::milliseconds grace) {
    std::unique_lock lock(_mutex);
    // Returns true at once if there are no sessions, and false if some remain when the grace time
    // ends.
    return _emptied.wait_for(lock, grace, [this] { return _sessions.empty(); });
}

}  // namespace orvanta::server
