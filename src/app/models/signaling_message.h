#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace orvanta {

using Json = nlohmann::ordered_json;

// Message types; only the names travel on the wire.
enum class PeerSignalType {
    join,
    ready,
    offer,
    answer,
    ice,
    cryAlert,
    securityArmed,
    videoQuality,
    torch,
    displayMode,
    switchCamera,
    recording,
    recordingParentLocal,
    hangup,
    error,
    unknown,
};

inline constexpr std::array<const char*, 16> kPeerSignalTypeNames{
    "join",         "ready",     "offer",       "answer",
    "ice",          "cryAlert",  "securityArmed", "videoQuality",
    "torch",        "displayMode", "switchCamera", "recording",
    "recordingParentLocal", "hangup", "error",   "unknown"};

QString peerSignalTypeName(PeerSignalType type);
// The exact name; anything else (other case, misspelt) is `unknown`.
PeerSignalType peerSignalTypeFromName(const QString& name);

// One message relayed by the signaling server.
struct SignalingMessage {
    PeerSignalType type = PeerSignalType::unknown;
    QString roomId;  // "" when unknown
    std::optional<QString> fromRole;
    std::optional<QString> fromPeerId;
    std::optional<QString> toPeerId;  // none: every other station of the room
    std::optional<Json> payload;      // always a JSON object when set
    std::optional<QString> text;

    // Keys in the order type, roomId, fromRole, fromPeerId, toPeerId, payload, text; the last
    // five only when set.
    Json toJson() const;
    // Throws AppError when roomId, fromRole, fromPeerId, toPeerId or text has the wrong JSON type.
    static SignalingMessage fromJson(const Json& json);

    // A payload value, or null JSON when the payload or the key is absent.
    Json payloadValue(const char* key) const;
    // The payload value when it is a string.
    std::optional<QString> payloadString(const char* key) const;
    // True only for the JSON value true.
    bool payloadIsTrue(const char* key) const;
};

// Tolerant readers of the recording payloads: true for JSON true, the number 1, or a string that
// trimmed and lower-cased is "true" or "1".
bool _payloadBool(const Json& value);
// An integer as is, another number truncated, a trimmed decimal string parsed; otherwise none.
std::optional<qint64> _payloadInt(const Json& value);

QString toQString(const std::string& s);
std::string toStdString(const QString& s);

}  // namespace orvanta
