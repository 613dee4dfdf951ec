#include "platform/preference_store.h"
#include "services/settings/settings_service.h"
#include "services/webrtc/ice_config.h"

#include <gtest/gtest.h>

using namespace orvanta;

TEST(IceConfigTest, ConnectionsOffersAndCapturesCarryTheExactValues) {
    MemoryPreferenceStore store;
    BuildConfig config;
    config.turnHost = QStringLiteral("turn.example");
    config.stunHosts = {QStringLiteral("s.example")};
    SettingsService settings([&]() -> PreferenceStore& { return store; }, config);

    const auto c = IceConfig::configuration(settings);
    EXPECT_EQ(c.iceServers.size(), 3);
    EXPECT_EQ(c.iceServers, settings.iceServers());
    EXPECT_EQ(c.iceTransportPolicy, rtc::IceTransportPolicy::All);

    EXPECT_FALSE(IceConfig::offerOptions().iceRestart);
    EXPECT_TRUE(IceConfig::offerOptions(true).iceRestart);

    const auto baby = IceConfig::mediaConstraintsBaby(VideoQuality::medium);
    ASSERT_TRUE(baby.video);
    EXPECT_EQ(baby.video->facingMode, rtc::FacingMode::Environment);
    EXPECT_EQ(baby.video->width, 960);
    EXPECT_EQ(baby.video->height, 540);
    EXPECT_EQ(baby.video->frameRate, 20);
    ASSERT_TRUE(baby.audio);
    EXPECT_TRUE(baby.audio->echoCancellation);
    EXPECT_TRUE(baby.audio->noiseSuppression);
    EXPECT_TRUE(baby.audio->autoGainControl);

    const auto mic = IceConfig::mediaConstraintsParentMic();
    EXPECT_FALSE(mic.video);
    ASSERT_TRUE(mic.audio);
    EXPECT_TRUE(mic.audio->autoGainControl);
    EXPECT_TRUE(mic.audio->echoCancellation);
}
