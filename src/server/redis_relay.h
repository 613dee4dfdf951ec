#pragma once

#include "notifier.h"
#include "redis_connection.h"
#include "relay_limits.h"
#include "signal_relay.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace orvanta::server {

// The relay of a server that shares its state with other instances through one Redis: rooms,
// queues, peer time-outs, the per-address limits and armed rooms with their push devices all
// live there, so stations polling different instances meet as on one server, and an instance
// that dies takes nothing with it but the polls it was holding.
//
// Redis calls block, so none runs on the server's I/O thread: handle() checks the request there
// (bad requests are answered at once) and hands the rest to a small pool of worker threads, each
// with a connection of its own, which answer through `later`. Held polls hold no connection:
// one subscriber connection per instance listens on the channel where every queued message names
// its recipient, and wakes the poll held for it.
class RedisRelay final : public SignalRelay {
public:
    // Connects once to check that Redis is there and usable. Throws RedisError when it is not.
    RedisRelay(RelayLimits limits, RedisAddress address, Notifier& notifier, std::size_t connections = 4,
               std::chrono::milliseconds commandTimeout = std::chrono::seconds(5));
    ~RedisRelay() override;

    std::optional<Reply> handle(std::string_view body, const std::string& clientKey,
                                HeldReply later) override;
    void expire() override;
    void close() override;
    RelayStats stats() const override;
    const RelayLimits& limits() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace orvanta::server
