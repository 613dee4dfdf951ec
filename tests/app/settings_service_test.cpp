/*
 * Checks the settings service over an in-memory preference store, and the build configuration it
 * takes its network values from. The service gets an opener that counts its calls, so a test can
 * see whether the store was touched, and can write to the store behind the service's back. The ICE
 * servers and the signaling URL are derived from a fixed configuration. The last tests need no
 * store: they lay file text and environment over the defaults, and split a full signaling URL into
 * endpoint and token.
 */
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "platform/preference_store.h"
#include "services/settings/settings_service.h"
#include "support/coro_test.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvanta;
using orvanta::test::runTask;

namespace {
struct Stores {
    MemoryPreferenceStore store;
    int opens = 0;
    PreferenceStoreOpener opener() {
        // Hands out the same store each time. It refers to this struct, which each test therefore
        // declares before the service, so that it is destroyed after it.
        return [this]() -> PreferenceStore& {
            ++opens;
            return store;
        };
    }
};

BuildConfig testConfig() {
    BuildConfig c;
    c.signalingBase = QStringLiteral("https://signal.example/signal.php");
    c.signalingToken = QStringLiteral("abc123def456ghi");
    c.turnHost = QStringLiteral("turn.example");
    c.turnUser = QStringLiteral("orvanta");
    c.turnCredential = QStringLiteral("0123456789abcdefghijABCDEFGH");
    c.stunHosts = {QStringLiteral("stun1.example"), QStringLiteral("stun2.example")};
    return c;
}
}  // namespace

TEST(SettingsServiceTest, DefaultsBeforeInitAndForUnknownOrAbsentValues) {
    Stores s;
    SettingsService settings(s.opener(), testConfig());
    EXPECT_EQ(settings.videoQuality(), VideoQuality::high);
    EXPECT_TRUE(settings.cryAlertsEnabled());
    EXPECT_TRUE(settings.keepScreenOn());
    // The getters above answered with defaults without opening the store, so they can be called
    // before init().
    EXPECT_EQ(s.opens, 0);

    // Names are matched by exact case: "LOW" is unknown and falls back to high.
    s.store.setString(SettingsService::kVideoQualityKey, QStringLiteral("LOW"));
    runTask(settings.init());
    EXPECT_EQ(settings.videoQuality(), VideoQuality::high);
    // Written after init() and seen by the getter without another one, so the quality is read from
    // the store at the time of the call.
    s.store.setString(SettingsService::kVideoQualityKey, QStringLiteral("low"));
    EXPECT_EQ(settings.videoQuality(), VideoQuality::low);
}

TEST(SettingsServiceTest, OnlyTheVideoQualityNotifies) {
    Stores s;
    SettingsService settings(s.opener(), testConfig());
    QSignalSpy spy(&settings, &Observable::changed);
    // init() is not called in this test; the setters work without it.
    runTask(settings.setKeepScreenOn(false));
    runTask(settings.setCryAlertsEnabled(false));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(settings.keepScreenOn());
    EXPECT_FALSE(settings.cryAlertsEnabled());
    runTask(settings.setVideoQuality(VideoQuality::medium));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(s.store.getString(SettingsService::kVideoQualityKey), QStringLiteral("medium"));
}

TEST(SettingsServiceTest, StoreFailureReachesTheCallerAndNothingIsNotified) {
    Stores s;
    SettingsService settings(s.opener(), testConfig());
    QSignalSpy spy(&settings, &Observable::changed);
    s.store.failNextWrites = 1;
    EXPECT_THROW(runTask(settings.setVideoQuality(VideoQuality::low)), AppError);
    // The signal may go out only after the write has succeeded, or listeners would act on a
    // quality that was never stored.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(settings.videoQuality(), VideoQuality::high);
}

TEST(SettingsServiceTest, IceServersAndSignalingUrlFromConfiguration) {
    Stores s;
    SettingsService settings(s.opener(), testConfig());
    const QList<rtc::IceServer> ice = settings.iceServers();
    // Two STUN hosts and one TURN host make three entries: the TURN server, both STUN hosts
    // together, and the TURN host again as a STUN server.
    ASSERT_EQ(ice.size(), 3);
    const auto& turn = ice[0];
    // One TURN host gives two URLs, UDP before TCP, which share the user and credential.
    EXPECT_EQ(turn.urls, (QStringList{QStringLiteral("turn:turn.example:3478?transport=udp"),
                                      QStringLiteral("turn:turn.example:3478?transport=tcp")}));
    EXPECT_EQ(turn.username, QStringLiteral("orvanta"));
    EXPECT_EQ(turn.credential, QStringLiteral("0123456789abcdefghijABCDEFGH"));
    EXPECT_EQ(ice[1].urls, (QStringList{QStringLiteral("stun:stun1.example:19302"),
                                        QStringLiteral("stun:stun2.example:19302")}));
    // A STUN server carries no user and no credential.
    EXPECT_TRUE(ice[1].username.isEmpty());
    EXPECT_TRUE(ice[1].credential.isEmpty());
    // As a STUN server the TURN host keeps port 3478, while the listed STUN hosts use 19302.
    EXPECT_EQ(ice[2].urls, QStringList{QStringLiteral("stun:turn.example:3478")});
    EXPECT_TRUE(ice[2].username.isEmpty() && ice[2].credential.isEmpty());
    EXPECT_EQ(settings.signalingUrl(), QStringLiteral("https://signal.example/signal.php?token=abc123def456ghi"));
    // Network configuration never lands in the preference store.
    EXPECT_EQ(s.store.writeCount, 0);

    BuildConfig local = testConfig();
    // Without a host the TURN entry and its STUN twin both go, although the user and credential
    // are still set.
    local.turnHost.clear();
    local.stunHosts.clear();
    EXPECT_TRUE(SettingsService(s.opener(), local).iceServers().isEmpty());
}

TEST(BuildConfigTest, ConfigFileThenEnvironmentOverlayTheDefaults) {
    BuildConfig c = BuildConfig::defaults();
    EXPECT_TRUE(c.signalingToken.isEmpty());
    EXPECT_TRUE(c.signalingBase.startsWith(QStringLiteral("http://127.0.0.1")));
    // Covers a comment line, spaces around the equals sign, a list split at its comma with the
    // spaces trimmed, and a line without an equals sign, which is skipped.
    c.applyConfigText(QStringLiteral("# comment\nORVANTA_SIGNAL_TOKEN = fromfile0000000\nORVANTA_STUN_HOSTS=a.example, b.example\nJUNK\n"));
    EXPECT_EQ(c.signalingToken, QStringLiteral("fromfile0000000"));
    EXPECT_EQ(c.stunHosts, (QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")}));
    qputenv("ORVANTA_SIGNAL_TOKEN", "fromenv00000000");
    c.applyEnvironment();
    // Removed before the check, so the variable cannot leak into later tests.
    qunsetenv("ORVANTA_SIGNAL_TOKEN");
    EXPECT_EQ(c.signalingToken, QStringLiteral("fromenv00000000"));
}

TEST(BuildConfigTest, SignalingUrlSplitsIntoEndpointAndMaskedToken) {
    struct Case {
        const char* url;
        const char* base;   // expected endpoint; null: refused
        const char* token;
    };
    // The token is taken out of the query and percent-decoded, so t0k%2Ben becomes t0k+en, while
    // v=2 stays in the endpoint. A missing or empty token, another scheme or text that is no URL
    // is refused.
    const Case cases[] = {
        {"http://127.0.0.1:8787/signal.php?token=abc123def456ghi", "http://127.0.0.1:8787/signal.php", "abc123def456ghi"},
        {"https://signal.example/s.php?v=2&token=t0k%2Ben", "https://signal.example/s.php?v=2", "t0k+en"},
        {"http://127.0.0.1:8787/signal.php", nullptr, nullptr},
        {"http://127.0.0.1:8787/signal.php?token=", nullptr, nullptr},
        {"ftp://127.0.0.1/signal.php?token=abc", nullptr, nullptr},
        {"not a url at all", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        BuildConfig config = BuildConfig::defaults();
        const QString before = config.signalingBase;
        const QString error = config.setSignalingUrl(QString::fromUtf8(c.url));
        if (!c.base) {
            EXPECT_FALSE(error.isEmpty());
            // A refused URL must leave the earlier endpoint as it was.
            EXPECT_EQ(config.signalingBase, before);
            continue;
        }
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(config.signalingBase, QString::fromUtf8(c.base));
        EXPECT_EQ(config.signalingToken, QString::fromUtf8(c.token));
        // Setting the URL also has to make the token known to the masking, in its decoded form.
        EXPECT_FALSE(SecretRegistry::mask(QStringLiteral("token is ") + config.signalingToken).contains(config.signalingToken));
    }
}

