/*
 * Builds the private network once for the whole test program and takes it down at the end. A
 * registered test environment runs setUp(), which enters a new network namespace, raises loopback,
 * starts a D-Bus daemon, points the system bus address at it and then starts Avahi. The order
 * matters: children inherit the namespace, and Qt must not touch the system bus before the address
 * is set. Everything lives in one shared State; a network present there means the tests can run,
 * and otherwise the stored reason says why they are skipped.
 */
#include "home/home_network.h"

#include "support/coro_test.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace orvanta::test {

namespace {

// A bus anyone on this (private) machine may use and own names on: only this program's children
// talk on it.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Loopback only, IPv4, nothing published but the services themselves and this host's address.
constexpr const char* kAvahiConfig = R"([server]
host-name=orvanta-home-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
)";

// Members are destroyed in reverse order, so both daemons go before the temporary folder that
// holds their configuration and the bus socket.
struct State {
    std::optional<HomeNetwork> network;
    QString reason;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<QProcess> avahi;
    QString avahiConfig;
};

// Created on first call, so it does not depend on the order in which static objects are
// initialized.
State& state() {
    static State s;
    return s;
}

// Searches only these folders, not PATH, because a user's PATH often lacks the sbin ones. Empty
// when the program is in none of them.
QString findProgram(const QString& name) {
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
               QStringLiteral("/bin")});
}

// Runs a short command; its output on failure, empty on success.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // waitForFinished() is also false when the program could not be started; with no output to
    // show, the message then falls back to QProcess's own error text. A failure text begins with
    // the command, so it is never mistaken for the empty string that means success.
    if (!p.waitForFinished(30'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString out = QString::fromUtf8(p.readAll()).trimmed();
        return program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) +
               QStringLiteral(" failed: ") + (out.isEmpty() ? p.errorString() : out);
    }
    return {};
}

// Asks Avahi for its server state over the system bus; -1 when no proper reply comes within two
// seconds, as while the daemon is down. It uses systemBus(), so it must not run before setUp() has
// set the bus address.
int avahiServerState() {
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Avahi"), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.Avahi.Server"), QStringLiteral("GetState"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 2'000);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toInt() : -1;
}

// Returns an empty string on success, otherwise the reason tests are skipped. The checks for
// programs and root come first because nothing here undoes the move into the new namespace.
QString setUp() {
    State& s = state();
    const QString ip = findProgram(QStringLiteral("ip"));
    const QString unshare = findProgram(QStringLiteral("unshare"));
    const QString dbus = findProgram(QStringLiteral("dbus-daemon"));
    const QString avahi = findProgram(QStringLiteral("avahi-daemon"));
    if (ip.isEmpty() || unshare.isEmpty() || dbus.isEmpty() || avahi.isEmpty()) {
        return QStringLiteral(
            "needs ip, unshare, dbus-daemon and avahi-daemon (scripts/setup.sh installs them)");
    }
    if (geteuid() != 0) return QStringLiteral("needs root for a private network namespace");
    // Threads this program starts from here on live in the new namespace with it; so do its
    // children.
    if (::unshare(CLONE_NEWNET) != 0) {
        return QStringLiteral("cannot make a private network namespace: ") +
               QString::fromUtf8(std::strerror(errno));
    }
    // Loopback carries no multicast unless told to; mDNS needs it.
    if (auto error =
            run(ip, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                     QStringLiteral("up"), QStringLiteral("multicast"), QStringLiteral("on")});
        !error.isEmpty()) {
        return error;
    }

    s.dir = std::make_unique<QTemporaryDir>();
    const QString socket = s.dir->filePath(QStringLiteral("system_bus_socket"));
    QFile busConfig(s.dir->filePath(QStringLiteral("bus.conf")));
    if (!busConfig.open(QIODevice::WriteOnly) ||
        busConfig.write(QString::fromLatin1(kBusConfig).arg(socket).toUtf8()) < 0) {
        return QStringLiteral("cannot write the bus configuration");
    }
    // Closing flushes the buffered text to disk before the daemon reads the file.
    busConfig.close();
    s.bus = std::make_unique<QProcess>();
    // With --nofork the daemon stays this QProcess's own child, so terminate() reaches it. The
    // address it prints doubles as the sign that it is listening.
    s.bus->start(dbus, {QStringLiteral("--config-file=") + busConfig.fileName(),
                        QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // The wait also ends when the daemon exits, so that a bad start does not use up the full time;
    // the last canReadLine() tells an address from an exit.
    if (!s.bus->waitForStarted(10'000) ||
        !waitUntil([&] { return s.bus->canReadLine() || s.bus->state() == QProcess::NotRunning; },
                   10'000) ||
        !s.bus->canReadLine()) {
        return QStringLiteral("dbus-daemon did not start: ") +
               QString::fromUtf8(s.bus->readAllStandardError());
    }
    const QString address = QString::fromUtf8(s.bus->readLine()).trimmed();
    // Before anything here asks for the system bus: Qt connects to it once, on first use.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());

    s.avahiConfig = s.dir->filePath(QStringLiteral("avahi-daemon.conf"));
    QFile avahiConfig(s.avahiConfig);
    if (!avahiConfig.open(QIODevice::WriteOnly) || avahiConfig.write(kAvahiConfig) < 0) {
        return QStringLiteral("cannot write the Avahi configuration");
    }
    avahiConfig.close();
    // Set before Avahi is up because startAvahi() reads busAddress from it; reset on failure so
    // that homeNetwork() gives null.
    s.network = HomeNetwork{address};
    if (!s.network->startAvahi()) {
        s.network.reset();
        return QStringLiteral("avahi-daemon did not come up: ") +
               QString::fromUtf8(s.avahi ? s.avahi->readAll() : QByteArray());
    }
    return {};
}

// Avahi stops first, while the bus it is connected to still runs. The bus is checked separately
// because it may be running even when Avahi never came up and there is no network.
void tearDown() {
    State& s = state();
    if (s.network) s.network->stopAvahi();
    if (s.bus) {
        s.bus->terminate();
        s.bus->waitForFinished(10'000);
    }
    s.network.reset();
}

class HomeNetworkEnvironment final : public ::testing::Environment {
public:
    // A failed setup is stored, not reported as a test failure, so only the tests that require the
    // network are skipped.
    void SetUp() override { state().reason = setUp(); }
    void TearDown() override { tearDown(); }
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
[[maybe_unused]] const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new HomeNetworkEnvironment);

}  // namespace

// True only when Avahi reports itself running. The wait also ends if the process dies, hence the
// second look at the state. Stop a running daemon first: replacing its QProcess kills it.
bool HomeNetwork::startAvahi() {
    State& s = state();
    // Avahi keeps its PID file and socket in a fixed folder; a folder of its own (a private mount)
    // lets it run beside the machine's Avahi, if there is one.
    QDir().mkpath(QStringLiteral("/run/avahi-daemon"));
    s.avahi = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    s.avahi->setProcessEnvironment(env);
    s.avahi->setProcessChannelMode(QProcess::MergedChannels);
    // The two arguments after the script become $0, the daemon's path, and $1, its configuration.
    // Through exec the daemon replaces the shell, so stopAvahi() signals the daemon itself.
    // Private propagation keeps the tmpfs mount out of the machine's own view.
    s.avahi->start(
        findProgram(QStringLiteral("unshare")),
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
         QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount -t tmpfs tmpfs /run/avahi-daemon && exec \"$0\" -f \"$1\" "
                        "--no-drop-root --no-chroot "
                        "--no-rlimits --no-proc-title"),
         findProgram(QStringLiteral("avahi-daemon")), s.avahiConfig});
    // Running: it has settled this host's name on the network.
    return waitUntil(
               [&] { return avahiServerState() == 2 || s.avahi->state() == QProcess::NotRunning; },
               20'000) &&
           avahiServerState() == 2;
}

void HomeNetwork::stopAvahi() {
    State& s = state();
    if (!s.avahi || s.avahi->state() == QProcess::NotRunning) return;
    s.avahi->terminate();
    // A daemon that ignores the polite request for ten seconds is killed; the last wait then
    // collects it, and returns at once if it had already ended.
    if (!s.avahi->waitForFinished(10'000)) s.avahi->kill();
    s.avahi->waitForFinished(5'000);
}

bool HomeNetwork::restartAvahi() {
    stopAvahi();
    return startAvahi();
}

// The pointer leads into the shared State and is valid until tearDown() resets the network;
// callers do not own it.
HomeNetwork* homeNetwork() {
    State& s = state();
    return s.network ? &*s.network : nullptr;
}

// The reason is also empty before setup has run, so a general text stands in and a skipped test
// still says something.
QString homeNetworkUnavailableReason() {
    const QString& reason = state().reason;
    return reason.isEmpty() ? QStringLiteral("no home network") : reason;
}

}  // namespace orvanta::test
