#pragma once

#include "rtc/media_settings.h"
#include "rtc/media_stream_track.h"

#include <QString>

#include <optional>

namespace orvanta::rtc::gst {

// What one send port or receive-only m-line carries: sound is always Opus, video the engine's
// codec (a sender) or the one the offer lists (a line we only receive on).
struct MediaFormat {
    MediaStreamTrack::Kind kind = MediaStreamTrack::Kind::Video;
    VideoCodec videoCodec = VideoCodec::VP8;  // video only

    static MediaFormat audio() { return {MediaStreamTrack::Kind::Audio, VideoCodec::VP8}; }
    static MediaFormat video(VideoCodec codec) { return {MediaStreamTrack::Kind::Video, codec}; }

    bool isAudio() const { return kind == MediaStreamTrack::Kind::Audio; }
    // The encoding name of SDP's a=rtpmap and of RTP caps: "OPUS", "VP8", "H264".
    QString encodingName() const {
        return isAudio() ? QStringLiteral("OPUS") : videoCodecName(videoCodec);
    }
    // The payload type a fresh m-line of this format gets.
    int defaultPayloadType() const {
        if (isAudio()) return 111;
        return videoCodec == VideoCodec::H264 ? 102 : 96;
    }

    bool operator==(const MediaFormat& other) const {
        return kind == other.kind && (isAudio() || videoCodec == other.videoCodec);
    }
};

// "audio" or "video", as an m-line names its media.
inline QString mediaKindName(MediaStreamTrack::Kind kind) {
    return kind == MediaStreamTrack::Kind::Audio ? QStringLiteral("audio")
                                                 : QStringLiteral("video");
}
// The track kind of an m-line's media name; none for "application" and the like.
inline std::optional<MediaStreamTrack::Kind> mediaKindFromName(const QString& name) {
    if (name == QLatin1String("audio")) return MediaStreamTrack::Kind::Audio;
    if (name == QLatin1String("video")) return MediaStreamTrack::Kind::Video;
    return std::nullopt;
}

}  // namespace orvanta::rtc::gst
