/*
 * Runs a signaling server for one camera's room and announces it on the network. start() replaces
 * a running server, opens the port and only then announces, because the port may not be known
 * before; stop() undoes this in reverse. Both addresses handed out, the one to type on a viewer
 * and the local URL, derive from _listening, with a wildcard host replaced by one that can be
 * reached.
 */
#include "services/home/home_camera_host.h"

#include "core/errors.h"
#include "core/logging.h"
#include "platform/preference_store.h"

#include <server_log.h>
#include <signal_server.h>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSysInfo>

namespace orvanta {

namespace {

// A household's viewers hold a couple of connections each; this leaves room for a few more
// devices and keeps a flood from costing the camera its descriptors.
constexpr std::size_t kMaxConnections = 128;

bool isWildcard(const QString& host) {
    const QHostAddress address(host);
    return address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 ||
           address == QHostAddress::Any;
}

bool isPrivateIPv4(const QHostAddress& address) {
    return address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
           address.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
           address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16);
}

// This machine's address on the home network: a private IPv4 address of an interface that is
// up, else any other IPv4 address but loopback, else loopback.
QString homeNetworkAddress() {
    QString fallback;
    for (const auto& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const auto& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLinkLocal())
                continue;
            if (isPrivateIPv4(address)) return address.toString();
            if (fallback.isEmpty()) fallback = address.toString();
        }
    }
    return fallback.isEmpty() ? QStringLiteral("127.0.0.1") : fallback;
}

// The server's log lines (from its own thread) go to this component's category.
void routeServerLog() {
    // The static's initializer runs once per process, so the sink is set a single time however
    // many hosts are started.
    static const bool routed = [] {
        server::setLogSink([](server::LogLevel level, std::string_view text) {
            const QString line =
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            if (level >= server::LogLevel::warning) {
                qCWarning(lcHome).noquote() << "Signaling:" << line;
            } else {
                qCDebug(lcHome).noquote() << "Signaling:" << line;
            }
        });
        return true;
    }();
    (void)routed;
}

}  // namespace

struct HomeCameraHost::Server {
    std::unique_ptr<server::SignalServer> signal;
};

QString HomeCameraHost::defaultName() {
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? QStringLiteral("Orvanta camera") : host;
}

std::optional<quint16> HomeCameraHost::keptPort(PreferenceStore& prefs) {
    const std::optional<qint64> port = prefs.getInt(kPortKey);
    // The stored number is checked at its full 64 bits before it is narrowed, or 65537 would come
    // back as port 1. Zero is refused because it stands for "any free port" in Options.
    if (!port || *port <= 0 || *port > 65535) return std::nullopt;
    return static_cast<quint16>(*port);
}

void HomeCameraHost::keepPort(PreferenceStore& prefs, quint16 port) {
    prefs.setInt(kPortKey, port);
}

HomeCameraHost::HomeCameraHost(QDBusConnection bus, QObject* parent)
    : Observable(parent), _announcer(std::move(bus)) {
    QObject::connect(&_announcer, &Observable::changed, this, [this] { notifyListeners(); });
}

HomeCameraHost::~HomeCameraHost() {
    stop();
}

bool HomeCameraHost::running() const {
    return _server != nullptr;
}

void HomeCameraHost::start(const QString& pin, const Options& options) {
    // The old server goes first, since it may hold the very port asked for. If the new one then
    // fails to open, the camera is left not running.
    stop();
    routeServerLog();
    server::ServerOptions settings;
    settings.host = options.listen.host.toStdString();
    settings.home = server::HomeRoom{pin.toStdString(), kMaxViewers};
    settings.maxConnections = kMaxConnections;
    // Each try builds its own server, so one whose start() threw is destroyed before the next try.
    auto run = [&settings](quint16 port) {
        settings.port = port;
        auto signal = std::make_unique<server::SignalServer>(settings);
        signal->start();
        return signal;
    };
    auto made = std::make_unique<Server>();
    try {
        // The preferred port counts only when the caller left the port open. With listen port 0
        // and preferred 41234, 41234 is tried first and a failure falls through to port 0; with
        // listen port 5000, only 5000 is tried and its failure is thrown.
        if (options.listen.port == 0 && options.preferredPort != 0) {
            try {
                made->signal = run(options.preferredPort);
            } catch (const std::exception& e) {
                qCInfo(lcHome).noquote() << "Port" << options.preferredPort << "is not free ("
                                         << e.what() << "); taking another";
            }
        }
        if (!made->signal) made->signal = run(options.listen.port);
    } catch (const std::exception& e) {
        throw HomeHostError(QStringLiteral("cannot listen on %1: %2")
                           .arg(options.listen.text(), QString::fromUtf8(e.what())));
    }
    // The port is read back from the server, because the requested one may have been 0.
    _listening = HomeAddress{options.listen.host, made->signal->port()};
    _server = std::move(made);
    _announcer.announce(ServiceAnnouncer::Service{
        options.name, kServiceType, _listening.port, {QByteArrayLiteral("v=") + kProtocolVersion}});
    notifyListeners();
}

void HomeCameraHost::stop() {
    // Returning early when nothing runs lets start() and the destructor call this freely, without
    // a needless notification.
    if (!_server) return;
    // The announcement is withdrawn before the server closes, so that the name does not go on
    // pointing viewers to a closed port.
    _announcer.withdraw();
    _server->signal->stop();
    _server.reset();
    notifyListeners();
}

HomeAddress HomeCameraHost::typedAddress() const {
    if (!isWildcard(_listening.host)) return _listening;
    return HomeAddress{homeNetworkAddress(), _listening.port};
}

QString HomeCameraHost::localUrl() const {
    if (!isWildcard(_listening.host)) return _listening.signalingUrl();
    const bool v6 = QHostAddress(_listening.host).protocol() == QAbstractSocket::IPv6Protocol;
    return HomeAddress{v6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"), _listening.port}
        .signalingUrl();
}

}  // namespace orvanta
