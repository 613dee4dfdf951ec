/*
 * Checks access tokens by digest and picks values out of a request target. queryParameter finds
 * and decodes a parameter, whose value can then go to AccessToken::matches. The target helpers
 * keep no state, and an AccessToken does not change after construction. Undecodable input comes
 * back as an empty optional, not an exception.
 */
#include "access_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace orvanta::server {
namespace {

std::array<unsigned char, 32> sha256(std::string_view text) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Follows form encoding, so '+' means a space and a literal plus must arrive as "%2B" (2 * 16 + 11
// = 43).
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // Both digits must lie inside the text: "%4" at the end is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

AccessToken::AccessToken(std::string_view token) : _digest(sha256(token)) {}

bool AccessToken::matches(std::string_view candidate) const {
    const auto digest = sha256(candidate);
    // Hashing first makes both sides 32 bytes whatever the candidate's length, and the comparison
    // does not stop at the first difference.
    return CRYPTO_memcmp(digest.data(), _digest.data(), digest.size()) == 0;
}

bool AccessToken::isUsable(std::string_view token) {
    // These characters need no percent-encoding, and percentDecode returns them unchanged.
    return !token.empty() && token.size() <= 256 &&
           std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
           });
}

std::string_view targetPath(std::string_view target) {
    // Without a '?' the search gives npos and the whole target is returned. The view points into
    // the caller's text and must not outlive it.
    return target.substr(0, target.find('?'));
}

std::optional<std::string> queryParameter(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    // Cuts off a fragment, which would otherwise join the last value.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // Names are compared as written, without decoding. The first match decides, even if its
        // value is badly escaped and a later one is not.
        if (pair.substr(0, eq) == name) {
            // "?token" and "?token=" both give an empty string, which differs from the empty
            // optional for an absent name.
            return percentDecode(eq == std::string_view::npos ? std::string_view{}
                                                              : pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace orvanta::server
