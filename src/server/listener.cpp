/*
 * Opens a listening socket and then runs an accept loop on asynchronous callbacks. accept waits
 * for one connection, and onAccept admits or refuses it and calls accept again, so one accept is
 * pending at a time. The callbacks hold a shared pointer to the listener, which keeps it alive
 * while they are pending. Closing the acceptor ends the loop.
 */
#include "listener.h"

#include "client_address.h"
#include "server_log.h"

#include <boost/asio/strand.hpp>

#include <stdexcept>

namespace orvanta::server {

namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener(net::io_context& io, const tcp::endpoint& endpoint, SessionContext& context,
                   net::ssl::context* tls, std::size_t maxConnections,
                   std::size_t maxConnectionsPerAddress)
    : _io(io),
      _acceptor(io),
      _backoff(io),
      _context(context),
      _tls(tls),
      _maxConnections(maxConnections),
      _maxConnectionsPerAddress(maxConnectionsPerAddress) {
    // Each step runs only if the one before it succeeded, so `ec` still holds the first failure
    // when it is reported.
    boost::system::error_code ec;
    _acceptor.open(endpoint.protocol(), ec);
    if (!ec) _acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) _acceptor.bind(endpoint, ec);
    if (!ec) _acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error("cannot listen on " + endpoint.address().to_string() + ":" +
                                 std::to_string(endpoint.port()) + ": " + ec.message());
    }
    // Asked of the socket rather than taken from `endpoint`: with port 0 the system picks the
    // number.
    _port = _acceptor.local_endpoint().port();
}

// Kept out of the constructor because shared_from_this works only once a shared pointer owns the
// object.
void Listener::start() { accept(); }

void Listener::close() {
    boost::system::error_code ignored;
    _acceptor.close(ignored);
    // The loop may be in its pause instead of in an accept, so the timer has to be cancelled too.
    _backoff.cancel();
}

void Listener::accept() {
    _acceptor.async_accept(net::make_strand(_io),
                           [self = shared_from_this()](boost::system::error_code ec,
                                                       tcp::socket socket) {
                               self->onAccept(ec, std::move(socket));
                           });
}

void Listener::onAccept(boost::system::error_code ec, tcp::socket socket) {
    // After close the pending accept still completes, with an error; returning here keeps it from
    // starting the pause and another accept.
    if (!_acceptor.is_open()) return;
    if (ec) {
        // Out of descriptors or memory: retrying at once would spin; give closing
        // connections a moment.
        logLineLimited(LogLevel::warning, "accept", "accept failed: " + ec.message());
        _backoff.expires_after(std::chrono::milliseconds(100));
        _backoff.async_wait([self = shared_from_this()](boost::system::error_code waitError) {
            if (!waitError) self->accept();
        });
        return;
    }
    boost::system::error_code endpointError;
    const auto remote = socket.remote_endpoint(endpointError);
    // The address cannot be read if the client has already gone. Such connections share one key
    // and so one per-address limit.
    std::string clientKey = endpointError ? "unknown" : addressKey(remote.address());
    if (_context.registry.size() >= _maxConnections) {
        refuse(socket, "connection limit reached (" + std::to_string(_maxConnections) + ")");
    } else if (_context.registry.countFor(clientKey) >= _maxConnectionsPerAddress) {
        refuse(socket, "connection limit per address reached by " + clientKey);
    } else {
        startSession(std::move(socket), _context, _tls, std::move(clientKey));
    }
    // Runs after a refusal as well, or the first refused client would end the loop.
    accept();
}

void Listener::refuse(tcp::socket& socket, const std::string& why) {
    logLineLimited(LogLevel::warning, "connections", why);
    boost::system::error_code ignored;
    socket.close(ignored);
}

}  // namespace orvanta::server
