// The window's secrets in a real keyring: a private session bus with gnome-keyring's Secret
// Service on it, and a bus without one, where they go to a file only the user can read.

#include "keychain_secret_store.h"
#include "core/clock.h"
#include "support/coro_test.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

namespace orvanta {
namespace {

using test::runTask;
using test::waitUntil;

// A session bus of the test's own; optionally with gnome-keyring's Secret Service, unlocked.
class PrivateSessionBus {
public:
    // If the bus does not start, address stays empty, and that is what callers must check. A
    // keyring that fails to start leaves the address set and shows only in its service never being
    // registered.
    explicit PrivateSessionBus(bool withKeyring) {
        _bus.setProgram(QStringLiteral("dbus-daemon"));
        // Without forking, the daemon stays a direct child that the destructor can stop. It prints
        // its address on standard output, where it is read below.
        _bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        _bus.start();
        // Waits for a complete line, because reading too early could return an empty or partial
        // address.
        if (!_bus.waitForStarted() || !waitUntil([&] { return _bus.canReadLine(); })) return;
        address = QString::fromUtf8(_bus.readLine()).trimmed();
        if (!withKeyring) return;
        // These settings apply to the keyring process only. They point it at the private bus and
        // at a temporary home, so the user's real keyring files are not touched.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.path());
        env.insert(QStringLiteral("HOME"), _home.path());
        _keyring.setProcessEnvironment(env);
        _keyring.setProgram(QStringLiteral("gnome-keyring-daemon"));
        _keyring.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                               QStringLiteral("--components=secrets")});
        _keyring.start();
        if (!_keyring.waitForStarted()) return;
        // With the unlock option the daemon reads the password from standard input until it ends,
        // so the channel has to be closed after writing or the daemon would keep waiting.
        _keyring.write("test-password");
        _keyring.closeWriteChannel();
    }
    ~PrivateSessionBus() {
        // The keyring is stopped first because it is a client of the bus. Each process gets five
        // seconds to end by itself before it is killed, and the last wait collects a killed one.
        for (QProcess* p : {&_keyring, &_bus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(2000);
        }
    }

    // Qt keeps connections by name for the whole process, so each test needs a name of its own; a
    // reused name could return a connection to an earlier test's bus.
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;

private:
    QTemporaryDir _home;
    QProcess _bus;
    QProcess _keyring;
};

// First: the keyring's test below points the process's GLib session bus at its own private bus
// for good.
TEST(KeychainSecretStoreTest, WithoutAKeyringTheSecretsGoToAFileOnlyTheUserCanRead) {
    PrivateSessionBus session(false);
    ASSERT_FALSE(session.address.isEmpty()) << "dbus-daemon did not start";
    QTemporaryDir dir;
    // The parent directory does not exist yet, so the store has to create it before writing.
    const QString file = dir.filePath(QStringLiteral("orvanta/secrets.json"));
    ManualClock clock;
    KeychainSecretStore store(clock, file, QStringLiteral("OrvantaTest"),
                              session.connect(QStringLiteral("plain-test")));
    runTask(store.write(QStringLiteral("turn_credential"), QStringLiteral("c0ffee")));
    EXPECT_TRUE(store.keptInFile());
    ASSERT_TRUE(QFile::exists(file));
    // Only the group and other bits are compared; the owner's are left out. Mode 0600 gives an
    // empty set and passes, while 0644 would leave two read bits and fail.
    EXPECT_EQ(QFileInfo(file).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(runTask(store.read(QStringLiteral("turn_credential"))), QStringLiteral("c0ffee"));
}

TEST(KeychainSecretStoreTest, SecretsGoToTheKeyringAndNowhereElse) {
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed (scripts/setup.sh installs it)";
    PrivateSessionBus session(true);
    ASSERT_FALSE(session.address.isEmpty()) << "dbus-daemon did not start";
    // QtKeychain's libsecret finds the keyring on the process's session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.address.toUtf8());
    // That is GLib's shared connection, which by default raises SIGTERM in the process once its
    // bus goes away: this bus stops at the end of the test, and the process runs on (the test
    // program handles what is queued after each test). GLib keeps the shared connection only
    // while someone holds it, so this test holds it until libsecret does.
    const std::unique_ptr<GDBusConnection, void (*)(gpointer)> shared(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), g_object_unref);
    ASSERT_TRUE(shared);
    g_dbus_connection_set_exit_on_close(shared.get(), FALSE);
    QDBusConnection bus = session.connect(QStringLiteral("keyring-test"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return bus.interface()
                ->isServiceRegistered(KeychainSecretStore::kSecretService)
                .value();
        },
        15000))
        << "the keyring did not come up";

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("secrets.json"));
    ManualClock clock;
    KeychainSecretStore store(clock, file, QStringLiteral("OrvantaTest"), bus);
    runTask(store.write(QStringLiteral("signaling_token"), QStringLiteral("t0ken0f15chars0")));
    EXPECT_FALSE(store.keptInFile());
    EXPECT_FALSE(QFile::exists(file)) << "no copy outside the keyring";

    // Another store (the next start of the program) reads it back from the keyring.
    KeychainSecretStore again(clock, file, QStringLiteral("OrvantaTest"), bus);
    EXPECT_EQ(runTask(again.read(QStringLiteral("signaling_token"))),
              QStringLiteral("t0ken0f15chars0"));
    runTask(again.write(QStringLiteral("signaling_token"), QString()));
    EXPECT_FALSE(runTask(again.read(QStringLiteral("signaling_token"))));
    EXPECT_FALSE(runTask(again.read(QStringLiteral("never_stored"))));
}

}  // namespace
}  // namespace orvanta
