/*
 * Keeps a live list of announced cameras by driving the Avahi daemon's asynchronous D-Bus objects:
 * a browser signal adds an item, a resolver learns its address, and _publish() turns the items
 * into the public list and emits the differences. Signals can overtake the reply that names their
 * object, so those for unknown paths are parked and replayed once the path is stored. What one
 * daemon instance provides belongs to _session, which is replaced when the daemon's bus name
 * changes owner. The two waiting methods, waitForCamera() and settle(), build on the signals this
 * produces.
 */
#include "services/home/camera_browser.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/logging.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

#include <algorithm>

namespace orvanta {

namespace {
// Signals for objects not yet known; more than a few means they are for objects long gone.
constexpr std::size_t kMaxEarlySignals = 64;

// The '=' is part of the compared prefix, so key "v" takes "2" from "v=2" but does not match
// "version=2". The first matching record wins; a missing key gives an empty string.
QString txtValue(const QList<QByteArray>& txt, const QByteArray& key) {
    for (const auto& record : txt) {
        if (record.startsWith(key + '=')) return QString::fromUtf8(record.mid(key.size() + 1));
    }
    return {};
}
}  // namespace

CameraBrowser::CameraBrowser(Clock& clock, QDBusConnection bus, QObject* parent)
    : Observable(parent), _clock(clock), _bus(std::move(bus)) {
    avahi::registerTypes();
}

CameraBrowser::~CameraBrowser() {
    // Both lifetimes end before the daemon's objects are freed, so waits bound to them do not
    // outlast this object. The Free calls expect no answer, as nobody is left to take one.
    _lifetime.end();
    _session->end();
    for (auto& [key, item] : _items) _freeResolver(item);
    if (!_browserPath.isEmpty())
        avahi::callAndForget(_bus, _browserPath, avahi::kServiceBrowser, QStringLiteral("Free"));
}

std::optional<FoundCamera> CameraBrowser::camera(const QString& name) const {
    for (const auto& camera : _cameras) {
        if (camera.name == name) return camera;
    }
    return std::nullopt;
}

QString CameraBrowser::problemText() const {
    return _problem ? discoveryProblemText(*_problem, _problemDetail) : QString();
}

QCoro::Task<FoundCamera> CameraBrowser::waitForCamera(QString nameArg, qint64 timeoutMs) {
    const QString name = std::move(nameArg);
    if (auto known = camera(name)) co_return *known;
    if (_problem) throw AppError(problemText());
    // The wait is bound to the object's lifetime, not the session's, so replacing the session does
    // not by itself end it.
    Pending<FoundCamera> found(_lifetime.token());
    found.bound(_clock, timeoutMs, QStringLiteral("Finding the camera"));
    const auto onFound = QObject::connect(this, &CameraBrowser::cameraFound, this,
                                          [found, name](const FoundCamera& camera) {
                                              if (camera.name == name) found.resolve(camera);
                                          });
    // Nothing will be found while the network cannot be asked.
    const auto onProblem = QObject::connect(this, &Observable::changed, this, [this, found] {
        if (_problem) found.fail(std::make_exception_ptr(AppError(problemText())));
    });
    // The outcome is carried out of the try block so that both connections are dropped on success
    // and failure alike before the coroutine returns or rethrows.
    std::optional<FoundCamera> result;
    std::exception_ptr failure;
    try {
        result = co_await found;
    } catch (...) {
        failure = std::current_exception();
    }
    QObject::disconnect(onFound);
    QObject::disconnect(onProblem);
    if (failure) std::rethrow_exception(failure);
    co_return *result;
}

QCoro::Task<> CameraBrowser::settle(qint64 timeoutMs) {
    // A problem counts as done because no more cameras can be expected then. With no items
    // all_of() is true, so an empty network is done at AllForNow; with two items and one address,
    // it is not.
    auto done = [this] {
        return _problem ||
               (_settled && std::all_of(_items.begin(), _items.end(),
                                        [](const auto& e) { return e.second.found.has_value(); }));
    };
    if (done()) co_return;
    Pending<> settled(_lifetime.token());
    // Running out of time resolves the wait instead of failing it, so the caller goes on with
    // whatever has been found.
    std::unique_ptr<TimerHandle> timer =
        _clock.singleShot(timeoutMs, [settled] { settled.resolve({}); });
    const auto connection = QObject::connect(this, &Observable::changed, this, [settled, done] {
        if (done()) settled.resolve({});
    });
    std::exception_ptr failure;
    try {
        co_await settled;
    } catch (...) {
        failure = std::current_exception();
    }
    QObject::disconnect(connection);
    if (failure) std::rethrow_exception(failure);
}

void CameraBrowser::start() {
    if (_started) return;
    _started = true;
    if (auto problem = avahi::busProblem(_bus)) {
        _setProblem(problem);
        return;
    }
    // Signals of every browser and resolver: ours have no path before Avahi answers.
    for (const char* member : {"ItemNew", "ItemRemove", "AllForNow", "Failure"}) {
        _bus.connect(avahi::kService, QString(), avahi::kServiceBrowser, QLatin1String(member),
                     this, SLOT(_onBrowserSignal(QDBusMessage)));
    }
    for (const char* member : {"Found", "Failure"}) {
        _bus.connect(avahi::kService, QString(), avahi::kServiceResolver, QLatin1String(member),
                     this, SLOT(_onResolverSignal(QDBusMessage)));
    }
    _watcher = std::make_unique<QDBusServiceWatcher>(avahi::kService, _bus,
                                                     QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this](const QString&, const QString&, const QString& newOwner) {
                         // The daemon's browser and resolvers went with it.
                         _endSession();
                         // With the items gone this empties the list and emits cameraLost for the
                         // cameras in it, before the new state of the daemon is dealt with.
                         _publish();
                         if (newOwner.isEmpty()) {
                             _setProblem(DiscoveryProblem::avahiNotRunning);
                         } else {
                             _begin();
                         }
                     });
    // The subscriptions and the watcher must be in place before the first request, since Avahi may
    // signal before its reply is handled.
    _begin();
}

void CameraBrowser::_begin() {
    detach(_browse(_session->token()), lcHome(), QStringLiteral("Browsing failed"));
}

// Sends no Free calls, as the objects went with the daemon that owned them. _cameras stays as it
// was, so the caller has to follow with _publish() to report the losses.
void CameraBrowser::_endSession() {
    _session = std::make_unique<Lifetime>();
    _items.clear();
    _early.clear();
    _browserPath.clear();
    _settled = false;
}

QCoro::Task<> CameraBrowser::_browse(LifetimeToken sessionArg) {
    const LifetimeToken session = std::move(sessionArg);
    try {
        // The order and types must match the method's D-Bus signature: interface, protocol, type,
        // domain, flags. The flags are unsigned there, hence 0u and not 0.
        const QVariantList browse{avahi::kInterfaceAny, avahi::kProtocolAny, kServiceType,
                                  QString(), 0u};
        const QDBusMessage reply = co_await avahi::call(_bus, avahi::kServerPath, avahi::kServer,
                                                        "ServiceBrowserNew", browse, session);
        // The path must be stored before the replay, or _onBrowserSignal() would park the same
        // signals again.
        _browserPath = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
        _setProblem(std::nullopt);
        _replayEarly(_browserPath);
    } catch (const OwnerGone&) {
        // The session ended during the call; that is no problem of the network, so none is
        // recorded.
        throw;
    } catch (const avahi::CallError& e) {
        _setProblem(e.problem(),
                    e.problem() == DiscoveryProblem::avahiFailed ? e.message() : QString());
    }
}

void CameraBrowser::_onBrowserSignal(const QDBusMessage& message) {
    if (_browserPath.isEmpty() || message.path() != _browserPath) {
        _keepEarly(message);
        return;
    }
    const auto arguments = message.arguments();
    const QString member = message.member();
    if (member == QLatin1String("ItemNew") || member == QLatin1String("ItemRemove")) {
        // Argument 3, the service type, is left out of the key because only one type is browsed.
        const ItemKey key{arguments.value(0).toInt(), arguments.value(1).toInt(),
                          arguments.value(2).toString(), arguments.value(4).toString()};
        if (member == QLatin1String("ItemNew")) {
            if (_items.contains(key)) return;
            // The empty item has to exist first: _resolve() gives up on a key it cannot find.
            _items[key];
            detach(_resolve(key, _session->token()), lcHome(), QStringLiteral("Resolving failed"));
            return;
        }
        auto it = _items.find(key);
        if (it == _items.end()) return;
        // The resolver goes first because its path is stored in the item. If its creation is still
        // under way, _resolve() finds the key missing and frees it instead.
        _freeResolver(it->second);
        _items.erase(it);
        _publish();
    } else if (member == QLatin1String("AllForNow")) {
        _settled = true;
        // The list has not changed, but settle() waits for this notification to check again.
        notifyListeners();
    } else if (member == QLatin1String("Failure")) {
        _setProblem(DiscoveryProblem::avahiFailed, arguments.value(0).toString());
    }
}

QCoro::Task<> CameraBrowser::_resolve(ItemKey keyArg, LifetimeToken sessionArg) {
    const ItemKey key = std::move(keyArg);
    const LifetimeToken session = std::move(sessionArg);
    const auto& [interface, protocol, name, domain] = key;
    const auto item = _items.find(key);
    if (item == _items.end()) co_return;
    // IPv4 first, which a home network always has; after a failure, whatever address there is.
    const int addressProtocol =
        item->second.failures % 2 == 0 ? avahi::kProtocolIPv4 : avahi::kProtocolAny;
    QString path;
    try {
        const QVariantList resolve{interface, protocol,        name, kServiceType,
                                   domain,    addressProtocol, 0u};
        const QDBusMessage reply = co_await avahi::call(_bus, avahi::kServerPath, avahi::kServer,
                                                        "ServiceResolverNew", resolve, session);
        path = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    } catch (const OwnerGone&) {
        throw;
    } catch (const avahi::CallError& e) {
        qCInfo(lcHome).noquote() << "Cannot resolve" << name << ":" << e.message();
        co_return;
    }
    // The item is looked up again because an ItemRemove during the wait may have erased it and
    // left the earlier iterator dangling.
    auto it = _items.find(key);
    if (it == _items.end()) {
        // The camera went while Avahi made the resolver.
        avahi::callAndForget(_bus, path, avahi::kServiceResolver, QStringLiteral("Free"));
        co_return;
    }
    // A Found that overtook the reply is matched by this path, so it is set before the replay.
    it->second.resolverPath = path;
    _replayEarly(path);
}

void CameraBrowser::_onResolverSignal(const QDBusMessage& message) {
    auto it = std::find_if(_items.begin(), _items.end(), [&](const auto& entry) {
        return entry.second.resolverPath == message.path();
    });
    // An item still waiting for its resolver has an empty path, so a message without a path could
    // match it by mistake; the first test rules that out.
    if (message.path().isEmpty() || it == _items.end()) {
        _keepEarly(message);
        return;
    }
    Item& item = it->second;
    const auto arguments = message.arguments();
    if (message.member() == QLatin1String("Found")) {
        // Found carries the name at 2, the machine's host name at 5, the address at 7, the port at
        // 8 and the TXT records at 9. The resolver is kept after success, so a later Found on the
        // same path overwrites the item and a new address gets published.
        const auto txt = qdbus_cast<QList<QByteArray>>(arguments.value(9));
        item.failures = 0;
        item.found =
            FoundCamera{arguments.value(2).toString(), arguments.value(7).toString(),
                        static_cast<quint16>(arguments.value(8).toUInt()),
                        arguments.value(5).toString(), txtValue(txt, QByteArrayLiteral("v"))};
        _publish();
        return;
    }
    // No answer from the camera's machine in time: ask again a little later, while it is listed.
    qCInfo(lcHome).noquote() << "Resolving" << std::get<2>(it->first)
                             << "failed:" << arguments.value(0).toString();
    // This clears the path, which the retry below requires to be empty. An address found earlier
    // stays in the item and remains listed meanwhile.
    _freeResolver(item);
    // _resolve() reads the parity: 0 failures asks for IPv4, 1 for any protocol, 2 for IPv4 again.
    // A Found sets the count back to 0.
    ++item.failures;
    // The key is captured by value and looked up when the timer fires, so no reference to an
    // erased item is used.
    item.retry = _clock.singleShot(kResolveRetryMs, [this, key = it->first] {
        if (auto again = _items.find(key);
            again != _items.end() && again->second.resolverPath.isEmpty()) {
            detach(_resolve(key, _session->token()), lcHome(), QStringLiteral("Resolving failed"));
        }
    });
}

// Also drops a pending retry, even when there is no resolver. Clearing the path makes a second
// call harmless: it sends no second Free.
void CameraBrowser::_freeResolver(Item& item) {
    item.retry.reset();
    if (item.resolverPath.isEmpty()) return;
    avahi::callAndForget(_bus, item.resolverPath, avahi::kServiceResolver, QStringLiteral("Free"));
    item.resolverPath.clear();
}

// When the queue is full the oldest signal is dropped: the 65th pushes out the first.
void CameraBrowser::_keepEarly(const QDBusMessage& message) {
    _early.push_back(message);
    while (_early.size() > kMaxEarlySignals) _early.pop_front();
}

void CameraBrowser::_replayEarly(const QString& path) {
    // Matches are taken out before any is handled, because a handler may park signals and change
    // _early during the loop. Arrival order is kept, so an ItemRemove still follows its ItemNew.
    std::vector<QDBusMessage> mine;
    for (auto it = _early.begin(); it != _early.end();) {
        if (it->path() == path) {
            mine.push_back(*it);
            it = _early.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& message : mine) {
        // Both kinds of object have a Failure signal, so the interface decides, not the member
        // name.
        if (message.interface() == avahi::kServiceBrowser) {
            _onBrowserSignal(message);
        } else {
            _onResolverSignal(message);
        }
    }
}

void CameraBrowser::_publish() {
    // One entry per name: the same camera shows on every interface and protocol it is seen on.
    std::vector<FoundCamera> now;
    // The map is ordered by interface, then protocol, and the first item with a name wins. A
    // camera seen on interfaces 2 and 3 is listed with the address from 2; once that item goes,
    // the one from 3 takes its place.
    for (const auto& [key, item] : _items) {
        if (!item.found) continue;
        const bool listed = std::any_of(now.begin(), now.end(), [&](const FoundCamera& c) {
            return c.name == item.found->name;
        });
        if (!listed) now.push_back(*item.found);
    }
    std::sort(now.begin(), now.end(), [](const FoundCamera& a, const FoundCamera& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    if (now == _cameras) return;
    // The new list is in place before any signal goes out, so a listener that calls camera() sees
    // the current state. The loops run over local copies, which a nested _publish() cannot change.
    const auto before = std::exchange(_cameras, now);
    for (const auto& camera : before) {
        if (!this->camera(camera.name)) {
            qCDebug(lcHome).noquote() << "Camera gone:" << camera.name;
            Q_EMIT cameraLost(camera.name);
        }
    }
    for (const auto& camera : now) {
        // Whole entries are compared here but only names above, so a camera moving from port 5000
        // to 5001 emits cameraFound and no cameraLost.
        if (std::find(before.begin(), before.end(), camera) == before.end()) {
            qCDebug(lcHome).noquote()
                << "Camera found:" << camera.name << "at" << camera.address().text();
            Q_EMIT cameraFound(camera);
        }
    }
    notifyListeners();
}

void CameraBrowser::_setProblem(std::optional<DiscoveryProblem> problem, QString detail) {
    // The detail counts too: the same problem with another error text is a change and notifies
    // again.
    if (problem == _problem && detail == _problemDetail) return;
    _problem = problem;
    _problemDetail = std::move(detail);
    if (_problem) qCDebug(lcHome).noquote() << "Cannot look for cameras:" << problemText();
    notifyListeners();
}

}  // namespace orvanta
