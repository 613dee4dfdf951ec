#pragma once

// The client side of the server benchmarks: a kept-alive loopback connection that posts JSON to
// the signaling endpoint, awaitable on an Asio executor.

#include <utility>  // before awaitable.hpp, which uses std::exchange without it in Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace orvanta::server::bench {

using Json = nlohmann::ordered_json;

struct PostResult {
    unsigned status = 0;
    std::string body;
    bool keepAlive = true;
};

class BenchConnection {
public:
    BenchConnection(boost::asio::any_io_executor executor, std::uint16_t port, std::string token);
    boost::asio::awaitable<void> connect();
    // Posts the body; the time-out covers writing and reading (a held poll included).
    boost::asio::awaitable<PostResult> post(std::string body,
                                            std::chrono::seconds timeout = std::chrono::seconds(30));

private:
    boost::beast::tcp_stream _stream;
    std::uint16_t _port;
    std::string _target;
};

// A station's request body.
Json stationRequest(const char* action, const std::string& room, const std::string& role,
                    const std::string& peer);
// A room id and a peer id for the n-th one of a run.
std::string roomFor(std::size_t n);
std::string peerFor(char prefix, std::size_t n);

}  // namespace orvanta::server::bench
