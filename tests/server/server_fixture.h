#pragma once

// The real server on a loopback port of its own, and a client for it.

#include "signal_server.h"
#include "test_http_client.h"

#include "test_stations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace orvanta::server::test {

// Waits until `condition` holds, checking it every millisecond, for at most `timeout` of real
// time. The time-out only guards against a hang; no test relies on its length.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ServerTest : public StationTest {
protected:
    static constexpr const char* kToken = "abc123def456ghi";

    ServerTest() {
        options.token = kToken;
        options.pollHold = std::chrono::seconds(10);
        options.limits.joinInterval = std::chrono::milliseconds(0);
    }
    void TearDown() override {
        if (server) server->stop();
    }

    SignalClient& start() {
        server = std::make_unique<SignalServer>(options);
        port = server->start();
        client = std::make_unique<SignalClient>(port, kToken);
        return *client;
    }
    std::size_t heldPolls() const { return server->stats().relay.rooms.heldPolls; }
    // Polls once without waiting and returns the messages, acknowledging them.
    Json drain(const std::string& room, const std::string& role, const std::string& peer) {
        Json first = client->poll(room, role, peer, 0).json();
        client->poll(room, role, peer, first.value("since", 0ull));
        return first["messages"];
    }

    ServerOptions options;
    std::unique_ptr<SignalServer> server;
    std::uint16_t port = 0;
    std::unique_ptr<SignalClient> client;
};

}  // namespace orvanta::server::test
