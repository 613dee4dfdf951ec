#pragma once

// Plain values that travel through the WebRTC layer's interfaces.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace orvanta::rtc {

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
