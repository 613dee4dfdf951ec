/*
 * Sends one GET to a typed signaling address and turns whatever comes back into an Outcome. The
 * address is checked before anything goes out; then the reply, a time limit and the tester's own
 * lifetime compete to end the wait. Only a 200 answer whose JSON has "ok" set to true counts as
 * working. The other answers are sorted by the functions that SignalingService uses too, so both
 * name a fault alike.
 */
#include "services/signaling/connection_tester.h"

#include "config/build_config.h"
#include "core/clock.h"
#include "core/logging.h"
#include "models/signaling_message.h"
#include "services/settings/connection_settings.h"
#include "services/signaling/signaling_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace orvanta {

ConnectionTester::ConnectionTester(Clock& clock)
    : _clock(clock), _client(std::make_unique<QNetworkAccessManager>()) {}

ConnectionTester::~ConnectionTester() {
    // Ends a test that is still waiting with OwnerGone, so it does not go on to use a tester that
    // is gone.
    _lifetime.end();
}

QCoro::Task<ConnectionTester::Outcome> ConnectionTester::test(QString addressArg,
                                                              QString tokenArg) {
    const QString address = std::move(addressArg);
    const QString token = std::move(tokenArg);
    Outcome outcome;
    const auto base = signalingBaseFromTyped(address);
    if (!base) {
        outcome.result = Outcome::Result::badAddress;
        co_return outcome;
    }
    // Registered before the token becomes part of the URL, so the texts masked further down cannot
    // show it.
    SecretRegistry::add(token);
    const QUrl url(signalingUrlFor(*base, token));
    outcome.host = signalingHostName(url);

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setHeader(QNetworkRequest::UserAgentHeader, SignalingService::kUserAgent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // A fresh connection every time: the test is about the server as it is now.
    _client->clearConnectionCache();
    // The reply belongs to the network manager and can vanish during the wait; the QPointer then
    // turns null, which the handlers below check.
    QPointer<QNetworkReply> reply = _client->get(request);

    Pending<> finished(_lifetime.token());
    finished.bound(_clock, kTimeoutMs, QStringLiteral("The connection test"));
    // The lambda holds its own copy of the pending wait, and with the reply as context the
    // connection ends with it.
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished.resolve({}); });
    try {
        co_await finished;
    } catch (const WaitTimedOut& e) {
        // The limit of kTimeoutMs, 10 seconds, has passed. The request is aborted so that it does
        // not run on, and the pointer is tested again because abort() emits signals.
        if (reply) reply->abort();
        if (reply) reply->deleteLater();
        outcome.failure = SignalingFailure::unreachable;
        outcome.detail = errorText(e);
        co_return outcome;
    } catch (...) {
        // Chiefly OwnerGone: the reply is released, and the exception goes on to the caller
        // instead of becoming an Outcome.
        if (reply) reply->deleteLater();
        throw;
    }
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray body = reply->readAll();
    // No HTTP status means the exchange failed before an answer came, so the transport error
    // decides the kind.
    if (!status.isValid()) {
        outcome.failure = signalingFailureForNetworkError(reply->error());
        outcome.detail = SecretRegistry::mask(reply->errorString());
        co_return outcome;
    }
    // Kept for a working answer too. The body is cut to its first 200 bytes, so a long error page
    // does not fill the log.
    outcome.detail = SecretRegistry::mask(QStringLiteral("HTTP %1: ").arg(status.toInt()) +
                                          QString::fromUtf8(body.left(200)));
    if (status.toInt() != 200) {
        outcome.failure = signalingFailureForStatus(status.toInt(), body);
        co_return outcome;
    }
    // With exceptions turned off, a body that is no JSON gives a discarded value. It is not an
    // object, so an HTML page sent with status 200 ends as notSignalingServer.
    const Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    const auto ok = json.is_object() ? json.find("ok") : json.end();
    if (ok != json.end() && ok->is_boolean() && ok->get<bool>()) {
        outcome.result = Outcome::Result::works;
        co_return outcome;
    }
    outcome.failure = SignalingFailure::notSignalingServer;
    co_return outcome;
}

}  // namespace orvanta
