/*
 * Turns typed host:port text into a HomeAddress and back. Both parsers share one pattern and
 * differ only in the lowest port they take. The host is held without brackets; text() and QUrl put
 * them back for an IPv6 address.
 */
#include "services/home/home_address.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace orvanta {

namespace {
std::optional<HomeAddress> parseWith(const QString& text, quint16 lowestPort) {
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^\\s:\\[\\]/]+)):(\\d{1,5})$"));
    const auto match = form.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const QString v6 = match.captured(1);
    const QString host = v6.isEmpty() ? match.captured(2) : v6;
    if (!v6.isEmpty() && QHostAddress(v6).protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const uint port = match.captured(3).toUInt();
    // Five digits can reach 99999, so the range is checked before the cast, which would turn 65537
    // into 1.
    if (port < lowestPort || port > 65535) return std::nullopt;
    return HomeAddress{host, static_cast<quint16>(port)};
}
}  // namespace

QString HomeAddress::text() const {
    const QString shown =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

QString HomeAddress::signalingUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/signal.php"));
    return url.toString(QUrl::FullyEncoded);
}

std::optional<HomeAddress> HomeAddress::parse(const QString& text) {
    return parseWith(text, 1);
}

std::optional<HomeAddress> HomeAddress::parseListen(const QString& text) {
    return parseWith(text, 0);
}

}  // namespace orvanta
