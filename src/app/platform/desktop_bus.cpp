/*
 * Talks to the screen saver, the notification service and the file manager over the session bus.
 * Each new request first checks that its service is running and is then sent without waiting for
 * the reply. Only the reply to Inhibit is read: it brings the cookie that UnInhibit needs later.
 * That cookie lives in a state shared by the lock and its reply handler, where a generation number
 * tells whether a reply still belongs to the current acquire.
 */
#include "platform/desktop_bus.h"

#include "core/logging.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <memory>

namespace orvanta {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The session bus when there is one with `service` on it; otherwise says why, once.
bool serviceReachable(const QString& service, bool& warned, const char* what) {
    // Unlike the requests that follow, this check waits for the bus to answer. A service that the
    // bus could start on demand, but that nobody has started yet, counts as not running.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QString reason;
    if (!bus.isConnected()) {
        reason = QStringLiteral("no session bus");
    } else if (auto* names = bus.interface(); !names || !names->isServiceRegistered(service).value()) {
        reason = service + QStringLiteral(" is not running");
    }
    if (reason.isEmpty()) return true;
    // The flag belongs to the caller and is not reset here: the service is looked for again at
    // each call, but later failures stay out of the log.
    if (!warned) {
        warned = true;
        qCInfo(lcApp).noquote() << QStringLiteral("%1 unavailable: %2").arg(QLatin1String(what), reason);
    }
    return false;
}

void unInhibit(quint32 cookie) {
    auto call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                               QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection::sessionBus().asyncCall(call);
}

}  // namespace

ScreenSaverWakeLock::~ScreenSaverWakeLock() { release(); }

void ScreenSaverWakeLock::acquire(const QString& reason) {
    // Acquires are not counted: a second one changes nothing, and one release() ends them all.
    if (_state->wanted) return;
    _state->wanted = true;
    // Example: acquire, release, acquire give generations 1, 2, 3. The first request's reply
    // carries 1, so its cookie is handed back, while the reply carrying 3 is kept.
    const quint64 generation = ++_state->generation;
    // The wish is recorded before this check, so held() is true even without the service, and
    // another attempt needs a release() first.
    if (!serviceReachable(kScreenSaverService, _warned, "Wake lock")) return;
    auto call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                               QStringLiteral("Inhibit"));
    call << QStringLiteral("Orvanta") << reason;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    // The handler captures the shared state and not the lock, which may be gone by then. The
    // watcher has no parent, so it must delete itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [state = _state, watcher, generation] {
        watcher->deleteLater();
        QDBusPendingReply<quint32> reply = *watcher;
        if (reply.isError()) {
            qCInfo(lcApp).noquote() << "Wake lock refused:" << reply.error().message();
            return;
        }
        if (generation != state->generation) {
            // Released while the request was on its way: give the lock straight back.
            unInhibit(reply.value());
            return;
        }
        state->cookie = reply.value();
    });
}

void ScreenSaverWakeLock::release() {
    if (!_state->wanted) return;
    _state->wanted = false;
    ++_state->generation;
    // Taking the cookie out ensures it is given back once. If the reply is still on its way there
    // is none yet, and the handler gives it back through the changed generation.
    if (auto cookie = std::exchange(_state->cookie, std::nullopt)) unInhibit(*cookie);
}

void FreedesktopNotifier::notify(const QString& title, const QString& body) {
    if (!serviceReachable(kNotificationsService, _warned, "Desktop notifications")) return;
    auto call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kNotificationsService,
                                               QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints (urgent), expiry (server default)
    call << _appName << quint32(0) << QStringLiteral("camera-web") << title << body << QStringList()
         << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(quint8(2))}} << qint32(-1);
    QDBusConnection::sessionBus().asyncCall(call);
}

void revealInFileManager(const QString& path) {
    // One flag for the whole process, as there is no object here to hold it.
    static bool warned = false;
    const QFileInfo info(path);
    // Used by the fallback at the end: for anything but a folder, a path that no longer exists
    // included, this is the parent folder.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (serviceReachable(service, warned, "File manager")) {
        auto call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                   info.isFile() ? QStringLiteral("ShowItems")
                                                                 : QStringLiteral("ShowFolders"));
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        QDBusConnection::sessionBus().asyncCall(call);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace orvanta
