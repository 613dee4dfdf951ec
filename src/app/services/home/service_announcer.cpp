/*
 * Registers one service with the Avahi daemon over D-Bus and follows its signals to keep it
 * registered. announce() stores the service in _wanted and _restart() begins an attempt, in which
 * _register() fills an entry group and commits it; the outcome arrives later through
 * _onGroupState(). Collisions, a changed host name and a returning daemon lead back to _restart().
 * The _attempt lifetime ties these paths together: replacing it makes the coroutine of the earlier
 * attempt give up, so two attempts do not work on the group at once.
 */
#include "services/home/service_announcer.h"

#include "core/async.h"
#include "core/logging.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QVariant>

namespace orvanta {

namespace {
// Avahi offers "Name #2", "Name #3", …; a network that refuses this many is not worth insisting on.
constexpr int kMaxRenames = 32;
}  // namespace

ServiceAnnouncer::ServiceAnnouncer(QDBusConnection bus, QObject* parent)
    : Observable(parent), _bus(std::move(bus)) {
    avahi::registerTypes();
    if (!_bus.isConnected()) return;
    // Every entry group's signal, since ours has no path before Avahi answers; _onGroupState keeps
    // ours.
    _bus.connect(avahi::kService, QString(), avahi::kEntryGroup, QStringLiteral("StateChanged"),
                 this, SLOT(_onGroupState(QDBusMessage)));
    _bus.connect(avahi::kService, avahi::kServerPath, avahi::kServer,
                 QStringLiteral("StateChanged"), this, SLOT(_onServerState(QDBusMessage)));
    _watcher = std::make_unique<QDBusServiceWatcher>(avahi::kService, _bus,
                                                     QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this](const QString&, const QString&, const QString& newOwner) {
                         // The daemon's objects, our entry group among them, went with it.
                         _groupPath.clear();
                         // _wanted outlives the daemon, which is how a new owner of the bus name
                         // gets the service again. An empty newOwner means that the daemon left
                         // and none took its place.
                         if (!_wanted) return;
                         if (newOwner.isEmpty()) {
                             // A registration still waiting for the departed daemon is ended here,
                             // so that its late error cannot replace the state set below.
                             _attempt = std::make_unique<Lifetime>();
                             _announcedName.clear();
                             _setState(State::unavailable, DiscoveryProblem::avahiNotRunning);
                             return;
                         }
                         _restart();
                     });
}

ServiceAnnouncer::~ServiceAnnouncer() {
    // The attempt ends before the members go, so that no pending reply resumes a coroutine on a
    // half-destroyed object.
    _attempt->end();
    _dropGroup();
}

QString ServiceAnnouncer::problemText() const {
    return _problem ? discoveryProblemText(*_problem, _problemDetail) : QString();
}

void ServiceAnnouncer::announce(Service service) {
    // Only a new announcement resets the name to try. _restart() leaves it alone, so a service
    // that became "Nursery #2" asks for that name again after a daemon restart.
    _tryName = service.name;
    _wanted = std::move(service);
    _restart();
}

void ServiceAnnouncer::withdraw() {
    _wanted.reset();
    // Clearing _wanted and ending the attempt belong together: _register() reads _wanted after its
    // waits and relies on being stopped once it is empty.
    _attempt = std::make_unique<Lifetime>();
    _dropGroup();
    _announcedName.clear();
    _setState(State::idle);
}

void ServiceAnnouncer::_restart() {
    _attempt = std::make_unique<Lifetime>();
    _announcedName.clear();
    if (auto problem = avahi::busProblem(_bus)) {
        _setState(State::unavailable, *problem);
        return;
    }
    _setState(State::announcing);
    detach(_register(_attempt->token()), lcHome(), QStringLiteral("Announcing failed"));
}

QCoro::Task<> ServiceAnnouncer::_register(LifetimeToken attemptArg) {
    const LifetimeToken attempt = std::move(attemptArg);
    try {
        // What an earlier attempt added goes first: a group takes one set of records at a time.
        if (!_groupPath.isEmpty()) {
            co_await avahi::call(_bus, _groupPath, avahi::kEntryGroup, "Reset", QVariantList(),
                                 attempt);
        }
        const QDBusMessage server = co_await avahi::call(_bus, avahi::kServerPath, avahi::kServer,
                                                         "GetState", QVariantList(), attempt);
        // Avahi is still settling this machine's host name; its change to running brings us back.
        if (server.arguments().value(0).toInt() != avahi::serverRunning) co_return;
        // The group is kept between attempts and reused after its Reset. A new one is requested
        // only when the path was cleared, as after a daemon change or withdraw().
        if (_groupPath.isEmpty()) {
            const QDBusMessage group = co_await avahi::call(
                _bus, avahi::kServerPath, avahi::kServer, "EntryGroupNew", QVariantList(), attempt);
            _groupPath = qdbus_cast<QDBusObjectPath>(group.arguments().value(0)).path();
        }
        // Each turn offers _tryName and, on a local collision, swaps it for Avahi's alternative.
        // With kMaxRenames at 32, the first name and up to 32 alternatives are tried; a collision
        // on the 33rd try is thrown and ends in _fail().
        for (int renames = 0;; ++renames) {
            bool collided = false;
            const QVariantList service{avahi::kInterfaceAny,
                                       avahi::kProtocolAny,
                                       0u,
                                       _tryName,
                                       _wanted->type,
                                       QString(),
                                       QString(),
                                       QVariant::fromValue<quint16>(_wanted->port),
                                       QVariant::fromValue(_wanted->txt)};
            try {
                co_await avahi::call(_bus, _groupPath, avahi::kEntryGroup, "AddService", service,
                                     attempt);
            } catch (const avahi::CallError& e) {
                // Another service of this machine has the name.
                if (e.name() != avahi::kCollisionError || renames >= kMaxRenames) throw;
                collided = true;
            }
            if (!collided) break;
            const QVariantList taken{_tryName};
            const QDBusMessage alternative =
                co_await avahi::call(_bus, avahi::kServerPath, avahi::kServer,
                                     "GetAlternativeServiceName", taken, attempt);
            _tryName = alternative.arguments().value(0).toString();
        }
        // Commit only asks for publication. The state stays at announcing until the group's signal
        // reports it established, or reports a collision with another machine.
        co_await avahi::call(_bus, _groupPath, avahi::kEntryGroup, "Commit", QVariantList(),
                             attempt);
    } catch (const OwnerGone&) {
        // An attempt that was replaced must not reach _fail(), which would overwrite the state of
        // its successor.
        throw;
    } catch (const std::exception& e) {
        _fail(e);
    }
}

void ServiceAnnouncer::_onGroupState(const QDBusMessage& message) {
    // The subscription covers the signals of every entry group, so those of other paths are
    // dropped here, as are late ones after withdraw().
    if (_groupPath.isEmpty() || message.path() != _groupPath || !_wanted) return;
    const auto arguments = message.arguments();
    switch (arguments.value(0).toInt()) {
        case avahi::groupEstablished:
            // The name is set before the state, so that listeners told of the announced state
            // already read the right name.
            _announcedName = _tryName;
            qCDebug(lcHome).noquote() << "Announced as" << _announcedName;
            _setState(State::announced);
            break;
        case avahi::groupCollision:
            // Another machine on the network has the name: take Avahi's alternative and try again.
            qCInfo(lcHome).noquote() << "The name" << _tryName << "is taken on the network";
            detach(_rename(_attempt->token()), lcHome(), QStringLiteral("Renaming failed"));
            break;
        case avahi::groupFailure:
            _setState(State::unavailable, DiscoveryProblem::avahiFailed,
                      arguments.value(1).toString());
            break;
        default:
            break;
    }
}

QCoro::Task<> ServiceAnnouncer::_rename(LifetimeToken attemptArg) {
    const LifetimeToken attempt = std::move(attemptArg);
    try {
        const QVariantList taken{_tryName};
        const QDBusMessage alternative = co_await avahi::call(
            _bus, avahi::kServerPath, avahi::kServer, "GetAlternativeServiceName", taken, attempt);
        _tryName = alternative.arguments().value(0).toString();
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        _fail(e);
        co_return;
    }
    // This replaces the lifetime behind this coroutine's own token, so it has to stay the last
    // step, with no wait after it.
    _restart();
}

void ServiceAnnouncer::_onServerState(const QDBusMessage& message) {
    if (!_wanted) return;
    // Avahi drops its records while it renames this host, and wants them again once it runs.
    const int state = message.arguments().value(0).toInt();
    // Running while already announced needs nothing. Otherwise this resumes an attempt that
    // _register() left early because the server was not running yet.
    if (state == avahi::serverRunning && _state != State::announced) {
        _restart();
    } else if (state == avahi::serverCollision || state == avahi::serverRegistering) {
        // The restart takes the state back from announced to announcing. _register() then stops at
        // its server check, and the later change to running starts the attempt that counts.
        _restart();
    }
}

void ServiceAnnouncer::_dropGroup() {
    if (_groupPath.isEmpty()) return;
    // No reply is awaited, so this also works from the destructor. The path is forgotten at once
    // and a later attempt asks for a new group.
    avahi::callAndForget(_bus, _groupPath, avahi::kEntryGroup, QStringLiteral("Free"));
    _groupPath.clear();
}

void ServiceAnnouncer::_fail(const std::exception& error) {
    if (const auto* call = dynamic_cast<const avahi::CallError*>(&error)) {
        // Only avahiFailed keeps the group path, for the next attempt to reset, and passes on the
        // call's message. With other problems the path is forgotten, and the problem alone
        // supplies the text.
        if (call->problem() != DiscoveryProblem::avahiFailed) _groupPath.clear();
        _setState(State::unavailable, call->problem(),
                  call->problem() == DiscoveryProblem::avahiFailed ? call->message() : QString());
        return;
    }
    _setState(State::unavailable, DiscoveryProblem::avahiFailed, errorText(error));
}

void ServiceAnnouncer::_setState(State state, std::optional<DiscoveryProblem> problem,
                                 QString detail) {
    // Listeners hear only of real changes: the same state with the same problem and detail ends
    // here.
    if (state == _state && problem == _problem && detail == _problemDetail) return;
    _state = state;
    _problem = problem;
    _problemDetail = std::move(detail);
    if (_problem) qCDebug(lcHome).noquote() << "Not announced:" << problemText();
    notifyListeners();
}

}  // namespace orvanta
