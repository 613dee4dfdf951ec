#pragma once

#include "models/video_quality.h"

#include <rtc/capture_constraints.h>
#include <rtc/rtc_types.h>

namespace orvanta {

class SettingsService;

// Capture and sending figures of one video quality.
struct QualityFigures {
    int width;
    int height;
    int frameRate;
    int maxBitrate;  // bit/s
};

QualityFigures qualityFigures(VideoQuality quality);

// What every peer connection, offer and capture stream is created with.
class IceConfig {
public:
    static rtc::PeerConnectionConfig configuration(const SettingsService& settings);
    static rtc::OfferOptions offerOptions(bool iceRestart = false);
    // The camera: its microphone (with the device's echo cancellation, noise suppression and
    // gain control) and the back lens at the quality's size and rate.
    static rtc::CaptureConstraints mediaConstraintsBaby(VideoQuality quality);
    // The viewer's talk-back: the microphone alone.
    static rtc::CaptureConstraints mediaConstraintsParentMic();
};

}  // namespace orvanta
