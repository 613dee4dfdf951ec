/*
 * Turns a video quality into capture figures and builds the nested variant maps for peer
 * connections, offers and media capture. The functions hold no state; only the server list comes
 * from the settings, read anew on each call. Camera constraints take their size and frame rate
 * from the quality table, while both capture maps share one set of audio processing switches.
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
        // High leaves the switch and shares the final return, so a value outside the enum also
        // gets 1280x720.
        case VideoQuality::high:
            break;
    }
    return {1280, 720, 24, 2'200'000};
}

namespace {
QVariantMap audioProcessing() {
    return {{QStringLiteral("echoCancellation"), true},
            {QStringLiteral("noiseSuppression"), true},
            {QStringLiteral("autoGainControl"), true}};
}
}  // namespace

QVariantMap IceConfig::configuration(const SettingsService& settings) {
    // The "all" policy permits direct as well as relayed candidates, and the pool lets gathering
    // start before a description is set.
    return {{QStringLiteral("iceServers"), settings.iceServers()},
            {QStringLiteral("iceTransportPolicy"), QStringLiteral("all")},
            {QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")},
            {QStringLiteral("iceCandidatePoolSize"), 4}};
}

QVariantMap IceConfig::peerConstraints(bool iceRestart) {
    QVariantMap mandatory{{QStringLiteral("OfferToReceiveAudio"), true},
                          {QStringLiteral("OfferToReceiveVideo"), true}};
    // The key is absent, not false, for an ordinary negotiation; it must go in before the map is
    // copied below.
    if (iceRestart) mandatory.insert(QStringLiteral("IceRestart"), true);
    return {{QStringLiteral("mandatory"), mandatory},
            {QStringLiteral("optional"), QVariantList{QVariantMap{{QStringLiteral("DtlsSrtpKeyAgreement"), true}}}}};
}

QVariantMap IceConfig::mediaConstraintsBaby(VideoQuality quality) {
    const auto f = qualityFigures(quality);
    // Width and height are only preferences, so a camera lacking the exact size can still open;
    // the frame rate is also capped, at 15 for low.
    return {{QStringLiteral("audio"), audioProcessing()},
            {QStringLiteral("video"),
             QVariantMap{{QStringLiteral("facingMode"), QStringLiteral("environment")},
                         {QStringLiteral("width"), QVariantMap{{QStringLiteral("ideal"), f.width}}},
                         {QStringLiteral("height"), QVariantMap{{QStringLiteral("ideal"), f.height}}},
                         {QStringLiteral("frameRate"),
                          QVariantMap{{QStringLiteral("ideal"), f.frameRate}, {QStringLiteral("max"), f.frameRate}}}}}};
}

QVariantMap IceConfig::mediaConstraintsParentMic() {
    return {{QStringLiteral("audio"), audioProcessing()}, {QStringLiteral("video"), false}};
}

}  // namespace orvanta
