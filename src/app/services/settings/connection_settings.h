#pragma once

#include <QString>

#include <optional>

namespace orvanta {

// How this window's stations meet: at home, where a camera hosts its own meeting point and
// viewers find it on the network, or through a signaling server.
enum class ConnectionMode { home, server };

QString connectionModeName(ConnectionMode mode);
// "home" for anything but "server".
ConnectionMode connectionModeFromName(const QString& name);

// A signaling server as the user gives it in the settings. The token and the TURN credential
// are secrets: they live in the secret store, never in the preference file.
struct ServerConnection {
    QString address;  // as typed: "https://signal.example.net:8787", "192.168.1.5:8787", a full URL
    QString token;
    QString turnHost;  // optional
    QString turnUser;
    QString turnCredential;

    bool operator==(const ServerConnection&) const = default;
};

struct ConnectionSettings {
    ConnectionMode mode = ConnectionMode::home;
    ServerConnection server;

    bool operator==(const ConnectionSettings&) const = default;
};

// The endpoint (without token) a typed server address means: https:// when no scheme is given,
// the signaling path when none is; nothing when it is no http(s) address with a host.
std::optional<QString> signalingBaseFromTyped(const QString& typed);

// Where one station's signaling goes, chosen when the station (a camera, a viewer's link to one
// camera) is made and kept for its life: a changed setting applies to stations made after it.
struct SignalingEndpoint {
    enum class Kind { home, server };
    Kind kind = Kind::server;
    // Server: the endpoint with its token. Home: empty (the camera's own meeting point serves).
    QString url;

    bool isHome() const { return kind == Kind::home; }
    bool operator==(const SignalingEndpoint&) const = default;
};

}  // namespace orvanta
