#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvanta::server {

enum class LogLevel { debug, info, warning, error };

// One line of the server's log. Lines never carry the access token, push device tokens or full
// room PINs (a PIN is the key to a room); use the masking helpers below.
void logLine(LogLevel level, std::string_view text);

// Like logLine, for events a client can trigger at will (refusals, limits): at most one line per
// `topic` every 10 s, with the number of lines held back since the last one.
void logLineLimited(LogLevel level, std::string_view topic, std::string_view text);

// Lines below this level are dropped (default: info).
void setLogLevel(LogLevel level);
// Where lines go; nullptr restores standard error. Tests capture lines through it.
using LogSink = std::function<void(LogLevel, std::string_view)>;
void setLogSink(LogSink sink);

// "****56": enough to tell rooms apart in a log, not enough to enter one.
std::string maskRoom(std::string_view roomId);
// "k3f*******"
std::string maskPeer(std::string_view peerId);
// First 8 hex digits of the SHA-256 of a secret: lets an operator match log lines about the
// same device without writing its push token.
std::string fingerprint(std::string_view secret);
// Text from a client, quoted and escaped so it cannot forge log lines.
std::string quoted(std::string_view text);

}  // namespace orvanta::server
