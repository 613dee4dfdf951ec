#pragma once

#include "core/lifetime.h"
#include "core/observable.h"
#include "services/home/avahi_bus.h"

#include <QByteArrayList>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace orvanta {

// Announces one service on the local network with DNS-SD (mDNS) through the Avahi daemon, and
// keeps it announced: a name another service already uses becomes Avahi's alternative ("Name #2"),
// and a daemon that restarts, or comes only after us, gets the service again. Without Avahi it
// says why, and announces as soon as Avahi appears.
class ServiceAnnouncer final : public Observable {
    Q_OBJECT
public:
    enum class State {
        idle,         // nothing to announce
        announcing,   // asked Avahi, waiting for the network's answer
        announced,    // the network knows the service as announcedName()
        unavailable,  // it cannot be announced now: problem() says why
    };

    struct Service {
        QString name;
        QString type;  // e.g. "_orvanta._tcp"
        quint16 port = 0;
        QByteArrayList txt;  // "key=value" records
    };

    explicit ServiceAnnouncer(QDBusConnection bus, QObject* parent = nullptr);
    ~ServiceAnnouncer() override;

    // Replaces whatever was announced before.
    void announce(Service service);
    // Takes the service off the network.
    void withdraw();

    State state() const { return _state; }
    // The name the network knows the service by; empty until announced.
    const QString& announcedName() const { return _announcedName; }
    std::optional<DiscoveryProblem> problem() const { return _problem; }
    QString problemText() const;

private Q_SLOTS:
    void _onGroupState(const QDBusMessage& message);
    void _onServerState(const QDBusMessage& message);

private:
    // Starts a fresh attempt; the one before gives up.
    void _restart();
    QCoro::Task<> _register(LifetimeToken attempt);
    // After a collision on the network: Avahi's alternative name, then a fresh attempt.
    QCoro::Task<> _rename(LifetimeToken attempt);
    void _dropGroup();
    void _setState(State state, std::optional<DiscoveryProblem> problem = std::nullopt,
                   QString detail = QString());
    void _fail(const std::exception& error);

    QDBusConnection _bus;
    std::optional<Service> _wanted;
    // The name being tried: the wanted one, or Avahi's alternative after a collision.
    QString _tryName;
    QString _groupPath;
    State _state = State::idle;
    QString _announcedName;
    std::optional<DiscoveryProblem> _problem;
    QString _problemDetail;
    std::unique_ptr<QDBusServiceWatcher> _watcher;
    std::unique_ptr<Lifetime> _attempt = std::make_unique<Lifetime>();
};

}  // namespace orvanta
