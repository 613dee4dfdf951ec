/*
 * Turns parsed HTTP requests into relay calls and relay replies into HTTP responses, without
 * touching a socket. A request passes the token check, then the path check, then the method check,
 * and only a POST reaches the relay. Errors and successes alike go through toResponse, so they
 * share the same headers. A held poll returns nothing here; its response is built later by the
 * callback given to the relay.
 */
#include "signal_endpoint.h"

namespace orvanta::server {

namespace http = boost::beast::http;

SignalEndpoint::SignalEndpoint(std::optional<AccessToken> token, SignalRelay& relay)
    : _token(std::move(token)), _relay(relay) {}

SignalEndpoint::Response SignalEndpoint::toResponse(const Reply& reply, unsigned version,
                                                    bool keepAlive) {
    Response response{static_cast<http::status>(reply.status), version};
    response.set(http::field::server, "orvanta-signal");
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    if (reply.retryAfterSeconds > 0) {
        response.set(http::field::retry_after, std::to_string(reply.retryAfterSeconds));
    }
    response.keep_alive(keepAlive);
    // The body must be set before prepare_payload(), which works out Content-Length from it.
    response.body() = reply.body;
    response.prepare_payload();
    return response;
}

// The token comes before the path, so a caller without it gets 403 for any path and never learns
// which one exists. Without a configured token only the path is checked.
std::optional<SignalEndpoint::Response> SignalEndpoint::refuseUnauthorized(
    const RequestHeader& header, bool keepAlive) const {
    const std::string_view target(header.target().data(), header.target().size());
    const auto token = _token ? queryParameter(target, "token") : std::nullopt;
    if (_token && (!token || !_token->matches(*token))) {
        return toResponse(errorReply(403, "forbidden", "Missing or wrong access token"),
                          header.version(), keepAlive);
    }
    if (targetPath(target) != kPath) {
        return toResponse(errorReply(404, "not_found", "The endpoint is /signal.php"),
                          header.version(), keepAlive);
    }
    return std::nullopt;
}

std::optional<SignalEndpoint::Response> SignalEndpoint::handle(const Request& request,
                                                               const std::string& clientKey,
                                                               Deferred later) {
    if (auto refusal = refuseUnauthorized(request, request.keep_alive())) return refusal;
    const unsigned version = request.version();
    const bool keepAlive = request.keep_alive();
    if (request.method() == http::verb::get) {
        return toResponse(okReply(), version, keepAlive);
    }
    if (request.method() != http::verb::post) {
        auto response = toResponse(
            errorReply(405, "method_not_allowed", "Use GET for the health check, POST for actions"),
            version, keepAlive);
        response.set(http::field::allow, "GET, POST");
        return response;
    }
    // The callback may run after the request is gone, so it carries its own copies of the version
    // and keep-alive choice. `later` is moved into it and must not be used below.
    auto reply = _relay.handle(request.body(), clientKey,
                               [later = std::move(later), version, keepAlive](Reply held) {
                                   later(toResponse(held, version, keepAlive));
                               });
    if (!reply) return std::nullopt;
    return toResponse(*reply, version, keepAlive);
}

SignalEndpoint::Response SignalEndpoint::refuseOversize(const RequestHeader& header) const {
    // The unread body is still on the connection and would be taken for the next request, so both
    // refusals here close it.
    if (auto refusal = refuseUnauthorized(header, false)) return *refusal;
    return toResponse(errorReply(413, "body_too_large",
                                 "The request body exceeds " +
                                     std::to_string(_relay.limits().maxBodyBytes) + " bytes"),
                      header.version(), false);
}

SignalEndpoint::Response SignalEndpoint::refuseMalformed() {
    // No header was parsed to take a version from, hence the fixed 11 (HTTP/1.1).
    return toResponse(errorReply(400, "bad_http", "The request is not valid HTTP/1.1"), 11, false);
}

}  // namespace orvanta::server
