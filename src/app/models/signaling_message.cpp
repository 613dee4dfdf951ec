/*
 * Converts signaling messages to and from JSON and reads single values out of their payload.
 * Parsing is strict about the plain text fields, which throw on a wrong type, but lenient about
 * the type and the payload, which fall back to unknown and to none. The payload accessors all go
 * through payloadValue(), so an absent payload, an absent key and a null value look the same to
 * them.
 */
#include "models/signaling_message.h"

#include "core/errors.h"
#include "models/enums.h"

#include <cmath>

namespace orvanta {

QString toQString(const std::string& s) { return QString::fromStdString(s); }
std::string toStdString(const QString& s) { return s.toStdString(); }

// The enum value is the index into the name table, so both must keep the same order: offer is 2
// and reads the third name.
QString peerSignalTypeName(PeerSignalType type) { return enumName(kPeerSignalTypeNames, type); }

PeerSignalType peerSignalTypeFromName(const QString& name) {
    return enumFromName(kPeerSignalTypeNames, name, PeerSignalType::unknown);
}

Json SignalingMessage::toJson() const {
    // The JSON type keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    Json j = Json::object();
    j["type"] = toStdString(peerSignalTypeName(type));
    j["roomId"] = toStdString(roomId);
    if (fromRole) j["fromRole"] = toStdString(*fromRole);
    if (fromPeerId) j["fromPeerId"] = toStdString(*fromPeerId);
    if (toPeerId) j["toPeerId"] = toStdString(*toPeerId);
    if (payload) j["payload"] = *payload;
    if (text) j["text"] = toStdString(*text);
    return j;
}

namespace {
// A string field: the string, none when missing or null, an error for any other JSON type.
std::optional<QString> optionalString(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw AppError(QStringLiteral("Invalid signaling message: \"%1\" is not a string")
                           .arg(QLatin1String(key)));
    }
    return toQString(it->get<std::string>());
}
}  // namespace

SignalingMessage SignalingMessage::fromJson(const Json& json) {
    if (!json.is_object()) throw AppError(QStringLiteral("Invalid signaling message: not an object"));
    SignalingMessage m;
    auto type = json.find("type");
    // A missing, non-string or unrecognized type gives unknown instead of an error, so the rest of
    // the message is still read.
    m.type = (type != json.end() && type->is_string())
                 ? peerSignalTypeFromName(toQString(type->get<std::string>()))
                 : PeerSignalType::unknown;
    m.roomId = optionalString(json, "roomId").value_or(QString());
    m.fromRole = optionalString(json, "fromRole");
    m.fromPeerId = optionalString(json, "fromPeerId");
    m.toPeerId = optionalString(json, "toPeerId");
    auto payload = json.find("payload");
    // A payload of another JSON type is dropped without an error, which keeps the rule that a set
    // payload is an object; payloadValue() searches it by key.
    if (payload != json.end() && payload->is_object()) m.payload = *payload;
    m.text = optionalString(json, "text");
    return m;
}

Json SignalingMessage::payloadValue(const char* key) const {
    if (!payload) return nullptr;
    auto it = payload->find(key);
    return it == payload->end() ? Json(nullptr) : *it;
}

std::optional<QString> SignalingMessage::payloadString(const char* key) const {
    const Json v = payloadValue(key);
    if (!v.is_string()) return std::nullopt;
    return toQString(v.get<std::string>());
}

bool SignalingMessage::payloadIsTrue(const char* key) const {
    const Json v = payloadValue(key);
    return v.is_boolean() && v.get<bool>();
}

bool _payloadBool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    // Other numbers are false, not true as in C++: 1 and 1.0 pass, 2 does not.
    if (value.is_number()) return value.get<double>() == 1.0;
    if (value.is_string()) {
        const QString s = toQString(value.get<std::string>()).trimmed().toLower();
        return s == QLatin1String("true") || s == QLatin1String("1");
    }
    return false;
}

std::optional<qint64> _payloadInt(const Json& value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Infinity and NaN have no integer value, and casting them would be undefined behaviour.
        if (!std::isfinite(d)) return std::nullopt;
        // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<qint64>(std::trunc(d));
    }
    if (value.is_string()) {
        bool ok = false;
        // The whole text must be an integer in range: " 42 " gives 42, but "12.5" gives none
        // although the JSON number 12.5 gives 12.
        const qint64 n = toQString(value.get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok) return n;
    }
    return std::nullopt;
}

}  // namespace orvanta
