#pragma once

#include "core/lifetime.h"
#include "core/observable.h"
#include "services/home/avahi_bus.h"
#include "services/home/home_address.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class QDBusServiceWatcher;

namespace orvanta {

class Clock;
class TimerHandle;

// A camera that announces itself on the home network.
struct FoundCamera {
    QString name;      // the camera's name, unique on the network
    QString host;      // the address to reach it at
    quint16 port = 0;  // where its signaling listens
    QString hostName;  // its machine's mDNS name, e.g. "nursery.local"
    QString version;   // the protocol version it announces

    HomeAddress address() const { return HomeAddress{host, port}; }
    bool operator==(const FoundCamera&) const = default;
};

// The cameras announced on the home network (DNS-SD service type _orvanta._tcp), live as they
// come, move to another address and go. Browses through the Avahi daemon; without it, problem()
// says why and the list stays empty until Avahi appears.
class CameraBrowser final : public Observable {
    Q_OBJECT
public:
    static inline const QString kServiceType = QStringLiteral("_orvanta._tcp");
    // A camera whose address could not be learned is asked again after this long.
    static constexpr qint64 kResolveRetryMs = 5'000;

    CameraBrowser(Clock& clock, QDBusConnection bus, QObject* parent = nullptr);
    ~CameraBrowser() override;

    // Begins browsing; again and again is harmless.
    void start();

    // Sorted by name.
    const std::vector<FoundCamera>& cameras() const { return _cameras; }
    std::optional<FoundCamera> camera(const QString& name) const;
    // Avahi has listed every camera it knew when browsing began; more may come later.
    bool settled() const { return _settled; }
    std::optional<DiscoveryProblem> problem() const { return _problem; }
    QString problemText() const;

    // The camera of that name once it is announced; fails with WaitTimedOut ("Finding the camera
    // timed out") when it is not within `timeoutMs`, and with AppError (problemText()) as soon as
    // the network cannot be asked.
    QCoro::Task<FoundCamera> waitForCamera(QString name, qint64 timeoutMs);
    // Completes once Avahi has listed what it knows and every camera listed has its address, or
    // after `timeoutMs`, or at once when Avahi cannot be asked.
    QCoro::Task<> settle(qint64 timeoutMs);

Q_SIGNALS:
    // A camera appeared, or its address changed.
    void cameraFound(const orvanta::FoundCamera& camera);
    void cameraLost(const QString& name);

private Q_SLOTS:
    void _onBrowserSignal(const QDBusMessage& message);
    void _onResolverSignal(const QDBusMessage& message);

private:
    // One announcement as Avahi reports it: a camera shows once per network interface and
    // protocol it is seen on.
    using ItemKey = std::tuple<int, int, QString, QString>;  // interface, protocol, name, domain
    struct Item {
        QString resolverPath;
        std::optional<FoundCamera> found;
        int failures = 0;
        std::unique_ptr<TimerHandle> retry;
    };

    void _begin();
    // Forgets the daemon's objects (it went, or we start over).
    void _endSession();
    QCoro::Task<> _browse(LifetimeToken session);
    QCoro::Task<> _resolve(ItemKey key, LifetimeToken session);
    void _freeResolver(Item& item);
    // Signals that came before the reply naming their object, handed over once it is known.
    void _replayEarly(const QString& path);
    void _keepEarly(const QDBusMessage& message);
    // Recomputes the list from the items and tells what changed.
    void _publish();
    void _setProblem(std::optional<DiscoveryProblem> problem, QString detail = QString());

    Clock& _clock;
    QDBusConnection _bus;
    bool _started = false;
    bool _settled = false;
    QString _browserPath;
    std::map<ItemKey, Item> _items;
    std::vector<FoundCamera> _cameras;
    std::deque<QDBusMessage> _early;
    std::optional<DiscoveryProblem> _problem;
    QString _problemDetail;
    std::unique_ptr<QDBusServiceWatcher> _watcher;
    Lifetime _lifetime;
    // One browsing session per daemon instance.
    std::unique_ptr<Lifetime> _session = std::make_unique<Lifetime>();
};

}  // namespace orvanta
