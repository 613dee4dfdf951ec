/*
 * Makes blocking calls out of Asio's asynchronous operations, because the expiry of a Beast
 * tcp_stream acts only on asynchronous ones. Most steps go through runOperation, which turns an
 * error into an exception, and both plain and TLS requests share exchange. HttpConnection keeps
 * one stream for several requests, while SignalClient builds JSON bodies and sends each over a
 * fresh connection. An expiry has to be set before an operation starts, and one expiry may cover
 * several steps.
 */
#include "test_http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <stdexcept>

namespace orvanta::server::test {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Runs the I/O context until the operation started by `start` completes; the stream's expiry
// bounds the wait.
template <class Start>
void runOperation(net::io_context& io, Start start) {
    // The starting value is itself an error, so an operation whose handler never ran cannot pass
    // for a success.
    beast::error_code result = net::error::would_block;
    start([&](beast::error_code ec, auto&&...) { result = ec; });
    // run() leaves the context stopped once its work is done. Without restart(), the next
    // operation on the same context would return at once, unfinished.
    io.restart();
    io.run();
    if (result) throw beast::system_error(result);
}

template <class Stream>
HttpResult exchange(net::io_context& io, Stream& stream, http::verb method,
                    const std::string& target, const std::string& body) {
    auto request = makeRequest(method, target, body);
    // One limit of 10 s covers writing the request and reading the whole answer. The lowest layer
    // is the tcp_stream for both plain and TLS streams.
    beast::get_lowest_layer(stream).expires_after(kIoTimeout);
    runOperation(io, [&](auto handler) { http::async_write(stream, request, handler); });
    // The buffer lives for one exchange only, so requests on a connection must take turns: bytes
    // read beyond this answer are not carried over.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit for responses to 16 * 1024 * 1024 = 16777216 bytes; a longer
    // body ends in an exception.
    parser.body_limit(16 * 1024 * 1024);
    runOperation(io, [&](auto handler) { http::async_read(stream, buffer, parser, handler); });
    auto& response = parser.get();
    HttpResult result;
    result.status = response.result_int();
    result.body = response.body();
    result.keepAlive = response.keep_alive();
    // A header that is absent yields an empty string.
    result.contentType = std::string(response[http::field::content_type]);
    result.retryAfter = std::string(response[http::field::retry_after]);
    return result;
}

}  // namespace

http::request<http::string_body> makeRequest(http::verb method, const std::string& target,
                                             const std::string& body) {
    // 11 stands for HTTP/1.1, where connections stay open unless a side says otherwise.
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::accept, "application/json");
    if (method == http::verb::post) request.set(http::field::content_type, "application/json");
    request.body() = body;
    // Derives Content-Length from the body, so it must follow the body assignment.
    request.prepare_payload();
    return request;
}

Json HttpResult::json() const {
    // The last argument turns off parse exceptions, so a test that gets a non-JSON body fails on
    // its comparison.
    auto parsed = Json::parse(body, nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
}

// `_io` is declared before `_stream` and so exists when the stream is built on it. The constructor
// throws when nothing listens on the port.
HttpConnection::HttpConnection(std::uint16_t port) : _stream(_io) {
    _stream.expires_after(kIoTimeout);
    runOperation(_io, [&](auto handler) {
        _stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), handler);
    });
}

HttpResult HttpConnection::request(http::verb method, const std::string& target,
                                   const std::string& body) {
    return exchange(_io, _stream, method, target, body);
}

// Tries to read one byte. End of stream or a reset gives true; a byte that arrives, a time-out or
// another error gives false. Such a byte is consumed and a time-out closes the stream, so the
// connection should not be used for requests afterwards.
bool HttpConnection::closedByServer(std::chrono::milliseconds timeout) {
    char byte;
    _stream.expires_after(timeout);
    try {
        runOperation(_io, [&](auto handler) {
            _stream.async_read_some(net::buffer(&byte, 1), handler);
        });
    } catch (const beast::system_error& error) {
        return error.code() == net::error::eof || error.code() == net::error::connection_reset;
    }
    return false;
}

std::string HttpConnection::rawExchange(const std::string& bytes) {
    _stream.expires_after(kIoTimeout);
    runOperation(_io, [&](auto handler) { net::async_write(_stream, net::buffer(bytes), handler); });
    std::string answer;
    for (;;) {
        char chunk[4096];
        std::size_t got = 0;
        // Runs the read by hand because runOperation would throw at end of stream, which is the
        // normal finish here, and would drop the byte count.
        beast::error_code result = net::error::would_block;
        _stream.async_read_some(net::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
            result = ec;
            got = n;
        });
        _io.restart();
        _io.run();
        answer.append(chunk, got);
        // Any error ends the loop, a time-out included, and the bytes collected so far are
        // returned. The single expiry set at the top bounds the whole exchange.
        if (result) break;
    }
    return answer;
}

HttpResult httpRequest(std::uint16_t port, http::verb method, const std::string& target,
                       const std::string& body) {
    HttpConnection connection(port);
    return connection.request(method, target, body);
}

HttpResult httpsRequest(std::uint16_t port, const std::string& certificatePem,
                        const std::string& target) {
    net::io_context io;
    net::ssl::context tls(net::ssl::context::tls_client);
    // With peer verification on, the handshake fails unless the server's certificate leads back to
    // this one.
    tls.add_certificate_authority(net::buffer(certificatePem));
    tls.set_verify_mode(net::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    auto& lowest = beast::get_lowest_layer(stream);
    lowest.expires_after(kIoTimeout);
    // TCP connects on the lowest layer first, then TLS runs over it. Both steps share one expiry;
    // exchange sets a new one for the request.
    runOperation(io, [&](auto handler) {
        lowest.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), handler);
    });
    runOperation(io, [&](auto handler) {
        stream.async_handshake(net::ssl::stream_base::client, handler);
    });
    return exchange(io, stream, http::verb::get, target, {});
}

SignalClient::SignalClient(std::uint16_t port, std::string token)
    : _port(port), _token(std::move(token)) {}

// The token goes into the query without escaping, so it must consist of characters that are valid
// there.
std::string SignalClient::target() const { return "/signal.php?token=" + _token; }

HttpResult SignalClient::post(const Json& body) const { return postRaw(body.dump()); }

// Takes the body as text, so a test can also send something that is not valid JSON.
HttpResult SignalClient::postRaw(const std::string& body) const {
    return httpRequest(_port, http::verb::post, target(), body);
}

HttpResult SignalClient::get() const { return httpRequest(_port, http::verb::get, target()); }

HttpResult SignalClient::join(const std::string& roomId, const std::string& role,
                              const std::string& peerId) const {
    return post(Json{{"action", "join"}, {"roomId", roomId}, {"fromRole", role},
                     {"fromPeerId", peerId}});
}

HttpResult SignalClient::poll(const std::string& roomId, const std::string& role,
                              const std::string& peerId, std::uint64_t since, bool wait) const {
    // `wait` travels as the number 1 or 0, not as a JSON boolean. A held poll must be answered
    // within kIoTimeout, or the call throws.
    return post(Json{{"action", "poll"}, {"roomId", roomId}, {"fromRole", role},
                     {"fromPeerId", peerId}, {"since", since}, {"wait", wait ? 1 : 0}});
}

HttpResult SignalClient::send(const std::string& roomId, const std::string& role,
                              const std::string& peerId, const Json& message,
                              const std::optional<std::string>& toPeerId) const {
    Json body{{"action", "send"}, {"roomId", roomId}, {"fromRole", role}, {"fromPeerId", peerId}};
    // Without a receiver the key is left out entirely rather than sent as null.
    if (toPeerId) body["toPeerId"] = *toPeerId;
    body["message"] = message;
    return post(body);
}

HttpResult SignalClient::hangup(const std::string& roomId, const std::string& role,
                                const std::string& peerId) const {
    return post(Json{{"action", "hangup"}, {"roomId", roomId}, {"fromRole", role},
                     {"fromPeerId", peerId}});
}

}  // namespace orvanta::server::test
