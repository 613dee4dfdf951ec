// One connection: read a request (with a time-out and size limits), hand it to the endpoint,
// write the response now or when the relay releases a held poll, and go on reading while the
// connection is kept alive. Plain and TLS connections share the flow; they differ only in how
// the stream starts and ends.
#include "http_session.h"

#include "server_log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/ssl.hpp>

namespace orvanta::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

bool isProtocolError(const beast::error_code& ec) {
    return ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// What a refused client may still send: a few MiB-sized uploads, read and dropped quickly on any link
// this server is meant for; the linger time bounds the rest.
constexpr std::size_t kMaxLingerBytes = 16 * 1024 * 1024;

template <class Derived>
class HttpSession : public SessionBase, public std::enable_shared_from_this<Derived> {
public:
    HttpSession(SessionContext& context, std::string clientKey)
        : _context(context), _registry(context.registry), _clientKey(std::move(clientKey)) {}
    // The registry outlives every session; the rest of the context may already be gone when
    // the I/O context destroys a session it still held.
    ~HttpSession() override { _registry.remove(this); }

    void stopSoon() override {
        net::post(derived().lowest().get_executor(), [self = this->shared_from_this()] {
            self->_stopping = true;
            if (self->_state == State::reading) self->derived().lowest().cancel();
        });
    }

protected:
    void registerSelf() {
        _registry.add(this, std::weak_ptr<SessionBase>(this->shared_from_this()), _clientKey);
    }

    void readRequest() {
        if (_stopping) return derived().finish();
        _state = State::reading;
        _parser.emplace();
        _parser->header_limit(static_cast<std::uint32_t>(_context.maxHeaderBytes));
        _parser->body_limit(_context.maxBodyBytes);
        derived().lowest().expires_after(_context.readTimeout);
        http::async_read(derived().stream(), _buffer, *_parser,
                         beast::bind_front_handler(&HttpSession::onRead,
                                                   this->shared_from_this()));
    }

    // After refusing a request that was not read to its end, the rest of the client's bytes are
    // read and dropped until it closes (for at most the linger time and kMaxLingerBytes), so that
    // a client that sends its whole body before it reads (Python's urllib, most libraries) reads
    // the refusal instead of a broken pipe. Otherwise the socket closes at once.
    void linger() {
        if (!_unreadInput) {
            beast::error_code ignored;
            derived().lowest().socket().close(ignored);
            return;
        }
        _state = State::closing;
        derived().lowest().expires_after(_context.lingerTimeout);
        derived().lowest().async_read_some(
            _buffer.prepare(4096),
            [self = this->shared_from_this()](beast::error_code ec, std::size_t bytes) {
                self->_lingered += bytes;
                if (ec || self->_lingered > kMaxLingerBytes) {
                    beast::error_code ignored;
                    self->derived().lowest().socket().close(ignored);
                    return;
                }
                self->linger();
            });
    }

    SessionContext& _context;

private:
    enum class State { reading, waiting, writing, closing };

    Derived& derived() { return static_cast<Derived&>(*this); }

    void onRead(beast::error_code ec, std::size_t) {
        if (ec == http::error::body_limit) {
            _unreadInput = true;
            return write(_context.endpoint.refuseOversize(_parser->get().base()));
        }
        if (isProtocolError(ec)) {
            _unreadInput = true;
            return write(SignalEndpoint::refuseMalformed());
        }
        if (ec) return derived().finish();

        _state = State::waiting;
        auto later = [self = this->shared_from_this()](SignalEndpoint::Response response) {
            // The relay answers from another connection's call; continue on this strand.
            net::post(self->derived().lowest().get_executor(),
                      [self, response = std::move(response)]() mutable {
                          self->write(std::move(response));
                      });
        };
        auto response = _context.endpoint.handle(_parser->get(), _clientKey, std::move(later));
        if (response) write(std::move(*response));
    }

    void write(SignalEndpoint::Response response) {
        _state = State::writing;
        if (_stopping || _context.stopping.load()) response.keep_alive(false);
        _response = std::move(response);
        derived().lowest().expires_after(_context.writeTimeout);
        http::async_write(derived().stream(), *_response,
                          beast::bind_front_handler(&HttpSession::onWrite,
                                                    this->shared_from_this()));
    }

    void onWrite(beast::error_code ec, std::size_t) {
        const bool keepAlive = _response->keep_alive();
        _response.reset();
        if (ec) {
            beast::error_code ignored;
            derived().lowest().socket().close(ignored);
            return;
        }
        if (!keepAlive || _stopping) return derived().finish();
        readRequest();
    }

    SessionRegistry& _registry;
    std::string _clientKey;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
    std::optional<SignalEndpoint::Response> _response;
    State _state = State::reading;
    bool _stopping = false;
    bool _unreadInput = false;
    std::size_t _lingered = 0;
};

class PlainSession final : public HttpSession<PlainSession> {
public:
    PlainSession(tcp::socket&& socket, SessionContext& context, std::string clientKey)
        : HttpSession(context, std::move(clientKey)), _stream(std::move(socket)) {}

    void run() {
        registerSelf();
        net::dispatch(_stream.get_executor(),
                      beast::bind_front_handler(&PlainSession::readRequest, shared_from_this()));
    }
    beast::tcp_stream& stream() { return _stream; }
    beast::tcp_stream& lowest() { return _stream; }

    void finish() {
        beast::error_code ignored;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        linger();
    }

private:
    beast::tcp_stream _stream;
};

class TlsSession final : public HttpSession<TlsSession> {
public:
    TlsSession(tcp::socket&& socket, net::ssl::context& tls, SessionContext& context,
               std::string clientKey)
        : HttpSession(context, std::move(clientKey)), _stream(std::move(socket), tls) {}

    void run() {
        registerSelf();
        net::dispatch(_stream.get_executor(), [self = shared_from_this()] {
            self->lowest().expires_after(self->_context.handshakeTimeout);
            self->_stream.async_handshake(net::ssl::stream_base::server,
                                          [self](beast::error_code ec) {
                                              if (!ec) self->readRequest();
                                          });
        });
    }
    beast::ssl_stream<beast::tcp_stream>& stream() { return _stream; }
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(_stream); }

    void finish() {
        lowest().expires_after(_context.lingerTimeout);
        _stream.async_shutdown([self = shared_from_this()](beast::error_code) {
            beast::error_code ignored;
            self->lowest().socket().close(ignored);
        });
    }

private:
    beast::ssl_stream<beast::tcp_stream> _stream;
};

}  // namespace

void startSession(tcp::socket socket, SessionContext& context, net::ssl::context* tls,
                  std::string clientKey) {
    if (tls) {
        std::make_shared<TlsSession>(std::move(socket), *tls, context, std::move(clientKey))->run();
    } else {
        std::make_shared<PlainSession>(std::move(socket), context, std::move(clientKey))->run();
    }
}

}  // namespace orvanta::server
