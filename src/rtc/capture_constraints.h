#pragma once

#include <QString>

#include <optional>

namespace orvanta::rtc {

// Which lens a camera stream starts on.
enum class FacingMode {
    Environment,  // the back lens: the first camera device
    User          // the front lens: the second device, when there is one
};

// A microphone with the processing a real device runs (a synthetic tone has none).
struct AudioConstraints {
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    // A capture device; empty: the engine's (MediaSettings::audioDevice, else the default).
    QString deviceId;

    bool operator==(const AudioConstraints&) const = default;
};

// A camera: the picture is captured (and scaled when the device cannot) at this size and rate.
struct VideoConstraints {
    int width = 1280;
    int height = 720;
    int frameRate = 24;  // frames per second, 1..60; the capture never runs faster
    FacingMode facingMode = FacingMode::Environment;
    // A capture device tried first; empty: the engine's (MediaSettings::videoDevice).
    QString deviceId;

    static VideoConstraints sized(int width, int height, int frameRate = 24) {
        VideoConstraints v;
        v.width = width;
        v.height = height;
        v.frameRate = frameRate;
        return v;
    }

    bool operator==(const VideoConstraints&) const = default;
};

// What one capture stream opens: a microphone, a camera, or both (an absent one is not opened).
struct CaptureConstraints {
    std::optional<AudioConstraints> audio;
    std::optional<VideoConstraints> video;

    bool operator==(const CaptureConstraints&) const = default;
};

}  // namespace orvanta::rtc
