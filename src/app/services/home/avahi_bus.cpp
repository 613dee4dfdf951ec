#include "services/home/avahi_bus.h"

#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace orvanta {

namespace {
// Avahi answers at once; a daemon that does not answer within this is as good as absent.
constexpr int kCallTimeoutMs = 10'000;
}  // namespace

QString discoveryProblemText(DiscoveryProblem problem, const QString& detail) {
    QString text;
    switch (problem) {
        case DiscoveryProblem::noSystemBus:
            text = QStringLiteral("no system D-Bus");
            break;
        case DiscoveryProblem::avahiNotRunning:
            text = QStringLiteral("the Avahi daemon is not running");
            break;
        case DiscoveryProblem::avahiFailed:
            text = QStringLiteral("Avahi failed");
            break;
    }
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

namespace avahi {

DiscoveryProblem CallError::problem() const {
    // The daemon is absent (nobody owns its name and nothing starts it) or did not answer.
    if (_name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        _name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        _name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        _name == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        return DiscoveryProblem::avahiNotRunning;
    }
    if (_name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return DiscoveryProblem::noSystemBus;
    return DiscoveryProblem::avahiFailed;
}

QCoro::Task<QDBusMessage> call(QDBusConnection busArg, QString pathArg, QString interfaceArg,
                               const char* method, QVariantList argumentsArg,
                               LifetimeToken ownerArg) {
    // Parameters move into locals first: the wait below may throw before the first suspension.
    const QDBusConnection bus = std::move(busArg);
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, std::move(pathArg), std::move(interfaceArg), QString::fromLatin1(method));
    message.setArguments(std::move(argumentsArg));
    Pending<QDBusMessage> answered(std::move(ownerArg));
    // The watcher lives until the reply or the call's own time-out, whoever waits for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [answered, watcher] {
        answered.resolve(watcher->reply());
        watcher->deleteLater();
    });
    const QDBusMessage reply = co_await answered;
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw CallError(reply.errorName(), reply.errorMessage());
    co_return reply;
}

void callAndForget(QDBusConnection bus, const QString& path, const QString& interface,
                   const QString& method) {
    bus.call(QDBusMessage::createMethodCall(kService, path, interface, method), QDBus::NoBlock);
}

std::optional<DiscoveryProblem> busProblem(const QDBusConnection& bus) {
    if (!bus.isConnected()) return DiscoveryProblem::noSystemBus;
    return std::nullopt;
}

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    (void)registered;
}

}  // namespace avahi
}  // namespace orvanta
