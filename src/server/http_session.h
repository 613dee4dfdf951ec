#pragma once

#include "session_registry.h"
#include "signal_endpoint.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::server {

// What every connection of one server run shares.
struct SessionContext {
    SignalEndpoint& endpoint;
    SessionRegistry& registry;
    // Set when the server begins to stop: responses from then on close their connection.
    std::atomic<bool> stopping{false};
    std::size_t maxBodyBytes = 64 * 1024;
    std::size_t maxHeaderBytes = 8 * 1024;
    // Reading one request, including the idle wait before it on a kept-alive connection.
    std::chrono::milliseconds readTimeout{30000};
    std::chrono::milliseconds writeTimeout{30000};
    std::chrono::milliseconds handshakeTimeout{10000};
    // After a response that closes the connection: how long the rest of the client's bytes are
    // read and dropped, so that it sees the response instead of a reset.
    std::chrono::milliseconds lingerTimeout{2000};
};

// Starts serving one accepted connection, in plain HTTP or, with `tls`, over TLS. The session
// lives on its own strand and keeps itself alive through its pending operations.
// `clientKey` names the client's address for the per-address limits.
void startSession(boost::asio::ip::tcp::socket socket, SessionContext& context,
                  boost::asio::ssl::context* tls, std::string clientKey);

}  // namespace orvanta::server
