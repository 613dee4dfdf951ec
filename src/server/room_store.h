#pragma once

#include "relay_limits.h"
#include "relay_reply.h"
#include "signal_relay.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanta::server {

// Rooms keyed by PIN, the stations (peers) in them, and one message queue per peer read through
// a cursor. Every message gets a sequence number from one counter; a poll's `since` acknowledges
// the messages up to it that the peer has been given, and the reply's `since` is the number of
// the last message in it. A peer belongs to exactly one room at a time.
//
// No sockets and no clock of its own: the caller passes the time, so time-outs are tested with a
// manual time source. Not thread-safe; the relay serialises access. Held polls are answered by
// calling their HeldReply from inside a store call; a HeldReply must not call back into the store.
class RoomStore {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit RoomStore(const RelayLimits& limits);
    ~RoomStore();
    RoomStore(const RoomStore&) = delete;
    RoomStore& operator=(const RoomStore&) = delete;

    bool isMember(const std::string& peerId, const std::string& roomId) const;
    // Whether a station of `role` other than `peerId` is in the room.
    bool hasOther(const std::string& roomId, const std::string& role, const std::string& peerId) const;
    // How many stations of `role` are in the room.
    std::size_t count(const std::string& roomId, const std::string& role) const;

    // Puts the peer into the room (again). A join pairs the joiner with each station of the
    // other role in the room: the camera gets `ready` naming the viewer, the viewer gets `ready`
    // naming the camera. A camera that re-joins a room it is already in pairs with nobody new.
    // A peer that was in another room leaves it first (the others there get `hangup`).
    Reply join(const std::string& peerId, const std::string& role, const std::string& roomId,
               TimePoint now);

    // Queues an already-encoded message from a member to one member (`toPeerId`) or to every
    // other member of the room.
    Reply send(const std::string& fromPeerId, const std::string& roomId,
               const std::optional<std::string>& toPeerId, const std::string& encodedMessage,
               TimePoint now);

    // The peer's messages after `since`; with `wait` and nothing to give, the poll is held until
    // a message arrives, the hold time ends or the store closes, and nothing is returned now.
    std::optional<Reply> poll(const std::string& peerId, const std::string& roomId,
                              std::uint64_t since, bool wait, TimePoint now, HeldReply later);

    // The peer leaves; the others in the room get `hangup`. Leaving twice is not an error.
    Reply leave(const std::string& peerId, const std::string& roomId, TimePoint now);

    // Answers held polls whose hold time is over, and removes peers that stopped polling.
    void expire(TimePoint now);
    // Answers every held poll; later polls are answered at once. For shutting down.
    void close();

    const std::string* roleOf(const std::string& peerId) const;
    RoomStats stats() const;

private:
    struct Entry {
        std::uint64_t seq = 0;
        std::string json;
        bool delivered = false;
    };
    struct Held {
        HeldReply reply;
        std::uint64_t since = 0;
        std::multimap<TimePoint, std::string>::iterator deadline;
    };
    struct Peer {
        std::string id;
        std::string role;
        std::string roomId;
        std::deque<Entry> queue;
        std::size_t queuedBytes = 0;
        TimePoint lastSeen;
        std::optional<Held> held;
    };
    using Room = std::vector<std::string>;  // member peer ids in join order

    enum class Enqueue { queued, peerFull, storeFull };
    Enqueue enqueue(Peer& peer, std::string json);
    Reply collect(Peer& peer, std::uint64_t since, std::size_t* given = nullptr);
    void answerHeld(Peer& peer, const std::optional<Reply>& reply = std::nullopt);
    void removePeer(const std::string& peerId, const char* why);
    void pairWith(Peer& joiner);

    const RelayLimits& _limits;
    std::unordered_map<std::string, Peer> _peers;
    std::unordered_map<std::string, Room> _rooms;
    std::multimap<TimePoint, std::string> _holdDeadlines;  // held polls by end of hold
    std::uint64_t _nextSeq = 1;
    std::size_t _queuedBytesTotal = 0;
    std::size_t _queuedMessagesTotal = 0;
    bool _closed = false;
    TimePoint _now{};  // the time of the call under way; an answered poll counts as contact
    TimePoint _lastPeerSweep{};
};

}  // namespace orvanta::server
