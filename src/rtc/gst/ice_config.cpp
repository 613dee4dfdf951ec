/*
 * Turns the app's ICE server list into the URI strings webrtcbin takes, in one pass that keeps
 * list order, so the first STUN URL wins while TURN URLs accumulate.
 */
#include "rtc/gst/ice_config.h"

#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcRtcIce, "orvanta.rtc.ice", QtInfoMsg)

namespace orvanta::rtc::gst {

IceServerConfig webrtcbinIceServers(const PeerConnectionConfig& configuration) {
    IceServerConfig config;
    config.relayOnly = configuration.iceTransportPolicy == IceTransportPolicy::Relay;
    for (const IceServer& server : configuration.iceServers) {
        // Encoding keeps a ':' or '@' inside a value from being read as a URI separator: user
        // "a:b" becomes "a%3Ab".
        const QByteArray user = QUrl::toPercentEncoding(server.username);
        const QByteArray credential = QUrl::toPercentEncoding(server.credential);
        for (const QString& url : server.urls) {
            const int colon = url.indexOf(QLatin1Char(':'));
            // A missing colon gives -1 and an empty scheme gives 0; either way only this URL is
            // dropped.
            if (colon <= 0) continue;
            const QString scheme = url.left(colon).toLower();
            const QString rest = url.mid(colon + 1);
            if (scheme == QLatin1String("stun")) {
                if (config.stunServer.isEmpty()) {
                    config.stunServer = QStringLiteral("stun://") + rest.section(QLatin1Char('?'), 0, 0);
                } else {
                    qCDebug(lcRtcIce) << "only one STUN server is used; skipping" << url;
                }
            } else if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
                if (user.isEmpty() || credential.isEmpty()) {
                    qCWarning(lcRtcIce) << "TURN server without user or credential skipped";
                    continue;
                }
                config.turnServers.append(scheme + QStringLiteral("://") + QString::fromLatin1(user) +
                                          QLatin1Char(':') + QString::fromLatin1(credential) + QLatin1Char('@') + rest);
            }
        }
    }
    return config;
}

}  // namespace orvanta::rtc::gst
