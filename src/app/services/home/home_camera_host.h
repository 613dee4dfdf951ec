#pragma once

#include "core/errors.h"
#include "core/observable.h"
#include "services/home/home_address.h"
#include "services/home/service_announcer.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

namespace orvanta {

class PreferenceStore;

// The camera's meeting point cannot be opened (the address is taken, or not this machine's).
class HomeHostError : public AppError {
public:
    using AppError::AppError;
};

// A camera's own meeting point at home: the signaling server (the same code as orvanta-signal,
// run inside the camera's process) on the home network, serving this camera's room and nothing
// else, announced with DNS-SD so that viewers find the camera by name. No access token: the PIN
// guards the room, with the server's per-address guess limits, and the room takes at most
// kMaxViewers viewers. Plain HTTP: signaling on the home network carries the PIN and the
// connection offers in clear; the media themselves are encrypted (DTLS-SRTP).
//
// Observable: changes of the announcement (announced, its name, or why not) notify.
class HomeCameraHost final : public Observable {
    Q_OBJECT
public:
    static constexpr int kMaxViewers = 4;
    static inline const QString kServiceType = QStringLiteral("_orvanta._tcp");
    // The protocol version in the announcement's TXT record ("v=1"): viewers can tell cameras
    // they cannot talk to.
    static inline const QByteArray kProtocolVersion = QByteArrayLiteral("1");

    // Where a camera keeps the port of its last start (the window's camera and the station's share it,
    // as they share the PIN).
    static inline const QString kPortKey = QStringLiteral("station_home_port");
    // The port kept under kPortKey; nothing when none is kept or what is kept is no port. Both
    // throw AppError when the store fails.
    static std::optional<quint16> keptPort(PreferenceStore& prefs);
    static void keepPort(PreferenceStore& prefs, quint16 port);
    // What a camera is called on the network unless it is given a name: this machine's host name.
    static QString defaultName();

    struct Options {
        QString name;  // what viewers see in their list
        // Where to listen; port 0: `preferredPort` when it is free, else any free port.
        HomeAddress listen{QStringLiteral("0.0.0.0"), 0};
        // The port of the last start, so that an address typed on a viewer stays good.
        quint16 preferredPort = 0;
    };

    explicit HomeCameraHost(QDBusConnection bus, QObject* parent = nullptr);
    ~HomeCameraHost() override;

    // Serves the room of `pin` and announces the camera. Fails with HomeHostError when the address
    // cannot be used (taken, not this machine's); a missing Avahi is no failure (see announcer()).
    void start(const QString& pin, const Options& options);
    // Closes the room and takes the announcement off the network.
    void stop();

    bool running() const;
    // Where the server listens.
    HomeAddress listening() const { return _listening; }
    // What viewers type when they cannot find the camera by name: the listening address, or this
    // machine's address on the home network when it listens on all of them.
    HomeAddress typedAddress() const;
    // Where the camera's own station reaches its server.
    QString localUrl() const;

    const ServiceAnnouncer& announcer() const { return _announcer; }

private:
    struct Server;
    std::unique_ptr<Server> _server;
    HomeAddress _listening;
    ServiceAnnouncer _announcer;
};

}  // namespace orvanta
