/*
 * Builds JSON replies: the fixed fields go in first, then the caller's extras, and dumpJson turns
 * the result into text.
 */
#include "relay_reply.h"

namespace orvanta::server {

std::string dumpJson(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Reply okReply(Json extra) {
    Json body = Json::object();
    body["ok"] = true;
    // An extra key that matches a fixed field replaces its value but keeps its place.
    for (auto& [key, value] : extra.items()) body[key] = value;
    return Reply{200, dumpJson(body), 0};
}

Reply errorReply(unsigned status, std::string_view code, std::string_view message, Json extra) {
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = std::string(code);
    body["message"] = std::string(message);
    for (auto& [key, value] : extra.items()) body[key] = value;
    return Reply{status, dumpJson(body), 0};
}

}  // namespace orvanta::server
