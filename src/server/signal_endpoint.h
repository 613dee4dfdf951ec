#pragma once

#include "access_token.h"
#include "signal_relay.h"

#include <boost/beast/http.hpp>

#include <functional>
#include <optional>
#include <string>

namespace orvanta::server {

// The HTTP face of the relay, apart from any socket: checks the access token, the path and the
// method, and turns relay replies into HTTP responses. Requests with a missing or wrong token get
// 403 and leave no trace in the log.
class SignalEndpoint {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using RequestHeader = boost::beast::http::request_header<>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;
    using Deferred = std::function<void(Response)>;

    static constexpr const char* kPath = "/signal.php";

    SignalEndpoint(std::optional<AccessToken> token, SignalRelay& relay);

    // The response, or nothing when the relay holds the request; `later` then receives it once.
    std::optional<Response> handle(const Request& request, const std::string& clientKey,
                                   Deferred later);
    // For a request whose body was over the size limit (only its header was read).
    Response refuseOversize(const RequestHeader& header) const;
    // For bytes that are not HTTP.
    static Response refuseMalformed();

    static Response toResponse(const Reply& reply, unsigned version, bool keepAlive);

private:
    std::optional<Response> refuseUnauthorized(const RequestHeader& header, bool keepAlive) const;

    std::optional<AccessToken> _token;
    SignalRelay& _relay;
};

}  // namespace orvanta::server
