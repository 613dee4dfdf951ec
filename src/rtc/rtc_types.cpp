#include "rtc/rtc_types.h"

#include "rtc/media_settings.h"

namespace orvanta::rtc {

// The switch has no default, so a compiler with enum warnings on can point out an enumerator added
// without a name.
QString iceConnectionStateName(IceConnectionState state) {
    switch (state) {
    case IceConnectionState::New: return QStringLiteral("new");
    case IceConnectionState::Checking: return QStringLiteral("checking");
    case IceConnectionState::Connected: return QStringLiteral("connected");
    case IceConnectionState::Completed: return QStringLiteral("completed");
    case IceConnectionState::Failed: return QStringLiteral("failed");
    case IceConnectionState::Disconnected: return QStringLiteral("disconnected");
    case IceConnectionState::Closed: return QStringLiteral("closed");
    }
    // Reached only by a value outside the enumerators, such as a bad cast; the caller gets a null
    // string.
    return {};
}

QString signalingStateName(SignalingState state) {
    switch (state) {
    case SignalingState::Stable: return QStringLiteral("stable");
    case SignalingState::HaveLocalOffer: return QStringLiteral("have-local-offer");
    case SignalingState::HaveRemoteOffer: return QStringLiteral("have-remote-offer");
    case SignalingState::Closed: return QStringLiteral("closed");
    }
    return {};
}

QString videoCodecName(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::VP8:
            return QStringLiteral("VP8");
        case VideoCodec::H264:
            return QStringLiteral("H264");
    }
    return {};
}

std::optional<VideoCodec> videoCodecFromName(const QString& name) {
    for (const VideoCodec codec : {VideoCodec::VP8, VideoCodec::H264}) {
        if (name.compare(videoCodecName(codec), Qt::CaseInsensitive) == 0) return codec;
    }
    return std::nullopt;
}

}  // namespace orvanta::rtc
