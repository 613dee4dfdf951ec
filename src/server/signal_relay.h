#pragma once

#include "relay_limits.h"
#include "relay_reply.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::server {

// Answers a held poll later, exactly once.
using HeldReply = std::function<void(Reply)>;

struct RoomStats {
    std::size_t rooms = 0;
    std::size_t peers = 0;
    std::size_t heldPolls = 0;  // held by this server instance
    std::size_t queuedMessages = 0;
    std::size_t queuedBytes = 0;
};

struct RelayStats {
    RoomStats rooms;
    std::size_t armedRooms = 0;
};

// What the HTTP side of the server asks of the state behind the signaling endpoint: one call per
// POST body. One implementation keeps rooms, queues, limits and armed rooms in this process (with
// armed rooms optionally in a SQLite file); another keeps them in Redis, shared by several server
// instances.
class SignalRelay {
public:
    virtual ~SignalRelay() = default;

    // `clientKey` names the client for the per-address limits (see addressKey). Returns the
    // reply, or nothing when the answer comes later (a held poll, or work done off the I/O
    // thread); `later` then receives it exactly once, from any thread.
    virtual std::optional<Reply> handle(std::string_view body, const std::string& clientKey,
                                        HeldReply later) = 0;
    // Ends hold times that are over and removes stations that stopped polling. Called on the I/O
    // thread several times a second; must not block.
    virtual void expire() = 0;
    // Answers every held poll at once; later polls are not held. For shutting down.
    virtual void close() = 0;
    // Safe from any thread but the I/O thread (it may wait for the shared store).
    virtual RelayStats stats() const = 0;
    virtual const RelayLimits& limits() const = 0;
};

}  // namespace orvanta::server
