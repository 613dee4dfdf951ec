/*
 * Keeps rooms, their members and a queue of messages for each member, and answers polls from those
 * queues. Joining, leaving, timing out and sending put text into queues through enqueue, and
 * collect takes it out for a poll. A held poll lives in its Peer together with one entry in
 * _holdDeadlines, and answerHeld clears both. _peers and _rooms must agree: a peer is listed once,
 * in the room it names, and a room goes away with its last member. The queue totals must follow
 * each change to a queue.
 */
#include "room_store.h"

#include "relay_request.h"
#include "server_log.h"

#include <algorithm>

namespace orvanta::server {
namespace {

// Roles are compared as text, so these must equal the role strings passed to join.
constexpr const char* kCamera = "baby";
constexpr const char* kViewer = "parent";

// A message the server itself sends, with the keys in the order stations write them.
std::string notice(const char* type, const std::string& roomId, const std::string& fromRole,
                   const std::string& fromPeerId, const std::string& toPeerId,
                   const Json& payload = nullptr) {
    Json message = Json::object();
    message["type"] = type;
    message["roomId"] = roomId;
    message["fromRole"] = fromRole;
    message["fromPeerId"] = fromPeerId;
    // An empty recipient leaves the key out, as in the hangup that removePeer sends.
    if (!toPeerId.empty()) message["toPeerId"] = toPeerId;
    if (!payload.is_null()) message["payload"] = payload;
    return dumpJson(message);
}

// The named station appears as the sender. Naming viewer "p1" to camera "c1" gives fromRole
// "parent", fromPeerId "p1", toPeerId "c1" and the payload {"parentPeerId":"p1"}.
std::string readyFor(const std::string& roomId, const std::string& namedRole,
                     const std::string& namedPeer, const std::string& recipient) {
    const char* key = namedRole == kViewer ? "parentPeerId" : "babyPeerId";
    return notice("ready", roomId, namedRole, namedPeer, recipient, Json{{key, namedPeer}});
}

}  // namespace

RoomStore::RoomStore(const RelayLimits& limits) : _limits(limits) {}

RoomStore::~RoomStore() = default;

bool RoomStore::isMember(const std::string& peerId, const std::string& roomId) const {
    auto it = _peers.find(peerId);
    return it != _peers.end() && it->second.roomId == roomId;
}

// Leaving out `peerId` gives the same answer whether or not that peer is already in the room.
bool RoomStore::hasOther(const std::string& roomId, const std::string& role, const std::string& peerId) const {
    auto room = _rooms.find(roomId);
    if (room == _rooms.end()) return false;
    return std::any_of(room->second.begin(), room->second.end(), [&](const std::string& id) {
        if (id == peerId) return false;
        auto peer = _peers.find(id);
        return peer != _peers.end() && peer->second.role == role;
    });
}

std::size_t RoomStore::count(const std::string& roomId, const std::string& role) const {
    auto room = _rooms.find(roomId);
    if (room == _rooms.end()) return 0;
    return static_cast<std::size_t>(
        std::count_if(room->second.begin(), room->second.end(), [&](const std::string& id) {
            auto peer = _peers.find(id);
            return peer != _peers.end() && peer->second.role == role;
        }));
}

// The pointer leads into the stored peer, so it must not be kept past that peer's removal; it is
// nullptr for an unknown peer.
const std::string* RoomStore::roleOf(const std::string& peerId) const {
    auto it = _peers.find(peerId);
    return it == _peers.end() ? nullptr : &it->second.role;
}

Reply RoomStore::join(const std::string& peerId, const std::string& role,
                      const std::string& roomId, TimePoint now) {
    // Set before any work, because answerHeld, reached through enqueue, stamps peers with it.
    _now = now;
    auto existing = _peers.find(peerId);
    // Joining the same room again keeps the queue and adds no member, so the limits below do not
    // apply.
    if (existing != _peers.end() && existing->second.roomId == roomId) {
        Peer& peer = existing->second;
        const bool roleChanged = peer.role != role;
        peer.role = role;
        peer.lastSeen = now;
        // A viewer joining again asks for a fresh pairing; a camera already present has nothing
        // new to announce.
        if (role == kViewer || roleChanged) pairWith(peer);
        return okReply();
    }

    auto room = _rooms.find(roomId);
    // The room limit matters only if this join would open a new room. Both limits are tested
    // before the old room is left, so a refused peer keeps its place there.
    if (room == _rooms.end() && _rooms.size() >= _limits.maxRooms) {
        logLineLimited(LogLevel::warning, "rooms",
                       "room limit reached (" + std::to_string(_limits.maxRooms) + ")");
        return roomLimitReply();
    }
    if (room != _rooms.end() && room->second.size() >= _limits.maxPeersPerRoom) {
        return roomFullReply(_limits);
    }
    // This erases the peer's record and perhaps its old room, so `existing` must not be used
    // afterwards. The record made below starts with an empty queue.
    if (existing != _peers.end()) removePeer(peerId, "moved to another room");

    Peer& peer = _peers[peerId];
    peer.id = peerId;
    peer.role = role;
    peer.roomId = roomId;
    peer.lastSeen = now;
    _rooms[roomId].push_back(peerId);
    logLine(LogLevel::debug, "peer " + maskPeer(peerId) + " (" + role + ") joined room " +
                                 maskRoom(roomId));
    pairWith(peer);
    return okReply();
}

// If a camera joins a room with two viewers, the camera is queued two `ready` messages and each
// viewer one. Every listed member must have a record in _peers, or at() throws.
void RoomStore::pairWith(Peer& joiner) {
    const std::string other = joiner.role == kViewer ? kCamera : kViewer;
    for (const auto& memberId : _rooms[joiner.roomId]) {
        Peer& member = _peers.at(memberId);
        if (member.id == joiner.id || member.role != other) continue;
        Peer& camera = joiner.role == kCamera ? joiner : member;
        Peer& viewer = joiner.role == kCamera ? member : joiner;
        enqueue(camera, readyFor(joiner.roomId, kViewer, viewer.id, camera.id));
        enqueue(viewer, readyFor(joiner.roomId, kCamera, camera.id, viewer.id));
    }
}

// Sending does not refresh the sender's lastSeen, so a station that sends but stops polling still
// times out.
Reply RoomStore::send(const std::string& fromPeerId, const std::string& roomId,
                      const std::optional<std::string>& toPeerId,
                      const std::string& encodedMessage, TimePoint now) {
    _now = now;
    if (!isMember(fromPeerId, roomId)) {
        return notJoinedReply();
    }
    if (toPeerId) {
        if (!isMember(*toPeerId, roomId)) {
            return unknownPeerReply();
        }
        // With a single recipient a full queue is an error for the sender, whereas a broadcast
        // reports it in `skipped` and still succeeds.
        switch (enqueue(_peers.at(*toPeerId), encodedMessage)) {
            case Enqueue::queued: return okReply(Json{{"delivered", 1}});
            case Enqueue::peerFull: return queueFullReply();
            case Enqueue::storeFull: return serverBusyReply();
        }
    }
    std::size_t delivered = 0;
    Json skipped = Json::array();
    for (const auto& memberId : _rooms[roomId]) {
        if (memberId == fromPeerId) continue;
        if (enqueue(_peers.at(memberId), encodedMessage) == Enqueue::queued) {
            ++delivered;
        } else {
            skipped.push_back(memberId);
        }
    }
    Json extra{{"delivered", delivered}};
    // A station that stopped reading must not block the room: the others still get the message,
    // and the sender learns who did not.
    if (!skipped.empty()) extra["skipped"] = skipped;
    return okReply(extra);
}

std::optional<Reply> RoomStore::poll(const std::string& peerId, const std::string& roomId,
                                     std::uint64_t since, bool wait, TimePoint now,
                                     HeldReply later) {
    _now = now;
    auto it = _peers.find(peerId);
    if (it == _peers.end() || it->second.roomId != roomId) {
        return notJoinedReply();
    }
    Peer& peer = it->second;
    peer.lastSeen = now;
    // One outstanding poll per peer: an earlier one (a client that gave up on it) ends empty.
    answerHeld(peer);
    std::size_t given = 0;
    Reply reply = collect(peer, since, &given);
    // Nothing given means nothing is waiting, so the empty reply is dropped and the poll is held
    // until enqueue, a deadline or another call answers it.
    if (!wait || _closed || given > 0) return reply;
    auto deadline = _holdDeadlines.emplace(now + _limits.pollHold, peerId);
    peer.held = Held{std::move(later), since, deadline};
    return std::nullopt;
}

// With 5 and 6 given earlier and 7 new, a cursor of 5 removes 5 and returns 6 and 7, so a reply
// lost on the way is repeated. The new cursor is 7.
Reply RoomStore::collect(Peer& peer, std::uint64_t since, std::size_t* given) {
    // Acknowledge what the peer was given up to its cursor. Only given messages can be
    // acknowledged, so a cursor from before a server restart or a re-join loses nothing.
    std::erase_if(peer.queue, [&](const Entry& e) {
        if (!e.delivered || e.seq > since) return false;
        peer.queuedBytes -= e.json.size();
        _queuedBytesTotal -= e.json.size();
        --_queuedMessagesTotal;
        return true;
    });
    std::string body = "{\"ok\":true,\"messages\":[";
    std::uint64_t next = since;
    std::size_t count = 0;
    for (auto& entry : peer.queue) {
        // What does not fit stays queued. With a limit of 2 and 5, 6 and 7 waiting, the reply ends
        // at 6 and the next poll gets 7.
        if (count == _limits.maxMessagesPerPoll) break;
        if (count++) body += ',';
        // The text is inserted as it stands, so it must already be encoded JSON.
        body += entry.json;
        entry.delivered = true;
        // This can lower the cursor: after a restart numbering begins at 1 again, so a client at
        // 40 that is given message 1 continues from 1.
        next = entry.seq;
    }
    body += "],\"since\":" + std::to_string(next) + "}";
    if (given) *given = count;
    return Reply{200, std::move(body), 0};
}

RoomStore::Enqueue RoomStore::enqueue(Peer& peer, std::string json) {
    // Filling a limit exactly is allowed: with a limit of 1000 bytes and 900 queued, 100 more fit
    // and 101 do not. A refused message changes no total.
    if (peer.queue.size() >= _limits.maxQueuedPerPeer ||
        peer.queuedBytes + json.size() > _limits.maxQueuedBytesPerPeer) {
        logLine(LogLevel::debug, "queue of peer " + maskPeer(peer.id) + " is full");
        return Enqueue::peerFull;
    }
    if (_queuedBytesTotal + json.size() > _limits.maxQueuedBytesTotal) {
        logLineLimited(LogLevel::warning, "memory", "message memory limit reached");
        return Enqueue::storeFull;
    }
    peer.queuedBytes += json.size();
    _queuedBytesTotal += json.size();
    ++_queuedMessagesTotal;
    peer.queue.push_back(Entry{_nextSeq++, std::move(json), false});
    // collect runs, and reads the held cursor, before answerHeld clears the held poll.
    if (peer.held) answerHeld(peer, collect(peer, peer.held->since));
    return Enqueue::queued;
}

void RoomStore::answerHeld(Peer& peer, const std::optional<Reply>& reply) {
    if (!peer.held) return;
    // Taken out and cleared before the callback runs, so one held poll cannot be answered twice.
    Held held = std::move(*peer.held);
    peer.held.reset();
    _holdDeadlines.erase(held.deadline);
    peer.lastSeen = std::max(peer.lastSeen, _now);
    held.reply(reply ? *reply : collect(peer, held.since));
}

Reply RoomStore::leave(const std::string& peerId, const std::string& roomId, TimePoint now) {
    _now = now;
    if (isMember(peerId, roomId)) removePeer(peerId, "left");
    return okReply();
}

// `peerId` is still read after the record is erased, so it must not refer to a string inside that
// record.
void RoomStore::removePeer(const std::string& peerId, const char* why) {
    auto it = _peers.find(peerId);
    if (it == _peers.end()) return;
    Peer& peer = it->second;
    // Must come before the erase: the client gets its answer, and no deadline is left naming a
    // missing peer, which would make at() throw in expire.
    answerHeld(peer);
    const std::string roomId = peer.roomId;
    const std::string role = peer.role;
    _queuedBytesTotal -= peer.queuedBytes;
    _queuedMessagesTotal -= peer.queue.size();
    _peers.erase(it);
    logLine(LogLevel::debug, "peer " + maskPeer(peerId) + " " + why + ", room " + maskRoom(roomId));

    Room& room = _rooms[roomId];
    std::erase(room, peerId);
    if (room.empty()) {
        _rooms.erase(roomId);
        return;
    }
    for (const auto& memberId : room) {
        enqueue(_peers.at(memberId), notice("hangup", roomId, role, peerId, ""));
    }
}

void RoomStore::expire(TimePoint now) {
    _now = now;
    // Deadlines are sorted by time and answerHeld erases the first one, so the loop moves on and
    // stops at the first that is still ahead.
    while (!_holdDeadlines.empty() && _holdDeadlines.begin()->first <= now) {
        answerHeld(_peers.at(_holdDeadlines.begin()->second));
    }
    // Walking every peer is the costly part; a twentieth of the time-out (at most a second) late
    // is soon enough.
    const auto sweepInterval = std::clamp<std::chrono::steady_clock::duration>(
        _limits.peerTimeout / 20, std::chrono::milliseconds(10), std::chrono::seconds(1));
    if (now - _lastPeerSweep < sweepInterval) return;
    _lastPeerSweep = now;
    // Ids are copied first because removePeer erases from _peers, which this loop is walking.
    std::vector<std::string> gone;
    for (const auto& [id, peer] : _peers) {
        // A held poll is itself contact, although lastSeen still dates from its start.
        if (!peer.held && now - peer.lastSeen >= _limits.peerTimeout) gone.push_back(id);
    }
    // A crashed station never says goodbye; its room must not wait for it forever.
    for (const auto& id : gone) removePeer(id, "stopped polling");
}

void RoomStore::close() {
    // Set first, so that poll no longer holds anything.
    _closed = true;
    while (!_holdDeadlines.empty()) answerHeld(_peers.at(_holdDeadlines.begin()->second));
}

RoomStats RoomStore::stats() const {
    // Each held poll has exactly one deadline entry, so the size of that map is their number.
    return RoomStats{_rooms.size(), _peers.size(), _holdDeadlines.size(), _queuedMessagesTotal,
                     _queuedBytesTotal};
}

}  // namespace orvanta::server
