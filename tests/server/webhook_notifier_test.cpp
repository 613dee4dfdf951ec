// The webhook notifier against a real receiver on loopback.
#include "webhook_notifier.h"

#include "server_fixture.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>

namespace orvanta::server::test {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Accepts one connection, reads one request and answers it with `status`.
class OneShotReceiver {
public:
    // Port 0 makes the system pick a free port. The acceptor already listens when the constructor
    // returns, so a client that connects before the thread reaches async_accept waits in the
    // backlog.
    explicit OneShotReceiver(http::status status) : _acceptor(_io, {net::ip::make_address("127.0.0.1"), 0}) {
        port = _acceptor.local_endpoint().port();
        _done = std::async(std::launch::async, [this, status] {
            auto socket = std::make_shared<tcp::socket>(_io);
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            _acceptor.async_accept(*socket, [&](beast::error_code ec) {
                if (ec) return;
                http::async_read(*socket, buffer, request, [&](beast::error_code readError, std::size_t) {
                    if (readError) return;
                    // Version 11 is HTTP/1.1. The write handler captures the response and the
                    // socket, which keeps both alive until the asynchronous write ends.
                    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
                    // Sets Content-Length from the empty body, so the client can tell where the
                    // reply ends.
                    response->prepare_payload();
                    http::async_write(*socket, *response, [socket, response](beast::error_code, std::size_t) {});
                });
            });
            // Returns as soon as the handlers are done, or after 10 seconds if no client comes;
            // the request is then still default-constructed, and the test fails on its checks
            // instead of hanging.
            _io.run_for(std::chrono::seconds(10));
            return request;
        });
    }
    // Blocks until the exchange is over. Call it once: get() leaves the future without a result.
    http::request<http::string_body> request() { return _done.get(); }

    std::uint16_t port = 0;

private:
    net::io_context _io;
    tcp::acceptor _acceptor;
    // Declared last so it is destroyed first: the future from std::async waits for its thread,
    // which still uses _io and _acceptor.
    std::future<http::request<http::string_body>> _done;
};

// The second device has an empty platform, which must arrive in the JSON as an empty string.
MotionAlert sampleAlert() {
    return MotionAlert{"123456", "sound", "Nursery", {{"device-token-1", "android"}, {"device-token-2", ""}}};
}

TEST(WebhookNotifierTest, PostsTheAlertWithItsDevices) {
    OneShotReceiver receiver(http::status::no_content);
    WebhookNotifier notifier("http://127.0.0.1:" + std::to_string(receiver.port) + "/push?k=1",
                             "hook-secret");
    notifier.notify(sampleAlert());
    auto request = receiver.request();
    EXPECT_EQ(request.method(), http::verb::post);
    EXPECT_EQ(request.target(), "/push?k=1");
    EXPECT_EQ(request[http::field::authorization], "Bearer hook-secret");
    // Comparing parsed JSON keeps key order and spacing out of the check.
    EXPECT_EQ(Json::parse(request.body()),
              (Json{{"roomId", "123456"}, {"reason", "sound"}, {"label", "Nursery"},
                    {"devices", {{{"token", "device-token-1"}, {"platform", "android"}},
                                 {{"token", "device-token-2"}, {"platform", ""}}}}}));
    // The receiver can finish before the notifier has handled the reply, so the count is polled.
    EXPECT_TRUE(waitFor([&] { return notifier.delivered() == 1; }));
    EXPECT_EQ(notifier.failed(), 0u);
}

// A 500 reply must raise failed() and leave delivered() at 0. The empty secret must send no bearer
// value.
TEST(WebhookNotifierTest, CountsARefusedDeliveryAsFailed) {
    OneShotReceiver receiver(http::status::internal_server_error);
    WebhookNotifier notifier("http://127.0.0.1:" + std::to_string(receiver.port) + "/", "");
    notifier.notify(sampleAlert());
    auto request = receiver.request();
    EXPECT_TRUE(request[http::field::authorization].empty());
    EXPECT_TRUE(waitFor([&] { return notifier.failed() == 1; }));
    EXPECT_EQ(notifier.delivered(), 0u);
}

// Without a port, http gives 80 and https 443; a missing path becomes "/", and IPv6 hosts lose
// their brackets. Other schemes, user info, a non-numeric port and an empty host are rejected.
TEST(WebhookNotifierTest, ParsesOnlyHttpUrls) {
    const struct {
        const char* url;
        bool ok;
        bool tls = false;
        const char* host = "";
        const char* port = "";
        const char* target = "";
    } cases[] = {
        {"http://push.example/hook", true, false, "push.example", "80", "/hook"},
        {"https://push.example", true, true, "push.example", "443", "/"},
        {"https://push.example:8443/a?b=c", true, true, "push.example", "8443", "/a?b=c"},
        {"http://[::1]:9000/x", true, false, "::1", "9000", "/x"},
        {"ftp://push.example/", false},
        {"http://user:pw@push.example/", false},
        {"http://push.example:port/", false},
        {"http:///path", false},
    };
    for (const auto& c : cases) {
        auto target = parseWebhookUrl(c.url);
        ASSERT_EQ(target.has_value(), c.ok) << c.url;
        // Rejected URLs have no parts to compare.
        if (!target) continue;
        EXPECT_EQ(target->tls, c.tls) << c.url;
        EXPECT_EQ(target->host, c.host) << c.url;
        EXPECT_EQ(target->port, c.port) << c.url;
        EXPECT_EQ(target->target, c.target) << c.url;
    }
}

}  // namespace
}  // namespace orvanta::server::test
