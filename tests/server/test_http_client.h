#pragma once

// A small blocking HTTP client over Beast for talking to the real server on loopback. Every
// operation has a time-out, so a server that never answers fails the test instead of hanging it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvanta::server::test {

using Json = nlohmann::ordered_json;
namespace http = boost::beast::http;

struct HttpResult {
    unsigned status = 0;
    std::string body;
    bool keepAlive = false;
    std::string contentType;
    std::string retryAfter;
    // The body as JSON; a JSON null when it does not parse.
    Json json() const;
};

inline constexpr std::chrono::seconds kIoTimeout{10};

// One kept-alive connection to 127.0.0.1:port.
class HttpConnection {
public:
    explicit HttpConnection(std::uint16_t port);
    HttpResult request(http::verb method, const std::string& target,
                       const std::string& body = {});
    // True when the server closed the connection (a read gets end of stream) within the time-out.
    bool closedByServer(std::chrono::milliseconds timeout = kIoTimeout);
    // Sends raw bytes and returns everything the server answers until it closes.
    std::string rawExchange(const std::string& bytes);

private:
    boost::asio::io_context _io;
    boost::beast::tcp_stream _stream;
};

// The request this client sends: the headers a station's HTTP library sets, a length, the body.
http::request<http::string_body> makeRequest(http::verb method, const std::string& target,
                                             const std::string& body = {});

// One request on a fresh connection.
HttpResult httpRequest(std::uint16_t port, http::verb method, const std::string& target,
                       const std::string& body = {});
// One request over TLS, trusting the given PEM certificate.
HttpResult httpsRequest(std::uint16_t port, const std::string& certificatePem,
                        const std::string& target);

// Talks to one signaling endpoint with one access token.
class SignalClient {
public:
    SignalClient(std::uint16_t port, std::string token);
    std::string target() const;
    HttpResult post(const Json& body) const;
    HttpResult postRaw(const std::string& body) const;
    HttpResult get() const;
    // The usual station requests.
    HttpResult join(const std::string& roomId, const std::string& role,
                    const std::string& peerId) const;
    HttpResult poll(const std::string& roomId, const std::string& role, const std::string& peerId,
                    std::uint64_t since, bool wait = false) const;
    HttpResult send(const std::string& roomId, const std::string& role, const std::string& peerId,
                    const Json& message, const std::optional<std::string>& toPeerId = {}) const;
    HttpResult hangup(const std::string& roomId, const std::string& role,
                      const std::string& peerId) const;

private:
    std::uint16_t _port;
    std::string _token;
};

}  // namespace orvanta::server::test
