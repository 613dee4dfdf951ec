/*
 * Runs the signaling server on one I/O thread and lets other threads start, stop and query it.
 * Each start() checks the options and builds a fresh Run, which owns the relay, endpoint,
 * listener, timer and thread; stop() takes that Run out and winds it down. The mutex in Impl
 * guards only the pointer to the Run, while work on the listener and timer after startup is posted
 * to the I/O thread. Options, notifier and last port stay in Impl and so survive a restart.
 */
#include "signal_server.h"

#include "json_fields.h"
#include "listener.h"
#include "log_notifier.h"
#include "redis_relay.h"
#include "relay.h"
#include "server_log.h"
#include "signal_endpoint.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvanta::server {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Null means plain HTTP. Giving just one of the two files is an error, so a half-configured server
// does not quietly start without encryption.
std::unique_ptr<net::ssl::context> makeTls(const ServerOptions& options) {
    if (options.certFile.empty() && options.keyFile.empty()) return nullptr;
    if (options.certFile.empty() || options.keyFile.empty()) {
        throw std::runtime_error("TLS needs both a certificate and a key file");
    }
    auto tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    // With these versions switched off, TLS 1.2 and newer remain.
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                     net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    boost::system::error_code ec;
    tls->use_certificate_chain_file(options.certFile, ec);
    if (ec) throw std::runtime_error("cannot load the TLS certificate: " + ec.message());
    // Loaded after the certificate, because OpenSSL then also rejects a key that does not belong
    // to it.
    tls->use_private_key_file(options.keyFile, net::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot load the TLS key: " + ec.message());
    return tls;
}

RelayLimits relayLimits(const ServerOptions& options) {
    RelayLimits limits = options.limits;
    limits.pollHold = options.pollHold;
    limits.peerTimeout = options.peerTimeout;
    return limits;
}

// The relay borrows `notifier` and `state`, so both must outlive it. `state` may be null, which
// means armed rooms are kept in memory only.
std::unique_ptr<SignalRelay> makeRelay(const ServerOptions& options, Notifier& notifier,
                                       ArmedStateFile* state) {
    if (options.redisUrl.empty()) {
        return std::make_unique<Relay>(
            relayLimits(options), [] { return std::chrono::steady_clock::now(); }, notifier, state,
            options.home);
    }
    auto address = parseRedisUrl(options.redisUrl);
    if (!address) throw std::runtime_error("the Redis URL must be redis://[[user]:password@]host[:port][/db] or unix:///path");
    return std::make_unique<RedisRelay>(relayLimits(options), std::move(*address), notifier, options.redisConnections);
}

}  // namespace

// Everything one start() creates; destroyed by stop(). Declaration order matters: the relay
// (which may still own held-poll callbacks keeping sessions alive) goes before the I/O context,
// and the registry and TLS context outlive the sessions the I/O context destroys.
struct Run {
    // Members are initialized in declaration order, not in the order of this list, so `state`
    // exists before the relay that borrows it and the relay before the endpoint. Anything thrown
    // here reaches the caller of start() before a thread exists.
    Run(const ServerOptions& options, Notifier& notifier)
        : tls(makeTls(options)),
          state(options.statePath.empty() || !options.redisUrl.empty()
                    ? nullptr
                    : ArmedStateFile::open(options.statePath)),
          relay(makeRelay(options, notifier, state.get())),
          endpoint(
              options.home ? std::nullopt : std::optional<AccessToken>(AccessToken(options.token)),
              *relay),
          context{endpoint, registry},
          tick(io) {
        context.maxBodyBytes = options.limits.maxBodyBytes;
        context.readTimeout = options.readTimeout;
        context.writeTimeout = options.writeTimeout;
        // Takes a numeric address only; a host name such as "localhost" throws.
        const auto address = net::ip::make_address(options.host);
        listener = std::make_shared<Listener>(io, tcp::endpoint(address, options.port), context,
                                              tls.get(), options.maxConnections,
                                              options.maxConnectionsPerAddress);
        // Hold times end within a tenth of the hold (10 to 250 ms late).
        tickInterval = std::clamp<std::chrono::milliseconds>(
            options.pollHold / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
    }

    // Arms one wait, whose handler arms the next, so calls to expire() never overlap. The pending
    // wait also keeps io.run() from returning for lack of work.
    void scheduleTick() {
        tick.expires_after(tickInterval);
        tick.async_wait([this](boost::system::error_code ec) {
            // Cancelling ends the chain here. A wait that had already expired arrives without an
            // error and arms another, which io.stop() then ends.
            if (ec) return;
            relay->expire();
            scheduleTick();
        });
    }

    // An exception from a handler leaves io.run() without stopping the context, so the loop can
    // simply call it again. A normal return means the context was stopped or has no work left.
    void runLoop() {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& error) {
                // One bad request must not take every room down.
                logLine(LogLevel::error, std::string("unexpected error: ") + error.what());
            }
        }
    }

    SessionRegistry registry;
    std::unique_ptr<net::ssl::context> tls;
    net::io_context io{1};
    std::unique_ptr<ArmedStateFile> state;
    std::unique_ptr<SignalRelay> relay;
    SignalEndpoint endpoint;
    SessionContext context;
    std::shared_ptr<Listener> listener;
    net::steady_timer tick;
    // Replaced in the constructor: a hold of 20000 ms gives 2000, cut to 250 ms; a hold of 50 ms
    // gives 5, raised to 10 ms.
    std::chrono::milliseconds tickInterval{100};
    std::thread thread;
};

struct SignalServer::Impl {
    ServerOptions options;
    std::shared_ptr<Notifier> notifier;
    mutable std::mutex mutex;  // guards `run` against stats() from other threads
    std::unique_ptr<Run> run;
    std::uint16_t lastPort = 0;  // a restart binds the port the first start chose
};

SignalServer::SignalServer(ServerOptions options) : _impl(std::make_unique<Impl>()) {
    // Read before `options` is moved from on the next line. Impl shares ownership, so the notifier
    // outlives each Run that refers to it.
    _impl->notifier = options.notifier ? options.notifier : std::make_shared<LogNotifier>();
    _impl->options = std::move(options);
}

SignalServer::~SignalServer() { stop(); }

// Holds the lock throughout, so stats() and port() wait until startup is over. The Run is stored
// only at the end; a failed check or bind leaves the server not running, and start() can be called
// again.
std::uint16_t SignalServer::start() {
    std::lock_guard lock(_impl->mutex);
    if (_impl->run) throw std::runtime_error("the signaling server is already running");
    if (const auto& home = _impl->options.home) {
        if (!isRoomId(home->roomId))
            throw std::runtime_error("a camera's room is named by its 6-digit PIN");
        if (!_impl->options.redisUrl.empty())
            throw std::runtime_error("a camera's own server keeps its room in memory");
    } else if (!AccessToken::isUsable(_impl->options.token)) {
        throw std::runtime_error("the signaling server needs an access token");
    }
    // Both ends are excluded: 1 ms and 24999 ms pass, 0 and 25000 do not.
    if (_impl->options.pollHold >= std::chrono::seconds(25) ||
        _impl->options.pollHold <= std::chrono::milliseconds(0)) {
        throw std::runtime_error("the poll hold must be above 0 and below 25 s");
    }
    // Works on a copy so that the configured port stays 0. If the first start was given port 50000
    // by the system, lastPort makes the next one ask for 50000 again.
    ServerOptions options = _impl->options;
    if (options.port == 0) options.port = _impl->lastPort;
    auto run = std::make_unique<Run>(options, *_impl->notifier);
    // The listener and the first tick are set up before the thread exists, so nothing runs beside
    // this setup.
    run->listener->start();
    run->scheduleTick();
    // Stays valid when the unique_ptr moves into Impl below, since the Run itself does not move.
    Run* raw = run.get();
    run->thread = std::thread([raw] { raw->runLoop(); });
    const auto port = run->listener->port();
    _impl->lastPort = port;
    logLine(LogLevel::info, "listening on " + _impl->options.host + ":" + std::to_string(port) +
                                (run->tls ? " (https)" : " (http)"));
    _impl->run = std::move(run);
    return port;
}

// Must not be called on the I/O thread, which would wait for its own connections and then join
// itself. Taking the Run out under the lock makes a second call return early, and lets stats() and
// running() answer while the shutdown waits.
void SignalServer::stop() {
    std::unique_ptr<Run> run;
    {
        std::lock_guard lock(_impl->mutex);
        run = std::move(_impl->run);
    }
    if (!run) return;
    Run* raw = run.get();
    run->context.stopping = true;
    // Posted because the listener, timer and sessions are in use on the I/O thread. The relay
    // answers held polls before the sessions are told to stop, so those answers can still go out.
    net::post(run->io, [raw] {
        raw->listener->close();
        raw->tick.cancel();
        raw->relay->close();  // held polls are answered now, empty
        raw->registry.stopAll();
    });
    if (!run->registry.waitUntilEmpty(_impl->options.shutdownGrace)) {
        logLine(LogLevel::warning, "closing " + std::to_string(run->registry.size()) +
                                       " connection(s) that did not finish in time");
    }
    // Ends io.run() even with connections left. The join must come before `run` is destroyed,
    // because the thread uses it and destroying a joinable std::thread terminates the program.
    run->io.stop();
    run->thread.join();
    logLine(LogLevel::info, "stopped");
}

bool SignalServer::running() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->run != nullptr;
}

std::uint16_t SignalServer::port() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->run ? _impl->run->listener->port() : 0;
}

ServerStats SignalServer::stats() const {
    // Keeps stop() from taking the Run away while its relay is asked. A relay that waits for a
    // shared store therefore delays start() and stop() too.
    std::lock_guard lock(_impl->mutex);
    if (!_impl->run) return {};
    return ServerStats{_impl->run->relay->stats(), _impl->run->registry.size()};
}

}  // namespace orvanta::server
