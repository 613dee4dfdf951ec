#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvanta::rtc {

// Codecs of the video an engine sends.
enum class VideoCodec { VP8, H264 };
// The codec's name in SDP's a=rtpmap ("VP8", "H264").
QString videoCodecName(VideoCodec codec);
// The codec a name stands for (any case), or none.
std::optional<VideoCodec> videoCodecFromName(const QString& name);

// How the media engine captures, encodes and plays. Chosen once when the engine is made.
struct MediaSettings {
    // Synthetic capture instead of the camera and microphone: a moving test picture carrying the
    // capture time code, and a tone of settable level.
    bool syntheticSources = false;
    // videotestsrc pattern of the synthetic picture; "ball" moves, so motion is visible.
    QString syntheticPattern = QStringLiteral("ball");
    double syntheticToneLevel = 0.05;  // peak amplitude, 0..1
    double syntheticToneFrequency = 440.0;

    // Capture devices; empty picks the first camera and the default microphone.
    QString videoDevice;
    QString audioDevice;

    // Codec of the video this engine sends. Either is received.
    VideoCodec videoCodec = VideoCodec::VP8;

    // Where remote sound is played: "auto" (the default output), "none" (tests, servers), or a
    // GStreamer sink description for another device (e.g. "alsasink device=hw:1").
    QString audioOutput = QStringLiteral("auto");

    // ICE only on these local addresses (e.g. "127.0.0.1" for tests); empty: every interface.
    QStringList iceLocalAddresses;

    // Media liveness: a connected transport that receives nothing for this long is reported
    // "disconnected", then "failed", as a browser stack reports a vanished peer.
    int livenessDisconnectMs = 5000;
    int livenessFailMs = 15000;

    // Receive jitter buffer, in milliseconds.
    int jitterBufferMs = 120;

    // What the synthetic sources go through, in time from the engine's creation, to rehearse
    // failures and raise real alerts: a comma-separated list of events (see synthetic_script.h),
    // e.g. "loud@40-45,motion@70-78,outage@90-95": a loud tone from 40 to 45 s, a moving
    // picture from 70 to 78 s, a camera that is lost at 90 s and can be opened again from 95 s.
    // Empty: nothing.
    // The engine refuses a script it cannot read (std::invalid_argument).
    QString syntheticScript;
};

}  // namespace orvanta::rtc
