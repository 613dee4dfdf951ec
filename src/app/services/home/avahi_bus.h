#pragma once

#include "core/errors.h"
#include "core/lifetime.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvanta {

// Why cameras cannot be announced or found on the home network. The window names each in the
// user's language; logs and the station use problemText().
enum class DiscoveryProblem {
    noSystemBus,      // no system D-Bus to reach the Avahi daemon through
    avahiNotRunning,  // the Avahi daemon is not installed or not running
    avahiFailed,      // Avahi answered with an error (the detail says which)
};

QString discoveryProblemText(DiscoveryProblem problem, const QString& detail = QString());

// The Avahi daemon's D-Bus interface on the system bus: the names, values and calls that DNS-SD
// needs. Avahi is what every Linux desktop already runs for mDNS; talking to it over D-Bus keeps
// its signals on our own event loop with no poll adapter and no further library.
namespace avahi {

inline const QString kService = QStringLiteral("org.freedesktop.Avahi");
inline const QString kServerPath = QStringLiteral("/");
inline const QString kServer = QStringLiteral("org.freedesktop.Avahi.Server");
inline const QString kEntryGroup = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
inline const QString kServiceBrowser = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
inline const QString kServiceResolver = QStringLiteral("org.freedesktop.Avahi.ServiceResolver");
inline const QString kCollisionError = QStringLiteral("org.freedesktop.Avahi.CollisionError");

constexpr int kInterfaceAny = -1;
constexpr int kProtocolAny = -1;
constexpr int kProtocolIPv4 = 0;
constexpr int kProtocolIPv6 = 1;

enum ServerState {
    serverInvalid = 0,
    serverRegistering = 1,
    serverRunning = 2,
    serverCollision = 3,
    serverFailure = 4
};
enum GroupState {
    groupUncommitted = 0,
    groupRegistering = 1,
    groupEstablished = 2,
    groupCollision = 3,
    groupFailure = 4
};

// A D-Bus call answered with an error; what() is "<error name>: <message>".
class CallError : public AppError {
public:
    CallError(QString name, const QString& message)
        : AppError(name + QStringLiteral(": ") + message), _name(std::move(name)) {}
    const QString& name() const { return _name; }
    // The problem this error means for announcing or finding cameras.
    DiscoveryProblem problem() const;

private:
    QString _name;
};

// Calls `method` of `interface` on the object `path` of the Avahi daemon and waits for the reply,
// for the owner of `owner`; fails with CallError (a D-Bus error or no answer in time) or
// OwnerGone.
// (Arguments go in as a variable: GCC 12 cannot keep a braced list alive across a co_await.)
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QString path, QString interface,
                               const char* method, QVariantList arguments, LifetimeToken owner);
// The same call when nobody waits for its answer (freeing an object).
void callAndForget(QDBusConnection bus, const QString& path, const QString& interface,
                   const QString& method);

// The problem of a bus on which the daemon cannot be reached at all; none when it is connected.
std::optional<DiscoveryProblem> busProblem(const QDBusConnection& bus);

// TXT records travel as lists of byte arrays; registers that type with D-Bus once.
void registerTypes();

}  // namespace avahi
}  // namespace orvanta
