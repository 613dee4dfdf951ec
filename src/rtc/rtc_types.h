#pragma once

// Plain values that travel through the WebRTC layer's interfaces.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace orvanta::rtc {

// One server a connection may use to find a path to its peer (a browser's RTCIceServer).
struct IceServer {
    QStringList urls;  // "stun:host:port", "turn:host:port?transport=udp", "turns:..."
    QString username;  // TURN only
    QString credential;

    bool operator==(const IceServer&) const = default;
};

enum class IceTransportPolicy {
    All,   // any candidate: host, reflexive, relayed
    Relay  // only through a TURN server
};

// What a peer connection is made with. Always unified plan and one bundled transport; candidates
// are gathered when the first description is set.
struct PeerConnectionConfig {
    QList<IceServer> iceServers;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::All;

    bool operator==(const PeerConnectionConfig&) const = default;
};

// What an offer is made with. Both sides always send and receive what they have.
struct OfferOptions {
    // New ICE credentials: the transport underneath is rebuilt (see PeerConnection).
    bool iceRestart = false;

    bool operator==(const OfferOptions&) const = default;
};

struct SessionDescription {
    QString sdp;
    QString type;  // "offer" or "answer"
};

struct IceCandidate {
    QString candidate;  // the candidate line, "candidate:..."
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

// The states and names of a browser's RTCIceConnectionState.
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
QString iceConnectionStateName(IceConnectionState state);

enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, Closed };
QString signalingStateName(SignalingState state);

// One statistics report, shaped like the browser's RTCStats: a type ("candidate-pair",
// "local-candidate", "inbound-rtp", "media-source", ...), an id, and camelCase values.
struct StatsReport {
    QString id;
    QString type;
    double timestamp = 0;  // milliseconds since the Unix epoch
    QVariantMap values;

    // A report whose values also carry its "type" and "id", as a browser's do.
    static StatsReport make(QString type, QString id, double timestamp, QVariantMap values = {}) {
        values.insert(QStringLiteral("type"), type);
        values.insert(QStringLiteral("id"), id);
        return StatsReport{std::move(id), std::move(type), timestamp, std::move(values)};
    }
};

// The writable parameters of one encoding of a sender (RTCRtpEncodingParameters).
struct RtpEncodingParameters {
    bool active = true;
    std::optional<int> maxBitrate;                // bit/s
    std::optional<double> maxFramerate;           // frames per second
    std::optional<double> scaleResolutionDownBy;  // >= 1.0
    std::optional<int> numTemporalLayers;
    QString priority = QStringLiteral("low");
    QString networkPriority = QStringLiteral("low");
};

struct RtpParameters {
    QList<RtpEncodingParameters> encodings;
};

}  // namespace orvanta::rtc
