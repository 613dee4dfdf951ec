#pragma once

#include <QString>

#include <optional>

namespace orvanta {

// Where a camera's signaling listens at home, as a person types it: "192.168.1.20:41234",
// "nursery.local:41234", "[fd00::5]:41234".
struct HomeAddress {
    QString host;
    quint16 port = 0;

    // "host:port" (an IPv6 address in brackets); parse() reads it back.
    QString text() const;
    // The signaling endpoint there. A camera's own server needs no access token.
    QString signalingUrl() const;

    // Nothing when `text` is not host:port with a port from 1 to 65535 (a camera's name, say).
    static std::optional<HomeAddress> parse(const QString& text);
    // Like parse(), with port 0 allowed (any free port): what a camera listens on.
    static std::optional<HomeAddress> parseListen(const QString& text);

    bool operator==(const HomeAddress&) const = default;
};

}  // namespace orvanta
