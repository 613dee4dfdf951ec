/*
 * Delivers motion alerts as HTTP POSTs from a background thread. The constructor parses the URL,
 * sets up TLS and starts the thread; notify() builds the whole request on the caller's thread and
 * spawns a coroutine on the worker, which resolves, connects, sends and reads the status. The
 * callers and the worker share only the atomic counters and settings that do not change after
 * construction. Each alert gets one attempt and ends up counted as delivered or failed, unless the
 * notifier is destroyed first.
 */
#include "webhook_notifier.h"

#include "relay_reply.h"
#include "server_log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <stdexcept>
#include <thread>

namespace orvanta::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::optional<WebhookTarget> parseWebhookUrl(std::string_view url) {
    WebhookTarget target;
    if (url.starts_with("https://")) {
        target.tls = true;
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const auto slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    target.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    // User information before an '@' is refused rather than sent or ignored.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    const auto colon = authority.rfind(':');
    // The last colon starts a port only if no ']' follows it. In "[::1]" it lies inside the
    // brackets, so the default port applies; in "[::1]:8080" it splits off 8080.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        target.port = std::string(authority.substr(colon + 1));
        authority = authority.substr(0, colon);
        if (target.port.empty() ||
            target.port.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
    } else {
        target.port = target.tls ? "443" : "80";
    }
    // The brackets belong to URL syntax only; the resolver takes the bare IPv6 address.
    if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']') {
        authority = authority.substr(1, authority.size() - 2);
    }
    // Catches ":8080", which is not empty until its port has been cut off.
    if (authority.empty()) return std::nullopt;
    target.host = std::string(authority);
    return target;
}

// The TLS context is declared first so that it outlives deliveries the I/O context still holds
// when it is destroyed.
struct WebhookNotifier::Worker {
    net::ssl::context tls{net::ssl::context::tls_client};
    net::io_context io{1};
    // Keeps io.run() from returning while there are no deliveries, which would end the thread
    // before the first alert.
    net::executor_work_guard<net::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

namespace {

http::request<http::string_body> webhookRequest(const WebhookTarget& target,
                                                const std::string& secret, std::string body) {
    http::request<http::string_body> request{http::verb::post, target.target, 11};
    request.set(http::field::host, target.host);
    request.set(http::field::user_agent, "orvanta-signal");
    request.set(http::field::content_type, "application/json");
    if (!secret.empty()) request.set(http::field::authorization, "Bearer " + secret);
    request.body() = std::move(body);
    request.prepare_payload();
    return request;
}

// Works for plain and TLS streams alike, since the timer sits in the lowest layer of both.
// `request` must stay alive until the coroutine ends; the delivery that awaits it owns it.
template <class Stream>
net::awaitable<unsigned> exchange(Stream& stream, http::request<http::string_body>& request,
                                  std::chrono::milliseconds timeout) {
    // One deadline covers writing the request and reading the whole response, replacing the one
    // set for connecting.
    beast::get_lowest_layer(stream).expires_after(timeout);
    co_await http::async_write(stream, request, net::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, net::use_awaitable);
    co_return response.result_int();
}

}  // namespace

WebhookNotifier::WebhookNotifier(std::string_view url, std::string secret,
                                 std::chrono::milliseconds timeout, std::size_t maxPending)
    : _secret(std::move(secret)), _timeout(timeout), _maxPending(maxPending) {
    // Parsed before the worker is created, so a bad URL throws with no thread to clean up.
    auto target = parseWebhookUrl(url);
    if (!target) throw std::invalid_argument("the webhook URL must be http(s)://host[:port]/path");
    _target = std::move(*target);
    _worker = std::make_unique<Worker>();
    // Certificates are checked against the system's default authorities. This has to be in place
    // before the thread starts using the context.
    _worker->tls.set_default_verify_paths();
    _worker->tls.set_verify_mode(net::ssl::verify_peer);
    _worker->thread = std::thread([worker = _worker.get()] { worker->io.run(); });
}

// Does not wait for deliveries: stopping the context abandons those under way, uncounted. The join
// comes before any member is destroyed, because running coroutines use them through `this`.
WebhookNotifier::~WebhookNotifier() {
    _worker->guard.reset();
    _worker->io.stop();
    _worker->thread.join();
}

// Returns without waiting for the network. All that the delivery needs is copied out of `alert`,
// which may be gone by the time it runs.
void WebhookNotifier::notify(const MotionAlert& alert) {
    // Pending covers deliveries from spawning to their last step. With the default of 64, an alert
    // arriving while 64 are unfinished is dropped and counted as failed.
    if (_pending.load() >= _maxPending) {
        ++_failed;
        logLineLimited(LogLevel::warning, "webhook",
                       "webhook " + _target.host + ": too many pending deliveries, alert for room " +
                           maskRoom(alert.roomId) + " dropped");
        return;
    }
    Json devices = Json::array();
    for (const auto& device : alert.devices) {
        devices.push_back(Json{{"token", device.token}, {"platform", device.platform}});
    }
    Json body{{"roomId", alert.roomId}, {"reason", alert.reason}};
    if (!alert.label.empty()) body["label"] = alert.label;
    body["devices"] = std::move(devices);
    const std::string room = maskRoom(alert.roomId);
    const std::size_t deviceCount = alert.devices.size();
    // Raised before the spawn, so the worker's decrement cannot come first.
    ++_pending;

    // Mutable because writing needs a non-const request.
    auto deliver = [this, request = webhookRequest(_target, _secret, dumpJson(body)), room,
                    deviceCount]() mutable -> net::awaitable<void> {
        std::string failure;
        // Stays 0 unless a response arrives, so an exception can never look like success.
        unsigned status = 0;
        // Every std::exception, time-outs included, ends up in `failure`. One that escaped would
        // skip the counters below and leave `_pending` raised for good.
        try {
            auto executor = co_await net::this_coro::executor;
            tcp::resolver resolver(executor);
            const auto endpoints =
                co_await resolver.async_resolve(_target.host, _target.port, net::use_awaitable);
            if (_target.tls) {
                beast::ssl_stream<beast::tcp_stream> stream(executor, _worker->tls);
                // Must precede the handshake: the name goes out in its first message, so a server
                // with several names can choose the right certificate.
                if (!SSL_set_tlsext_host_name(stream.native_handle(), _target.host.c_str())) {
                    throw std::runtime_error("cannot set the TLS server name");
                }
                // verify_peer alone accepts a valid certificate for any name; this ties it to the
                // configured host.
                stream.set_verify_callback(net::ssl::host_name_verification(_target.host));
                // Connecting and the handshake share this deadline. With the default of 5 s they
                // get 5 s together, and the exchange another 5 s.
                beast::get_lowest_layer(stream).expires_after(_timeout);
                co_await beast::get_lowest_layer(stream).async_connect(endpoints,
                                                                       net::use_awaitable);
                co_await stream.async_handshake(net::ssl::stream_base::client, net::use_awaitable);
                status = co_await exchange(stream, request, _timeout);
            } else {
                beast::tcp_stream stream(executor);
                stream.expires_after(_timeout);
                co_await stream.async_connect(endpoints, net::use_awaitable);
                status = co_await exchange(stream, request, _timeout);
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Only 2xx counts. Redirects are not followed, so a 302 is logged as "HTTP 302" and fails.
        if (failure.empty() && status >= 200 && status < 300) {
            ++_delivered;
            logLine(LogLevel::info, "webhook " + _target.host + ": alert for room " + room +
                                        " handed over for " + std::to_string(deviceCount) +
                                        " device(s)");
        } else {
            ++_failed;
            logLine(LogLevel::warning,
                    "webhook " + _target.host + ": alert for room " + room + " not delivered: " +
                        (failure.empty() ? "HTTP " + std::to_string(status) : failure));
        }
        --_pending;
    };
    // The callable is moved in so that its captures live as long as the coroutine, not just until
    // notify() returns.
    net::co_spawn(_worker->io, std::move(deliver), net::detached);
}

}  // namespace orvanta::server
