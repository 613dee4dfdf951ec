// The cameras a viewer watches, as a restart finds them: where they were reached, in order, with
// their PINs in the secret store only.

#include "core/clock.h"
#include "platform/preference_store.h"
#include "platform/secret_store.h"
#include "services/session/remembered_cameras.h"
#include "support/coro_test.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvanta;
using orvanta::test::runTask;

namespace {

class RememberedCamerasTest : public ::testing::Test {
protected:
    PreferenceStoreOpener opener() {
        return [this]() -> PreferenceStore& { return store; };
    }
    // The program started again on the same preferences and keyring.
    std::unique_ptr<RememberedCameras> restart() {
        auto again = std::make_unique<RememberedCameras>(opener(), clock, &secrets);
        runTask(again->init());
        return again;
    }
    static RememberedCamera camera(const char* pin, const char* label,
                                   std::optional<RememberedCamera::Home> home = std::nullopt) {
        RememberedCamera c;
        c.pin = QString::fromLatin1(pin);
        c.label = QString::fromUtf8(label);
        c.home = std::move(home);
        return c;
    }
    static QStringList pins(const RememberedCameras& r) {
        QStringList out;
        for (const auto& c : r.cameras()) out << c.pin;
        return out;
    }

    MemoryPreferenceStore store;
    MemorySecretStore secrets;
    ManualClock clock{1'734'000'000'500};
};

TEST_F(RememberedCamerasTest, ARestartFindsTheCamerasWhereTheyWereWithThePinsInTheKeyringOnly) {
    auto remembered = restart();
    QSignalSpy spy(remembered.get(), &Observable::changed);
    const RememberedCamera::Home byName{QStringLiteral("Nursery"), HomeAddress{QStringLiteral("192.168.1.20"), 41211}};
    const RememberedCamera::Home typed{QString(), HomeAddress{QStringLiteral("fd00::5"), 41212}};
    runTask(remembered->remember(camera(" 111111 ", "  Nursery ", byName)));
    runTask(remembered->remember(camera("222222", "", typed)));
    runTask(remembered->remember(camera("333333", "Garage")));  // on the configured server
    runTask(remembered->remember(camera("12345", "too short")));
    EXPECT_GE(spy.count(), 3);

    auto again = restart();
    ASSERT_EQ(pins(*again), (QStringList{"111111", "222222", "333333"}));
    const auto& cams = again->cameras();
    EXPECT_EQ(cams[0].label, QStringLiteral("Nursery"));
    EXPECT_EQ(cams[0].home, byName);
    EXPECT_EQ(cams[1].home, typed);
    EXPECT_EQ(cams[2].home, std::nullopt);
    EXPECT_EQ(cams[2].savedAt.toMSecsSinceEpoch(), 1'734'000'000'500);

    const QString prefs = store.getString(RememberedCameras::kListKey).value_or(QString());
    ASSERT_FALSE(prefs.isEmpty());
    for (const char* pin : {"111111", "222222", "333333"}) {
        EXPECT_FALSE(prefs.contains(QString::fromLatin1(pin))) << "a PIN in the preferences: " << prefs.toStdString();
        bool inKeyring = false;
        for (const auto& [key, value] : secrets.values) inKeyring |= value == QString::fromLatin1(pin);
        EXPECT_TRUE(inKeyring) << pin;
    }

    // The same camera again becomes the newest; a fifth makes the oldest go, its PIN with it.
    clock.advance(60'000);
    runTask(again->remember(camera("111111", "Nursery", byName)));
    runTask(again->remember(camera("444444", "Hall")));
    runTask(again->remember(camera("555555", "Porch")));
    EXPECT_EQ(pins(*again), (QStringList{"333333", "111111", "444444", "555555"}));
    EXPECT_EQ(secrets.values.size(), 4u) << "the oldest camera's PIN left the keyring";
    EXPECT_EQ(pins(*restart()), pins(*again));

    runTask(again->forget(QStringLiteral("111111")));
    EXPECT_EQ(pins(*restart()), (QStringList{"333333", "444444", "555555"}));
    EXPECT_EQ(secrets.values.size(), 3u);
}

TEST_F(RememberedCamerasTest, TheLastRoomOfEarlierVersionsMovesItsPinOutOfTheClear) {
    store.setString(RememberedCameras::kOldPinKey, QStringLiteral("246810"));
    store.setString(RememberedCameras::kOldLabelKey, QStringLiteral("Nursery"));
    store.setInt(RememberedCameras::kOldSavedAtKey, 1'700'000'000'000);
    auto remembered = restart();
    ASSERT_EQ(pins(*remembered), QStringList{"246810"});
    EXPECT_EQ(remembered->cameras()[0].label, QStringLiteral("Nursery"));
    EXPECT_EQ(remembered->cameras()[0].savedAt.toMSecsSinceEpoch(), 1'700'000'000'000);
    EXPECT_EQ(remembered->cameras()[0].home, std::nullopt) << "earlier versions watched through a server";
    for (const auto& key : {RememberedCameras::kOldPinKey, RememberedCameras::kOldLabelKey, RememberedCameras::kOldSavedAtKey})
        EXPECT_FALSE(store.contains(key)) << key.toStdString();
    EXPECT_EQ(pins(*restart()), QStringList{"246810"});
}

// What the keyring or the file can do wrong, and what the viewer keeps of its cameras then.
TEST_F(RememberedCamerasTest, AKeyringThatFailsLosesNoCameraItCouldKeep) {
    auto remembered = restart();
    runTask(remembered->remember(camera("111111", "Nursery")));

    // A PIN that cannot be stored: watched on in this run, not written down without it.
    secrets.failNext = 1;
    runTask(remembered->remember(camera("222222", "Garage")));
    EXPECT_EQ(pins(*remembered), (QStringList{"111111", "222222"}));
    EXPECT_EQ(pins(*restart()), QStringList{"111111"});

    // A keyring locked at the start: the camera is left out now and comes back on a later start.
    secrets.failNext = 1;
    EXPECT_TRUE(restart()->cameras().empty());
    EXPECT_EQ(pins(*restart()), QStringList{"111111"});

    // A keyring that was emptied: the camera without its PIN is gone for good.
    secrets.values.clear();
    EXPECT_TRUE(restart()->cameras().empty());
    EXPECT_FALSE(store.contains(RememberedCameras::kListKey));

    // A list that cannot be read is kept aside, and the viewer starts without cameras.
    store.setString(RememberedCameras::kListKey, QStringLiteral("[{\"id\": "));
    EXPECT_TRUE(restart()->cameras().empty());
    EXPECT_TRUE(store.contains(damagedName(RememberedCameras::kListKey)));
}

}  // namespace
