#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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
};

// The signaling server, runnable in-process (tests, the embedded local server) and as the
// orvanta-signal program. Its I/O runs on a thread of its own.
class SignalServer {
public:
    explicit SignalServer(ServerOptions options);
    ~SignalServer();  // stops

    // Binds and starts serving; returns the bound port. Throws std::runtime_error on failure.
    std::uint16_t start();
    // Ends held polls, closes every connection and joins the I/O thread. Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace orvanta::server
