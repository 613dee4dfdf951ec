// The settings screen driven as a user drives it, opened from the role selection screen: what it
// shows, what it stores (in the real preference file, read again by a new start of the app), what
// it shows when the store refuses a write, and the web pages it opens.

#include "screens/settings_screen.h"
#include "app_context.h"
#include "core/clock.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/preference_store.h"
#include "screens/role_selection_screen.h"
#include "services/settings/settings_service.h"
#include "support/coro_test.h"
#include "widgets/navigation_stack.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvanta::test {
namespace {

// Takes the web addresses the app hands to the desktop, instead of a browser.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// One start of the program: its services on a preference store, and its window.
struct ProgramRun {
    ProgramRun(PreferenceStoreOpener opener, BuildConfig config, const AppLocalizations& l10n)
        : context(clock, std::move(opener), std::move(config)) {
        runTask(context.init());
        app = std::make_unique<OrvantaApp>(context, l10n);
        app->resize(480, 800);
        app->show();
    }

    // The settings screen, from the role selection screen's settings button.
    SettingsScreen* openSettings() {
        auto* roles = qobject_cast<RoleSelectionScreen*>(app->navigator().top());
        if (!roles) return nullptr;
        auto* button = roles->findChild<QToolButton*>(QStringLiteral("settingsButton"));
        if (!button || !button->isEnabled()) return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        return qobject_cast<SettingsScreen*>(app->navigator().top());
    }

    ManualClock clock{1'734'000'000'000};
    AppContext context;
    std::unique_ptr<OrvantaApp> app;
};

template <typename W = QAbstractButton>
W* control(QWidget* screen, const QString& name) {
    return screen->findChild<W*>(name);
}

// What the screen shows of each setting, as the user reads it.
struct Shown {
    bool keepScreenOn;
    bool securityAlerts;
    QString quality;
    QString sensitivity;
    bool operator==(const Shown&) const = default;
};

QString checkedOf(QWidget* screen, const QString& group) {
    QString checked;
    for (const char* level : {"low", "medium", "high"}) {
        auto* segment = control(screen, group + QLatin1Char('_') + QLatin1String(level));
        if (segment && segment->isChecked()) checked += QLatin1String(level);
    }
    return checked;  // exactly one selected: one name
}

Shown shownOn(QWidget* screen) {
    return {control(screen, QStringLiteral("keepScreenOnSwitch"))->isChecked(),
            control(screen, QStringLiteral("securityAlertsSwitch"))->isChecked(),
            checkedOf(screen, QStringLiteral("videoQuality")),
            checkedOf(screen, QStringLiteral("alertSensitivity"))};
}

Shown storedIn(const SettingsService& s) {
    return {s.keepScreenOn(), s.cryAlertsEnabled(), videoQualityName(s.videoQuality()),
            alertSensitivityName(s.alertSensitivity())};
}

void PrintTo(const Shown& s, std::ostream* os) {
    *os << "{keepScreenOn " << s.keepScreenOn << ", alerts " << s.securityAlerts << ", quality "
        << s.quality.toStdString() << ", sensitivity " << s.sensitivity.toStdString() << "}";
}

void click(QWidget* screen, const QString& name) {
    auto* button = control(screen, name);
    ASSERT_TRUE(button) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Both switches are on with nothing stored; every change is shown at once and stored; leaving and
// coming back, and a new start of the program on the same preference file, show what was stored.
TEST(SettingsScreenTest, EachSettingIsStoredAndSurvivesARestartOfTheProgram) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("preferences.json"));
    const Shown changed{false, false, QStringLiteral("low"), QStringLiteral("high")};
    {
        ProgramRun run(AppContext::fileStoreOpener(file), BuildConfig{},
                       lookupAppLocalizations(u"en"));
        auto* screen = run.openSettings();
        ASSERT_TRUE(screen) << "the settings button opens the settings screen";
        EXPECT_EQ(control<QLabel>(screen, QStringLiteral("title"))->text(),
                  QStringLiteral("Settings"));
        EXPECT_EQ(shownOn(screen),
                  (Shown{true, true, QStringLiteral("high"), QStringLiteral("medium")}));
        EXPECT_FALSE(control<QLabel>(screen, QStringLiteral("versionLine")))
            << "a build without a version shows none";

        click(screen, QStringLiteral("keepScreenOnSwitch"));
        click(screen, QStringLiteral("securityAlertsSwitch"));
        click(screen, QStringLiteral("videoQuality_low"));
        click(screen, QStringLiteral("alertSensitivity_high"));
        EXPECT_EQ(shownOn(screen), changed);
        EXPECT_EQ(storedIn(run.context.settings()), changed);

        // Back to the roles and in again.
        QTest::mouseClick(control<QToolButton>(screen, QStringLiteral("backButton")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return run.app->navigator().depth() == 1; }));
        auto* again = run.openSettings();
        ASSERT_TRUE(again);
        EXPECT_EQ(shownOn(again), changed);
    }
    // The next start reads the same file; this build names its version.
    BuildConfig versioned;
    versioned.appVersion = QStringLiteral("2.3.4");
    versioned.buildNumber = QStringLiteral("56");
    ProgramRun restarted(AppContext::fileStoreOpener(file), versioned,
                         lookupAppLocalizations(u"sk"));
    auto* screen = restarted.openSettings();
    ASSERT_TRUE(screen);
    EXPECT_EQ(control<QLabel>(screen, QStringLiteral("title"))->text(),
              QStringLiteral("Nastavenia"));
    EXPECT_EQ(shownOn(screen), changed);
    auto* version = control<QLabel>(screen, QStringLiteral("versionLine"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text(), QStringLiteral("Verzia 2.3.4+56"));
}

// A change the store refuses (a full disk) does not stay on screen as if it were kept: the screen
// shows the stored value again, and the next change that is stored shows as usual.
TEST(SettingsScreenTest, AChangeTheStoreRefusedShowsTheStoredValue) {
    struct Case {
        QString control;
        std::function<bool(const Shown&)>
            changed;  // whether the control's setting differs from the defaults
    };
    const Case cases[] = {
        {QStringLiteral("keepScreenOnSwitch"), [](const Shown& s) { return !s.keepScreenOn; }},
        {QStringLiteral("securityAlertsSwitch"), [](const Shown& s) { return !s.securityAlerts; }},
        {QStringLiteral("videoQuality_medium"),
         [](const Shown& s) { return s.quality == QLatin1String("medium"); }},
        {QStringLiteral("alertSensitivity_low"),
         [](const Shown& s) { return s.sensitivity == QLatin1String("low"); }},
    };
    const Shown defaults{true, true, QStringLiteral("high"), QStringLiteral("medium")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control.toStdString());
        MemoryPreferenceStore store;
        ProgramRun run([&store]() -> PreferenceStore& { return store; }, BuildConfig{},
                       lookupAppLocalizations(u"en"));
        auto* screen = run.openSettings();
        ASSERT_TRUE(screen);

        store.failNextWrites = 1;
        click(screen, c.control);
        EXPECT_EQ(store.writeCount, 0) << "the write was refused";
        EXPECT_EQ(storedIn(run.context.settings()), defaults);
        EXPECT_EQ(shownOn(screen), defaults) << "the screen shows what is stored";

        click(screen, c.control);
        EXPECT_TRUE(c.changed(shownOn(screen)));
        EXPECT_EQ(shownOn(screen), storedIn(run.context.settings()));
        EXPECT_NE(storedIn(run.context.settings()), defaults);
    }
}

// The link rows hand the build's addresses to the desktop; an address the desktop cannot open
// (the build names none) says so in the app's language.
TEST(SettingsScreenTest, LinkRowsOpenTheBuildsPagesOrSayTheyCouldNot) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    BuildConfig config;
    config.privacyUrl = QStringLiteral("https://orvanta.example/privacy");
    config.supportUrl = QStringLiteral("https://orvanta.example/support");
    MemoryPreferenceStore store;
    ProgramRun run([&store]() -> PreferenceStore& { return store; }, config,
                   lookupAppLocalizations(u"sk"));
    auto* screen = run.openSettings();
    ASSERT_TRUE(screen);

    click(screen, QStringLiteral("privacyLink"));
    click(screen, QStringLiteral("supportLink"));
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl(config.privacyUrl), QUrl(config.supportUrl)}));
    EXPECT_FALSE(run.app->snackBar().isVisible());

    click(screen, QStringLiteral("termsLink"));
    EXPECT_TRUE(run.app->snackBar().isVisible());
    EXPECT_EQ(run.app->snackBar().text(), QStringLiteral("Odkaz sa nepodarilo otvoriť"));
    EXPECT_EQ(catcher.opened.size(), 2);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

}  // namespace
}  // namespace orvanta::test

#include "settings_screen_test.moc"
