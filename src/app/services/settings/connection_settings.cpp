/*
 * Turns connection settings between their stored or typed text and the values the program works
 * with. A typed server address becomes a full endpoint URL without token or fragment, or nothing
 * when it cannot be used.
 */
#include "services/settings/connection_settings.h"

#include <QUrl>
#include <QUrlQuery>

namespace orvanta {

QString connectionModeName(ConnectionMode mode) {
    return mode == ConnectionMode::server ? QStringLiteral("server") : QStringLiteral("home");
}

ConnectionMode connectionModeFromName(const QString& name) {
    return name == QLatin1String("server") ? ConnectionMode::server : ConnectionMode::home;
}

std::optional<QString> signalingBaseFromTyped(const QString& typed) {
    QString text = typed.trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (!text.contains(QLatin1String("://"))) text.prepend(QStringLiteral("https://"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        return std::nullopt;
    }
    if (url.path().isEmpty() || url.path() == QLatin1String("/"))
        url.setPath(QStringLiteral("/signal.php"));
    // A token typed into the address goes in its own field; the endpoint never carries one.
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("token"));
    // A null query also drops the question mark; other parameters the user typed stay.
    url.setQuery(query.isEmpty() ? QString() : query.toString());
    url.setFragment(QString());
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace orvanta
