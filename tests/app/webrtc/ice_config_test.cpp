/*
 * Pins the constraint and configuration maps that IceConfig builds, down to their key spelling,
 * since a string-keyed map gives no compile error for a misspelt key. The settings come from an
 * in-memory store and a hand-filled BuildConfig. The maps are then read through nested QVariant
 * conversions, where a missing key turns into an empty or false value instead of failing.
 */
#include "platform/preference_store.h"
#include "services/settings/settings_service.h"
#include "services/webrtc/ice_config.h"

#include <gtest/gtest.h>

using namespace orvanta;

TEST(IceConfigTest, MapsCarryTheExactKeysAndValues) {
    MemoryPreferenceStore store;
    BuildConfig config;
    config.turnHost = QStringLiteral("turn.example");
    config.stunHosts = {QStringLiteral("s.example")};
    SettingsService settings([&]() -> PreferenceStore& { return store; }, config);

    const auto c = IceConfig::configuration(settings);
    // One TURN host and one STUN host give three entries, so the list is not one entry per host.
    EXPECT_EQ(c.value(QStringLiteral("iceServers")).toList().size(), 3);
    EXPECT_EQ(c.value(QStringLiteral("iceTransportPolicy")).toString(), QStringLiteral("all"));
    EXPECT_EQ(c.value(QStringLiteral("sdpSemantics")).toString(), QStringLiteral("unified-plan"));
    EXPECT_EQ(c.value(QStringLiteral("iceCandidatePoolSize")).toInt(), 4);

    const auto plain = IceConfig::peerConstraints();
    const auto restart = IceConfig::peerConstraints(true);
    // A plain offer must lack the key altogether, not carry it as false.
    EXPECT_FALSE(plain[QStringLiteral("mandatory")].toMap().contains(QStringLiteral("IceRestart")));
    EXPECT_TRUE(restart[QStringLiteral("mandatory")].toMap()[QStringLiteral("IceRestart")].toBool());
    EXPECT_TRUE(plain[QStringLiteral("mandatory")].toMap()[QStringLiteral("OfferToReceiveVideo")].toBool());
    EXPECT_TRUE(plain[QStringLiteral("optional")].toList()[0].toMap()[QStringLiteral("DtlsSrtpKeyAgreement")].toBool());

    const auto baby = IceConfig::mediaConstraintsBaby(VideoQuality::medium);
    const auto video = baby[QStringLiteral("video")].toMap();
    EXPECT_EQ(video[QStringLiteral("facingMode")].toString(), QStringLiteral("environment"));
    EXPECT_EQ(video[QStringLiteral("width")].toMap()[QStringLiteral("ideal")].toInt(), 960);
    EXPECT_EQ(video[QStringLiteral("height")].toMap()[QStringLiteral("ideal")].toInt(), 540);
    EXPECT_EQ(video[QStringLiteral("frameRate")].toMap()[QStringLiteral("max")].toInt(), 20);
    EXPECT_TRUE(baby[QStringLiteral("audio")].toMap()[QStringLiteral("echoCancellation")].toBool());

    const auto mic = IceConfig::mediaConstraintsParentMic();
    // A missing key would read as false too, so this checks that no video is requested, not how
    // that is written.
    EXPECT_FALSE(mic[QStringLiteral("video")].toBool());
    EXPECT_TRUE(mic[QStringLiteral("audio")].toMap()[QStringLiteral("autoGainControl")].toBool());
}
