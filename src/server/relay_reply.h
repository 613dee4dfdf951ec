#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace orvanta::server {

using Json = nlohmann::ordered_json;

// What the server answers to one request: an HTTP status and a JSON body.
struct Reply {
    unsigned status = 200;
    std::string body;
    unsigned retryAfterSeconds = 0;  // sent as Retry-After when not 0
};

// {"ok":true, ...extra}
Reply okReply(Json extra = Json::object());

// {"ok":false,"error":code,"message":message, ...extra}. `code` is stable for programs,
// `message` explains it to a person reading a client log.
Reply errorReply(unsigned status, std::string_view code, std::string_view message,
                 Json extra = Json::object());

// Dumps JSON without throwing on invalid UTF-8 (replaced instead).
std::string dumpJson(const Json& json);

}  // namespace orvanta::server
