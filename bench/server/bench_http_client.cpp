/*
 * Posts JSON over one loopback TCP stream and builds the request bodies and ids the benchmarks
 * send. A connection must be connected before its first post, and posts go one at a time, since
 * each awaits its own response on the shared stream. Network errors and time-outs leave the
 * coroutines as exceptions.
 */
#include "bench_http_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>

namespace orvanta::server::bench {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

BenchConnection::BenchConnection(net::any_io_executor executor, std::uint16_t port,
                                 std::string token)
    : _stream(std::move(executor)), _port(port), _target("/signal.php?token=" + token) {}

net::awaitable<void> BenchConnection::connect() {
    _stream.expires_after(std::chrono::seconds(10));
    co_await _stream.async_connect(
        net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), _port), net::use_awaitable);
}

net::awaitable<PostResult> BenchConnection::post(std::string body, std::chrono::seconds timeout) {
    // Version 11 means HTTP/1.1, where the connection stays open by default, so the next post can
    // reuse it.
    http::request<http::string_body> request{http::verb::post, _target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    // Replaces the 10-second deadline left by connect; set once, it spans both the write and the
    // read.
    _stream.expires_after(timeout);
    co_await http::async_write(_stream, request, net::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(_stream, buffer, response, net::use_awaitable);
    co_return PostResult{response.result_int(), std::move(response.body()), response.keep_alive()};
}

Json stationRequest(const char* action, const std::string& room, const std::string& role,
                    const std::string& peer) {
    return Json{{"action", action}, {"roomId", room}, {"fromRole", role}, {"fromPeerId", peer}};
}

std::string roomFor(std::size_t n) {
    char text[8];
    // Six digits and the terminator fit the buffer; ids wrap at a million, so 1000001 gives
    // 000001, as 1 does.
    std::snprintf(text, sizeof text, "%06zu", n % 1000000);
    return text;
}

std::string peerFor(char prefix, std::size_t n) {
    char text[16];
    // One prefix character and nine digits: 'v' with 2 gives v000000002.
    std::snprintf(text, sizeof text, "%c%09zu", prefix, n % 1000000000);
    return text;
}

}  // namespace orvanta::server::bench
