#pragma once

#include "notifier.h"
#include "relay.h"
#include "relay_limits.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::server {

// Settings of one signaling server instance.
struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    std::string token;       // access token every request must carry; never logged
    // How long a poll is held open waiting for messages (must stay below the clients' 25 s).
    std::chrono::milliseconds pollHold{20000};
    // A station that has not polled for this long is treated as gone: the others get a hangup.
    std::chrono::milliseconds peerTimeout{45000};

    // Every other bound; its pollHold and peerTimeout are replaced by the two fields above.
    RelayLimits limits;
    // TLS when both are set: PEM certificate chain and private key files.
    std::string certFile;
    std::string keyFile;
    std::size_t maxConnections = 10000;
    // A household's stations share one address and hold two connections each at most.
    std::size_t maxConnectionsPerAddress = 256;
    std::chrono::milliseconds readTimeout{30000};
    std::chrono::milliseconds writeTimeout{30000};
    // How long stop() waits for connections to finish their last response.
    std::chrono::milliseconds shutdownGrace{3000};
    // The SQLite file that keeps armed rooms and push devices across restarts; empty: memory only.
    // Not used with a Redis URL.
    std::string statePath;
    // Set: rooms, queues, peer time-outs, the per-address limits and armed state live in this
    // Redis (redis://[[user]:password@]host[:port][/db] or unix:///path), shared with every
    // instance given the same URL. Empty: everything in this process.
    std::string redisUrl;
    // Connections (and worker threads) per instance for Redis commands; held polls need none.
    std::size_t redisConnections = 4;
    // Where motion alerts of armed rooms go; a log line each when not set.
    std::shared_ptr<Notifier> notifier;
    // Set: the server a camera runs for itself at home (see HomeRoom). It needs no token, serves
    // that one room with the per-address join limits above, and keeps everything in memory (no
    // Redis).
    std::optional<HomeRoom> home;
};

struct ServerStats {
    RelayStats relay;
    std::size_t connections = 0;
};

// The signaling server, runnable in-process (tests, the embedded local server) and as the
// orvanta-signal program. Its I/O runs on a thread of its own.
//
// start() after stop() is a fresh server, as after a process restart: rooms, queues and armed
// state are gone (armed state stays in a state file; with Redis, everything stays there). It binds the same port again, also when the first start chose a free one
// (port 0); the port is free at once since stop() closes the listening socket and it is bound
// with SO_REUSEADDR.
class SignalServer {
public:
    explicit SignalServer(ServerOptions options);
    ~SignalServer();  // stops

    // Binds and starts serving; returns the bound port. Throws std::runtime_error on failure
    // (no token, TLS files unreadable, address in use, Redis unreachable, already running, a
    // home room that is no PIN or with Redis).
    std::uint16_t start();
    // Answers held polls (empty, with "Connection: close"), closes every connection and joins the
    // I/O thread. Idempotent.
    void stop();

    bool running() const;
    std::uint16_t port() const;
    // Safe from any thread; zeros when not running.
    ServerStats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace orvanta::server
