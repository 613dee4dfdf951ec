#pragma once

#include "core/errors.h"

#include <QNetworkReply>
#include <QString>
#include <QUrl>

namespace orvanta {

// What went wrong between a station and its signaling server, as far as the station can tell.
// The screens say it in words the user can act on; the message texts stay the protocol's own.
enum class SignalingFailure {
    // Nothing answered: the server is down, the address is wrong, or the network is in between.
    unreachable,
    // The server answered but did not let us in (the access token).
    refused,
    // Something answered that is not a signaling server (another web server, a wrong path).
    notSignalingServer,
    // The secure connection could not be set up: an untrusted certificate, or HTTPS to a plain
    // HTTP server and the other way round.
    tls,
    // The server's per-address limits refused the request for now (too many guesses).
    rateLimited,
    // A camera's own server at home: no camera there uses this PIN (a wrong PIN, a counted guess).
    noCamera,
    // A camera's own server at home: the camera already has all the viewers it takes.
    roomFull,
    // Anything else.
    other,
};

// A signaling failure of a known kind. what() is the protocol's message text ("Signaling HTTP
// 403", the transport's error text); host() names the server without its token.
class SignalingError : public AppError {
public:
    SignalingError(SignalingFailure kind, const QString& message, QString host)
        : AppError(message), _kind(kind), _host(std::move(host)) {}

    SignalingFailure kind() const { return _kind; }
    // "signal.example.net:8787", or the host alone when the URL names no port.
    const QString& host() const { return _host; }

private:
    SignalingFailure _kind;
    QString _host;
};

// The kind of a transport failure (before any HTTP status).
SignalingFailure signalingFailureForNetworkError(QNetworkReply::NetworkError error);
// The kind of an answer with status `status` (not 200) whose body is `body`.
SignalingFailure signalingFailureForStatus(int status, const QByteArray& body);
// How a server is named in texts: host, and port when the URL gives one.
QString signalingHostName(const QUrl& url);

}  // namespace orvanta
