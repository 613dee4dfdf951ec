#pragma once

#include "models/video_quality.h"

#include <QVariantMap>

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

// The maps every peer connection, offer, answer and capture stream is created with.
class IceConfig {
public:
    static QVariantMap configuration(const SettingsService& settings);
    static QVariantMap peerConstraints(bool iceRestart = false);
    static QVariantMap mediaConstraintsBaby(VideoQuality quality);
    static QVariantMap mediaConstraintsParentMic();
};

}  // namespace orvanta
