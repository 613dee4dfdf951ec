/*
 * Starts an AppContext over a preference store held in memory, or over an opener that throws, and
 * checks which services came up and what they loaded. The other tests cover the platform profile,
 * device role names and texts, secret masking and coroutines left to run by themselves. Time comes
 * from a ManualClock, so a pause ends when the test moves the clock. The secret registry, the
 * message handler and the logging rules are shared by the whole process, so the tests that change
 * them reset them at their end.
 */
#include "app_context.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "models/device_role.h"
#include "platform/app_platform.h"
#include "platform/preference_store.h"
#include "services/security/event_log_service.h"
#include "services/session/remembered_cameras.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

using namespace orvanta;
using orvanta::test::runTask;

TEST(AppStartupTest, ServicesInitialiseInOrderAndLoadWhatWasStored) {
    MemoryPreferenceStore store;
    // The PIN must be stored before init() runs, because loading happens there: this one old key
    // has to come out as a list of one camera.
    store.setString(RememberedCameras::kOldPinKey, QStringLiteral("246810"));
    ManualClock clock;
    // The opener captures store by reference, so store is declared first and is destroyed after
    // the context.
    AppContext context(clock, [&]() -> PreferenceStore& { return store; }, BuildConfig::defaults());
    runTask(context.init());
    EXPECT_EQ(context.initialised(),
              (QStringList{QStringLiteral("SettingsService"), QStringLiteral("EventLogService"),
                           QStringLiteral("SecurityModeService"), QStringLiteral("RememberedCameras"),
                           QStringLiteral("PushNotificationService")}));
    ASSERT_EQ(context.rememberedCameras().cameras().size(), 1u);
    EXPECT_EQ(context.rememberedCameras().cameras()[0].pin, QStringLiteral("246810"));
}

TEST(AppStartupTest, AFailingStoreStopsStartUp) {
    ManualClock clock;
    // The store is opened through this call, so the error surfaces inside init() and not in the
    // constructor, which stands outside the try block.
    AppContext context(clock, []() -> PreferenceStore& { throw AppError("Preference store unavailable"); },
                       BuildConfig::defaults());
    try {
        runTask(context.init());
        // FAIL() returns from the test at once, so the check of the empty list below runs only
        // after the expected error.
        FAIL() << "start-up went on without its store";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "Preference store unavailable");
    }
    EXPECT_TRUE(context.initialised().isEmpty());
}

TEST(AppPlatformTest, ProfileAndTabletThreshold) {
    const AppPlatform desktop;
    EXPECT_FALSE(desktop.isMobile());
    EXPECT_TRUE(desktop.isDesktopViewer());
    EXPECT_EQ(desktop.clientKind(), QStringLiteral("desktop"));
    const AppPlatform phone(true);
    EXPECT_TRUE(phone.isMobile());
    EXPECT_FALSE(phone.isDesktopViewer());
    EXPECT_EQ(phone.clientKind(), QStringLiteral("mobile"));

    // The shorter side decides, whichever way the window is turned: 1024 x 600 passes with exactly
    // 600, while 599.9 x 1200 fails in spite of its long side.
    EXPECT_TRUE(AppPlatform::isTablet(QSizeF(600, 900)));
    EXPECT_TRUE(AppPlatform::isTablet(QSizeF(1024, 600)));
    EXPECT_FALSE(AppPlatform::isTablet(QSizeF(599.9, 1200)));
}

TEST(DeviceRoleTest, NamesAndTexts) {
    EXPECT_EQ(deviceRoleName(DeviceRole::baby), QStringLiteral("baby"));
    EXPECT_EQ(deviceRoleFromName(QStringLiteral("parent")), DeviceRole::parent);
    // Names match by exact case, and an unknown one gives no role instead of a default.
    EXPECT_EQ(deviceRoleFromName(QStringLiteral("Parent")), std::nullopt);
    AppLocalizationsEn en;
    AppLocalizationsSk sk;
    EXPECT_EQ(en.roleLabel(DeviceRole::baby), QStringLiteral("Camera"));
    EXPECT_EQ(sk.roleLabel(DeviceRole::parent), QStringLiteral("Prehliadač"));
    EXPECT_EQ(en.roleSubtitle(DeviceRole::baby), QStringLiteral("This device\u2019s camera and microphone"));
    EXPECT_EQ(sk.roleSubtitle(DeviceRole::parent), QStringLiteral("Sleduj až 4 kamery, hovor späť, nahrávaj lokálne"));
}

TEST(SecretMaskingTest, TokensAndRegisteredSecretsNeverReachText) {
    // The token is masked for its place after "token=" without being registered here, while the
    // credential has no such mark and depends on this call.
    SecretRegistry::add(QStringLiteral("Sup3rS3cretCredential"));
    const QString masked = SecretRegistry::mask(
        QStringLiteral("GET https://h/signal.php?a=1&token=abc123def456ghi failed; cred Sup3rS3cretCredential"));
    EXPECT_FALSE(masked.contains(QStringLiteral("abc123def456ghi")));
    EXPECT_FALSE(masked.contains(QStringLiteral("Sup3rS3cretCredential")));
    EXPECT_TRUE(masked.contains(QStringLiteral("token=***")));
    SecretRegistry::clear();
}

TEST(DetachTest, AFailureIsLoggedNotLost) {
    // The message handler is a plain function pointer, so its lambda cannot capture. A static list
    // can be used without capture, and it is cleared because it outlives a run of the test.
    static QStringList lines;
    lines.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("orvanta.app.debug=true"));
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
        lines << msg;
    });
    ManualClock clock;
    // The coroutine reads clock through the closure's capture, so the closure needs a name that
    // keeps it alive until the coroutine has resumed and thrown.
    auto failing = [&clock]() -> QCoro::Task<> {
        co_await clock.sleep(10);
        throw AppError("boom");
    };
    detach(failing(), lcApp(), QStringLiteral("Background job"));
    EXPECT_TRUE(lines.isEmpty());
    // Reaching 10 ms resumes the coroutine, which throws, and detach() logs the error behind the
    // given label. The handler must stay installed until this call returns.
    clock.advance(10);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(lines, QStringList{QStringLiteral("Background job: boom")});
}
