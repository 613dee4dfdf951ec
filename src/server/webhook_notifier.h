#pragma once

#include "notifier.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::server {

// Where a webhook goes, parsed from an http:// or https:// URL.
struct WebhookTarget {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;  // path and query
};
std::optional<WebhookTarget> parseWebhookUrl(std::string_view url);

// Hands each alert to a self-hosted push service: one POST of
// {"roomId","reason","label","devices":[{"token","platform"}]} per alert, with
// "Authorization: Bearer <secret>" when a secret is set. Deliveries run on a thread of their
// own with a time-out each; when too many are pending, new alerts are dropped (and logged)
// rather than queued without bound. The URL and secret may carry credentials, so logs name only
// the host.
class WebhookNotifier : public Notifier {
public:
    // Throws std::invalid_argument when the URL is not http(s)://host[:port]/path.
    WebhookNotifier(std::string_view url, std::string secret,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5),
                    std::size_t maxPending = 64);
    ~WebhookNotifier() override;

    void notify(const MotionAlert& alert) override;

    std::size_t delivered() const { return _delivered.load(); }
    std::size_t failed() const { return _failed.load(); }

private:
    struct Worker;
    WebhookTarget _target;
    std::string _secret;
    std::chrono::milliseconds _timeout;
    std::size_t _maxPending;
    std::atomic<std::size_t> _pending{0};
    std::atomic<std::size_t> _delivered{0};
    std::atomic<std::size_t> _failed{0};
    std::unique_ptr<Worker> _worker;
};

}  // namespace orvanta::server
