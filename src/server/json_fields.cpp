/*
 * Turns the fields of a parsed JSON request into checked values and refuses bad ones with a 400
 * reply. The readers look a key up through member or nonNullMember, test its type and form, and on
 * failure call throwBadField, whose exception leaves the reader at once, so a value that is
 * returned has passed its checks. jsonNestingDepth works on the raw text instead. No state is kept
 * between calls.
 */
#include "json_fields.h"

#include <algorithm>
#include <cmath>

namespace orvanta::server {
namespace {

// The result points into `object`, so it is good only while that value lives unchanged.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* nonNullMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && !value->is_null() ? value : nullptr;
}

}  // namespace

void throwBadField(std::string_view field, std::string_view expectation) {
    std::string message = std::string(field) + " must be " + std::string(expectation);
    throw RequestError(errorReply(400, "bad_field", message, Json{{"field", std::string(field)}}));
}

// For {"a":[1,"["]} the depth goes to 1, then 2, then back to 0, and the result is 2. Opening and
// closing brackets are not matched by kind, so this does not show that the text is valid JSON.
std::size_t jsonNestingDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so \" does not end the
            // string, while the quote in \\" does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is ignored; the unsigned counter would wrap
            // otherwise.
            --depth;
        }
    }
    return deepest;
}

bool isRoomId(std::string_view text) {
    return text.size() == 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isPeerId(std::string_view text) {
    return text.size() == 10 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
           });
}

bool isRole(std::string_view text) { return text == "baby" || text == "parent"; }

std::string requireRoomId(const Json& request) {
    const Json* value = member(request, "roomId");
    // The type test must come before get_ref, which throws the library's own exception rather than
    // RequestError on a value that is not a string.
    if (!value || !value->is_string() || !isRoomId(value->get_ref<const std::string&>())) {
        throwBadField("roomId", "a string of 6 digits");
    }
    return value->get<std::string>();
}

std::string requirePeerId(const Json& request, const char* key) {
    const Json* value = member(request, key);
    if (!value || !value->is_string() || !isPeerId(value->get_ref<const std::string&>())) {
        throwBadField(key, "a string of 10 characters 0-9 a-z");
    }
    return value->get<std::string>();
}

std::optional<std::string> optionalPeerId(const Json& request, const char* key) {
    // Only a missing or null field is let off; anything else must pass the full check.
    if (!nonNullMember(request, key)) return std::nullopt;
    return requirePeerId(request, key);
}

std::string requireRole(const Json& request) {
    const Json* value = member(request, "fromRole");
    if (!value || !value->is_string() || !isRole(value->get_ref<const std::string&>())) {
        throwBadField("fromRole", "\"baby\" or \"parent\"");
    }
    return value->get<std::string>();
}

bool requireBool(const Json& request, const char* key) {
    const Json* value = member(request, key);
    if (!value || !value->is_boolean()) throwBadField(key, "true or false");
    return value->get<bool>();
}

std::optional<std::string> optionalString(const Json& request, const char* key,
                                          std::size_t maxBytes) {
    const Json* value = nonNullMember(request, key);
    if (!value) return std::nullopt;
    // The limit counts bytes, not characters. An empty string passes and is returned as such,
    // distinct from a missing field.
    if (!value->is_string() || value->get_ref<const std::string&>().size() > maxBytes) {
        throwBadField(key, "a string of at most " + std::to_string(maxBytes) + " bytes");
    }
    return value->get<std::string>();
}

std::uint64_t readCursor(const Json& request) {
    const Json* value = nonNullMember(request, "since");
    if (!value) return 0;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Reached by signed integers; a negative one matches no branch and ends in the error below.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // 2^53: the largest cursor a JSON number carries exactly.
        if (std::isfinite(number) && number >= 0 && number <= 9007199254740992.0) {
            return static_cast<std::uint64_t>(number);
        }
    }
    throwBadField("since", "a non-negative number");
}

bool readWaitFlag(const Json& request) {
    const Json* value = nonNullMember(request, "wait");
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    throwBadField("wait", "a number or a boolean");
}

}  // namespace orvanta::server
