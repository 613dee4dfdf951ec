#pragma once

#include "relay_reply.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::server {

// Thrown while reading a request; carries the error reply the client gets.
class RequestError : public std::exception {
public:
    explicit RequestError(Reply reply) : _reply(std::move(reply)) {}
    const Reply& reply() const { return _reply; }
    const char* what() const noexcept override { return "request refused"; }

private:
    Reply _reply;
};

// 400 "bad_field" naming the field and what it must be.
[[noreturn]] void throwBadField(std::string_view field, std::string_view expectation);

// Deepest nesting of arrays and objects in a JSON text (strings are skipped). Checked before
// parsing so that a body of nested brackets cannot exhaust the stack of a recursive walk.
std::size_t jsonNestingDepth(std::string_view text);

bool isRoomId(std::string_view text);  // 6 ASCII digits, the camera's PIN
bool isPeerId(std::string_view text);  // 10 characters 0-9 a-z
bool isRole(std::string_view text);    // "baby" or "parent"

// Readers of one request field; each throws RequestError when the field has the wrong type or
// form. "Optional" ones treat a missing key and JSON null alike.
std::string requireRoomId(const Json& request);
std::string requirePeerId(const Json& request, const char* key);
std::optional<std::string> optionalPeerId(const Json& request, const char* key);
std::string requireRole(const Json& request);
bool requireBool(const Json& request, const char* key);
std::optional<std::string> optionalString(const Json& request, const char* key,
                                          std::size_t maxBytes);
// The poll cursor: a non-negative number (a fraction is cut off); missing means 0.
std::uint64_t readCursor(const Json& request);
// The poll's wait flag: a number (non-zero holds) or a boolean; missing means no wait.
bool readWaitFlag(const Json& request);

}  // namespace orvanta::server
