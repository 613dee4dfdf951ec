#pragma once

#include "http_session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace orvanta::server {

// Accepts connections and starts a session on a strand of its own for each, up to a connection
// limit in all and one per client address; connections beyond them are closed at once.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Binds (re-using an address still in TIME_WAIT from an earlier run) and listens. Throws
    // std::runtime_error when it cannot.
    Listener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
             SessionContext& context, boost::asio::ssl::context* tls,
             std::size_t maxConnections, std::size_t maxConnectionsPerAddress);

    void start();
    // Stops accepting; call on the I/O thread.
    void close();
    std::uint16_t port() const { return _port; }

private:
    void accept();
    void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    void refuse(boost::asio::ip::tcp::socket& socket, const std::string& why);

    boost::asio::io_context& _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    boost::asio::steady_timer _backoff;
    SessionContext& _context;
    boost::asio::ssl::context* _tls;
    std::size_t _maxConnections;
    std::size_t _maxConnectionsPerAddress;
    std::uint16_t _port = 0;
};

}  // namespace orvanta::server
