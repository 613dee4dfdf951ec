/*
 * Stateless mappings: the ICE servers are read from the settings at each call, while the camera's
 * capture size and frame rate come from the one table in qualityFigures().
 */
#include "services/webrtc/ice_config.h"

#include "services/settings/settings_service.h"

namespace orvanta {

QualityFigures qualityFigures(VideoQuality quality) {
    switch (quality) {
        case VideoQuality::low:
            return {640, 360, 15, 350'000};
        case VideoQuality::medium:
            return {960, 540, 20, 900'000};
        // High leaves the switch for the last return, so a value outside the enumerators also gets
        // 1280x720 at 24 frames/s.
        case VideoQuality::high:
            break;
    }
    return {1280, 720, 24, 2'200'000};
}

rtc::PeerConnectionConfig IceConfig::configuration(const SettingsService& settings) {
    return {settings.iceServers(), rtc::IceTransportPolicy::All};
}

rtc::OfferOptions IceConfig::offerOptions(bool iceRestart) {
    return {iceRestart};
}

rtc::CaptureConstraints IceConfig::mediaConstraintsBaby(VideoQuality quality) {
    const auto f = qualityFigures(quality);
    auto video = rtc::VideoConstraints::sized(f.width, f.height, f.frameRate);
    video.facingMode = rtc::FacingMode::Environment;
    return {rtc::AudioConstraints{}, video};
}

rtc::CaptureConstraints IceConfig::mediaConstraintsParentMic() {
    return {rtc::AudioConstraints{}, std::nullopt};
}

}  // namespace orvanta
