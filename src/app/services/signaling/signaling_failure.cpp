/*
 * Sorts what can go wrong with a signaling request into the few kinds the screens can explain.
 * Failures without an HTTP status are judged by Qt's error code, answers by their status together
 * with the JSON body. The body matters because a proxy or another web site can send the same
 * status as a signaling server. Both functions keep no state and give a kind for every input.
 */
#include "services/signaling/signaling_failure.h"

#include "models/signaling_message.h"

namespace orvanta {

SignalingFailure signalingFailureForNetworkError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
            return SignalingFailure::unreachable;
        case QNetworkReply::SslHandshakeFailedError:
            return SignalingFailure::tls;
        // An answer that breaks the protocol still shows that something is listening there, so
        // this is not unreachable.
        case QNetworkReply::ProtocolUnknownError:
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::UnknownContentError:
            return SignalingFailure::notSignalingServer;
        default:
            return SignalingFailure::other;
    }
}

SignalingFailure signalingFailureForStatus(int status, const QByteArray& body) {
    // The server refuses a token with 403 and says why in JSON; any other page that refuses us
    // belongs to something else (a proxy, another site).
    const Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    // A JSON object with an "error" member is the mark of a signaling server. An empty body or an
    // HTML page fails to parse and does not count.
    const bool ourAnswer = json.is_object() && json.contains("error");
    // The type is tested first because get_ref() throws on anything but a string. Each code counts
    // only with its own status.
    if (ourAnswer && json["error"].is_string()) {
        const auto& code = json["error"].get_ref<const std::string&>();
        if (status == 404 && code == "no_camera") return SignalingFailure::noCamera;
        if (status == 409 && code == "room_full") return SignalingFailure::roomFull;
    }
    // A 403 with {"error": "x"} is refused; a 403 with an HTML page falls through to
    // notSignalingServer.
    if ((status == 401 || status == 403) && ourAnswer) return SignalingFailure::refused;
    if (status == 429) return SignalingFailure::rateLimited;
    // A proxy in front of a server that is down.
    if (status == 502 || status == 503 || status == 504) return SignalingFailure::unreachable;
    // A 409 with "not_joined" ends here. A 404 without "no_camera" goes on to notSignalingServer,
    // since a wrong path gives one too, and so does a 500.
    if (ourAnswer && status >= 400 && status < 500 && status != 404) return SignalingFailure::other;
    return SignalingFailure::notSignalingServer;
}

QString signalingHostName(const QUrl& url) {
    const QString host = url.host();
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(host).arg(url.port()) : host;
}

}  // namespace orvanta
