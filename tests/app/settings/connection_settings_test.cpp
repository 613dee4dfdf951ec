// The window's own connection choice: what a typed server address means, where the secrets go,
// who wins (the config file and the environment over the window), and the small stores that
// come with the desktop camera (its kept PIN, the login entry, the capture devices).

#include "config/build_config.h"
#include "core/errors.h"
#include "platform/autostart_entry.h"
#include "platform/capture_devices.h"
#include "platform/preference_store.h"
#include "platform/secret_store.h"
#include "services/session/kept_camera_pin.h"
#include "services/settings/settings_service.h"
#include "support/coro_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using test::runTask;

TEST(SignalingBaseFromTypedTest, WhatAUserTypesBecomesAnEndpoint) {
    const struct {
        const char* typed;
        const char* endpoint;  // null: not an address
    } cases[] = {
        {"signal.example.net:8787", "https://signal.example.net:8787/signal.php"},
        {"  https://signal.example.net  ", "https://signal.example.net/signal.php"},
        {"http://192.168.1.5:8787/", "http://192.168.1.5:8787/signal.php"},
        {"https://host/custom/signal.php", "https://host/custom/signal.php"},
        {"https://host:8787/signal.php?token=abc", "https://host:8787/signal.php"},
        {"", nullptr},
        {"ftp://host", nullptr},
        {"https://", nullptr},
    };
    for (const auto& c : cases) {
        const auto endpoint = signalingBaseFromTyped(QString::fromUtf8(c.typed));
        if (c.endpoint) {
            // ASSERT rather than EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(endpoint) << c.typed;
            EXPECT_EQ(*endpoint, QString::fromUtf8(c.endpoint)) << c.typed;
        } else {
            EXPECT_FALSE(endpoint)
                << c.typed << " -> " << endpoint.value_or(QString()).toStdString();
        }
    }
}

// Holds what outlives a single run of the window: both stores belong to this struct, so destroying
// the service and calling start() again on the same Window plays a restart.
struct Window {
    MemoryPreferenceStore prefs;
    MemorySecretStore secrets;
    PreferenceStoreOpener opener() {
        // The opener captures this, so the Window must stay in place and outlive every service
        // made from it.
        return [this]() -> PreferenceStore& { return prefs; };
    }
    // Passing the secret store is what makes the service follow the window's own connection; the
    // station further down leaves it out and gets the configuration only. init() has finished
    // before the service is returned, so callers see the stored values.
    std::unique_ptr<SettingsService> start(BuildConfig config = BuildConfig::defaults()) {
        auto settings = std::make_unique<SettingsService>(opener(), config, &secrets);
        runTask(settings->init());
        return settings;
    }
};

// A complete server choice. The token and the TURN credential are different texts, so a mix-up
// between the two would show.
ConnectionSettings aServer() {
    ConnectionSettings c;
    c.mode = ConnectionMode::server;
    c.server = {QStringLiteral("signal.example.net:8787"), QStringLiteral("t0ken0f15chars0"),
                QStringLiteral("turn.example.net"), QStringLiteral("family"),
                QStringLiteral("turn-secret-28")};
    return c;
}

TEST(WindowConnectionTest, HomeUntilAServerIsSavedThenTheServerWithItsTokenAcrossARestart) {
    Window w;
    auto settings = w.start();
    EXPECT_TRUE(settings->endpoint().isHome()) << "a fresh window works at home";

    // Both spies are attached after start(), so they count only what the save emits.
    QSignalSpy changed(settings.get(), &SettingsService::connectionChanged);
    QSignalSpy quality(settings.get(), &Observable::changed);
    runTask(settings->setConnection(aServer()));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(quality.count(), 0) << "the live sessions hear of the video quality only";
    // The typed address has no scheme and no path; the endpoint is its https form with the token
    // added as the query.
    const SignalingEndpoint server{
        SignalingEndpoint::Kind::server,
        QStringLiteral("https://signal.example.net:8787/signal.php?token=t0ken0f15chars0")};
    EXPECT_EQ(settings->endpoint(), server);
    EXPECT_EQ(settings->signalingUrl(), server.url);

    // The secrets are in the secret store and nowhere in the preference file.
    EXPECT_EQ(w.secrets.values[SettingsService::kTokenSecret], QStringLiteral("t0ken0f15chars0"));
    EXPECT_EQ(w.secrets.values[SettingsService::kTurnCredentialSecret],
              QStringLiteral("turn-secret-28"));
    // Looks for fragments of the secrets, not the whole values, so a token tucked into a stored
    // address would be found too. A key that was never written reads as empty and passes.
    for (const QString& key :
         {SettingsService::kConnectionModeKey, SettingsService::kServerAddressKey,
          SettingsService::kTurnHostKey, SettingsService::kTurnUserKey}) {
        const QString value = w.prefs.getString(key).value_or(QString());
        EXPECT_FALSE(value.contains(QLatin1String("t0ken")) ||
                     value.contains(QLatin1String("turn-secret")));
    }
    EXPECT_FALSE(w.prefs.contains(SettingsService::kTokenSecret));

    // The next start reads it all back, the TURN server included.
    settings.reset();
    // A new service over the same two stores: whatever it knows now must have come from them.
    auto again = w.start();
    EXPECT_EQ(again->connection(), aServer());
    EXPECT_EQ(again->endpoint(), server);
    // The TURN server is expected first in the list. Its host was typed without a port, and 3478
    // is filled in.
    const rtc::IceServer turn = again->iceServers().first();
    EXPECT_EQ(turn.urls.first(), QStringLiteral("turn:turn.example.net:3478?transport=udp"));
    EXPECT_EQ(turn.credential, QStringLiteral("turn-secret-28"));

    // Back home: the server's fields stay for another time, the endpoint is home.
    ConnectionSettings home = aServer();
    // Only the mode differs from the saved server, so the address check below shows that saving
    // home mode does not clear the server's fields.
    home.mode = ConnectionMode::home;
    runTask(again->setConnection(home));
    EXPECT_TRUE(again->endpoint().isHome());
    EXPECT_EQ(again->connection().server.address, QStringLiteral("signal.example.net:8787"));
}

TEST(WindowConnectionTest, TheConfigFileAndTheEnvironmentWinOverTheWindow) {
    Window w;
    BuildConfig config = BuildConfig::defaults();
    // Sets the server but no TURN values, so the two "set outside" answers must differ. A key the
    // configuration does not know is not recorded as set.
    config.applyConfigText(
        QStringLiteral("ORVANTA_SIGNALING_BASE=https://conf.example/signal.php\n"
                       "ORVANTA_SIGNAL_TOKEN=conftoken000000\n"
                       "ORVANTA_UNKNOWN=1\n"));
    EXPECT_TRUE(config.serverSetOutside());
    EXPECT_FALSE(config.turnSetOutside());
    EXPECT_FALSE(config.setOutside(QStringLiteral("ORVANTA_UNKNOWN")));
    auto settings = w.start(config);
    // Saving is still accepted while the configuration wins; it just has no effect on the endpoint
    // in use.
    runTask(settings->setConnection(aServer()));
    EXPECT_TRUE(settings->connectionSetOutside());
    EXPECT_EQ(settings->endpoint().url,
              QStringLiteral("https://conf.example/signal.php?token=conftoken000000"));
    // Nor does the window's TURN server replace what the configuration says.
    for (const rtc::IceServer& entry : settings->iceServers())
        EXPECT_FALSE(entry.urls.join(' ').contains("turn.example.net"));

    // A station or a tool (no secret store) follows the configuration only, whatever the
    // window stored in the same preference file.
    SettingsService station(w.opener(), BuildConfig::defaults());
    // This service shares the preferences written above but has no secret store, so its endpoint
    // must equal the plain defaults.
    runTask(station.init());
    EXPECT_EQ(station.endpoint().url, BuildConfig::defaults().signalingUrl());
}

TEST(WindowConnectionTest, TheKeyringIsAskedOnlyOnceAServerWasSetAndItsFailuresAreNoReasonNotToStart) {
    Window w;
    // Arms one failure of the secret store. The counter drops when an operation uses it up, so it
    // also tells whether the store was asked at all.
    w.secrets.failNext = 1;
    auto settings = w.start();
    EXPECT_EQ(w.secrets.failNext, 1) << "a window that never had a server did not ask the keyring";
    EXPECT_TRUE(settings->endpoint().isHome());

    // A failed save stores nothing: no server without its token.
    EXPECT_THROW(runTask(settings->setConnection(aServer())), AppError);
    // If the mode were stored although the secrets were not, the next start would pick a server it
    // has no token for.
    EXPECT_FALSE(w.prefs.contains(SettingsService::kConnectionModeKey));
    EXPECT_TRUE(settings->endpoint().isHome());

    // The throw above used up the armed failure, so the same save now succeeds and leaves a server
    // for the next start to find.
    runTask(settings->setConnection(aServer()));
    settings.reset();
    w.secrets.failNext = 1;
    auto locked = w.start();
    EXPECT_EQ(w.secrets.failNext, 0) << "a window with a server asks the keyring at its start";
    EXPECT_TRUE(locked->connection().server.token.isEmpty()) << "the keyring said no; the window starts anyway";
}

TEST(FileSecretStoreTest, OnlyTheOwnerCanReadItAndAnEmptySecretIsRemoved) {
    QTemporaryDir dir;
    // The folder "sub" does not exist yet; the first write has to create it.
    FileSecretStore store(dir.filePath(QStringLiteral("sub/secrets.json")));
    runTask(store.write(QStringLiteral("signaling_token"), QStringLiteral("t0ken0f15chars0")));
    runTask(store.write(QStringLiteral("turn_credential"), QStringLiteral("c")));
    // Clears the owner's read and write bits, which Qt reports under both the User and the Owner
    // flags. Anything left over, such as a group or other bit, fails the comparison.
    EXPECT_EQ(QFileInfo(store.path()).permissions() &
                  ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
              QFile::Permissions());
    EXPECT_EQ(runTask(store.read(QStringLiteral("signaling_token"))),
              QStringLiteral("t0ken0f15chars0"));
    runTask(store.write(QStringLiteral("signaling_token"), QString()));
    // Reading a removed secret gives an empty optional, not an empty string, and the other secret
    // in the file is untouched.
    EXPECT_FALSE(runTask(store.read(QStringLiteral("signaling_token"))));
    EXPECT_EQ(runTask(store.read(QStringLiteral("turn_credential"))), QStringLiteral("c"));
    EXPECT_TRUE(store.keptInFile());
}

TEST(KeptCameraPinTest, TheSamePinUntilANewOneIsAskedFor) {
    MemoryPreferenceStore prefs;
    KeptCameraPin kept([&]() -> PreferenceStore& { return prefs; });
    EXPECT_FALSE(kept.stored());
    const QString first = kept.takeOrMake();
    EXPECT_TRUE(KeptCameraPin::isPin(first));
    EXPECT_EQ(kept.takeOrMake(), first);
    // A second object over the same preferences finds the first one's PIN, so the PIN lives in the
    // store and not in the object.
    EXPECT_EQ(KeptCameraPin([&]() -> PreferenceStore& { return prefs; }).stored(), first)
        << "a restart";
    const QString second = kept.renew();
    EXPECT_NE(second, first);
    EXPECT_EQ(kept.takeOrMake(), second);

    // Written past the class, with a letter in it: stored() checks the form on reading and reports
    // no PIN.
    prefs.setString(KeptCameraPin::kKey, QStringLiteral("12a456"));
    EXPECT_FALSE(kept.stored()) << "what is kept must look like a PIN";
}

TEST(AutostartEntryTest, TheEntryRunsTheCommandAndGoesAgain) {
    QTemporaryDir dir;
    AutostartEntry entry(dir.filePath(QStringLiteral("autostart/orvanta-camera.desktop")));
    EXPECT_FALSE(entry.enabled());
    // The arguments are picked for their characters: a space, a percent sign, a double quote, a
    // dollar sign and a backslash each need their own treatment in an Exec line.
    entry.enable({QStringLiteral("/opt/my apps/orvanta"), QStringLiteral("--camera"),
                  QStringLiteral("--preferences"), QStringLiteral("/home/a/100%\"$x\\.json")});
    ASSERT_TRUE(entry.enabled());
    QFile file(entry.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    // Two layers of escaping apply. Quoting puts a backslash before a quote, dollar or backslash,
    // then the desktop file's string rules double every backslash. So a quote ends up behind two
    // backslashes and one backslash becomes four. A percent sign is doubled because a single one
    // starts a field code. Plain arguments such as --camera stay unquoted.
    EXPECT_TRUE(
        text.contains(QStringLiteral("\nExec=\"/opt/my apps/orvanta\" --camera --preferences "
                                     "\"/home/a/100%%\\\\\"\\\\$x\\\\\\\\.json\"\n")))
        << text.toStdString();
    file.close();

    // A desktop that hides the entry (the user turned it off there) counts as off.
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The file still exists after this, so enabled() has to read its contents and not just look
    // for it.
    file.write("Hidden=true\n");
    file.close();
    EXPECT_FALSE(entry.enabled());

    entry.disable();
    EXPECT_FALSE(QFile::exists(entry.path()));
    entry.disable();  // already gone: fine
}

TEST(AutostartEntryTest, TheDefaultPlaceFollowsXdgConfigHome) {
    QTemporaryDir dir;
    // The environment belongs to the whole process, so the old value is kept and put back for the
    // tests that follow.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    // EXPECT lets the test run on after a mismatch, so the variable is restored in either case.
    EXPECT_EQ(AutostartEntry::defaultPath(),
              dir.filePath(QStringLiteral("autostart/orvanta-camera.desktop")));
    // A null value means the variable was not set, which is restored by removing it, not by
    // setting it to empty.
    if (before.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", before);
    }
}

TEST(CaptureDevicesTest, OnlyNodesThatAreV4l2CaptureDevicesCount) {
    QTemporaryDir dir;
    // Named like a camera, but no device: the capability query fails on it.
    QFile fake(dir.filePath(QStringLiteral("video0")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.close();
    EXPECT_TRUE(v4l2CaptureDevices(dir.path()).isEmpty());
    // A folder that does not exist gives an empty list and no error.
    EXPECT_TRUE(v4l2CaptureDevices(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

}  // namespace
}  // namespace orvanta
