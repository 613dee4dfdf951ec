#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::server {

// The shared access token every request carries in its `token` query parameter. Only its
// SHA-256 digest is kept, and candidates are compared digest to digest in constant time, so
// neither the comparison's duration nor a memory dump gives the token away.
class AccessToken {
public:
    explicit AccessToken(std::string_view token);
    bool matches(std::string_view candidate) const;

    // A token clients can put into a URL unescaped: 1 to 256 characters A-Z a-z 0-9 - . _ ~
    static bool isUsable(std::string_view token);

private:
    std::array<unsigned char, 32> _digest{};
};

// The path of a request target, without its query.
std::string_view targetPath(std::string_view target);
// The first value of a query parameter of a request target, percent-decoded; nothing when the
// parameter is absent or badly escaped.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name);

}  // namespace orvanta::server
