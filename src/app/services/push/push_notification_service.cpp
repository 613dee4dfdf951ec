/*
 * Sends a camera's push requests as JSON POSTs: arming or disarming a room, asking whether it is
 * armed, and reporting a motion alert. Each request goes through _exchange(), which picks the
 * endpoint from the body's roomId, waits for a limited time and gives back the HTTP status and
 * body, or nothing. Failed requests are logged rather than thrown; OwnerGone is the exception and
 * unwinds the callers when the service goes. Arming also passes through a queue per room, so that
 * one room never has two set_armed requests under way.
 */
#include "services/push/push_notification_service.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

namespace orvanta {

namespace {

void logLine(const QString& text) { qCDebug(lcPush).noquote() << SecretRegistry::mask(text); }

// Checks only the length after trimming, not that the characters are digits: " 123456 " gives
// "123456", "12345" gives nothing.
std::optional<QString> sixCharacterPin(const QString& pin) {
    const QString trimmed = pin.trimmed();
    if (trimmed.size() != 6) return std::nullopt;
    return trimmed;
}

QString actionOf(const Json& body) {
    const auto it = body.find("action");
    return it != body.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

}  // namespace

PushNotificationService::PushNotificationService(Clock& clock, EndpointSource endpoint)
    : _clock(clock), _endpoint(std::move(endpoint)), _client(std::make_unique<QNetworkAccessManager>()) {}

// Ends the waits made with this lifetime's token while the members still exist.
PushNotificationService::~PushNotificationService() { _lifetime.end(); }

QCoro::Task<> PushNotificationService::init() {
    // Push tokens come from a phone's push service; this build has none to ask.
    co_return;
}

// Without a token, later set_armed bodies leave out deviceToken.
void PushNotificationService::setDeviceToken(std::optional<QString> token) {
    if (token) SecretRegistry::add(*token);
    _deviceToken = std::move(token);
}

void PushNotificationService::registerForRooms(const QStringList& pins) {
    for (const auto& pin : pins) {
        if (auto six = sixCharacterPin(pin)) _rooms.insert(*six);
    }
}

// An empty `endpoint` removes the route, so the room falls back to the service's own endpoint.
void PushNotificationService::routeRoom(const QString& pin, EndpointSource endpoint) {
    if (endpoint) {
        _roomEndpoints[pin.trimmed()] = std::move(endpoint);
    } else {
        _roomEndpoints.erase(pin.trimmed());
    }
}

QCoro::Task<std::optional<PushNotificationService::Reply>> PushNotificationService::_exchange(Json bodyArg,
                                                                                             QString prefixArg) {
    const Json body = std::move(bodyArg);
    const QString failurePrefix = std::move(prefixArg);
    const auto room = body.find("roomId");
    const auto routed = room != body.end() && room->is_string()
                            ? _roomEndpoints.find(toQString(room->get<std::string>()))
                            : _roomEndpoints.end();
    // This reference may point into _roomEndpoints, which routeRoom() can change during a wait, so
    // it is used only before the co_await. Calling the source for each request picks up a changed
    // address.
    const EndpointSource& endpoint = routed != _roomEndpoints.end() ? routed->second : _endpoint;
    const QUrl url(endpoint ? endpoint() : QString());
    // Registered before anything can fail, because Qt's error strings can contain the whole URL
    // and are logged below.
    SecretRegistry::add(QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    // With `replace`, invalid UTF-8 in a string becomes a replacement character; the default
    // handler would throw.
    const QByteArray payload = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    QPointer<QNetworkReply> reply = _client->post(request, payload);
    Pending<> finished(_lifetime.token());
    finished.bound(_clock, kTimeoutMs, QStringLiteral("Request"));
    auto onFinished = QObject::connect(reply, &QNetworkReply::finished, [finished] { finished.resolve({}); });
    try {
        co_await finished;
    } catch (const OwnerGone&) {
        // The service is going with the process: the request is dropped and nothing of the
        // service runs after this (callers unwind on OwnerGone).
        if (reply) reply->deleteLater();
        throw;
    } catch (const std::exception& e) {
        // abort() emits finished() itself, so the handler is disconnected first.
        QObject::disconnect(onFinished);
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        logLine(failurePrefix + errorText(e));
        co_return std::nullopt;
    }
    QObject::disconnect(onFinished);
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came, such as a refused connection. A 404 or 500 is
    // still returned as a Reply, so callers check the status.
    if (!status.isValid()) {
        logLine(failurePrefix + reply->errorString());
        co_return std::nullopt;
    }
    co_return Reply{status.toInt(), reply->readAll()};
}

QCoro::Task<> PushNotificationService::_post(Json bodyArg) {
    const Json body = std::move(bodyArg);
    const QString action = actionOf(body);
    auto exchange = _exchange(body, QStringLiteral("Push API %1 failed: ").arg(action));
    const auto reply = co_await std::move(exchange);
    if (reply && reply->status >= 400) {
        logLine(QStringLiteral("Push API %1 HTTP %2: %3").arg(action).arg(reply->status).arg(QString::fromUtf8(reply->body)));
    }
}

// The newest value wins. If true is being sent and calls with false and then true arrive, one more
// request carries true and completes both. Completion means the attempt is over, not that the
// server accepted it.
QCoro::Task<> PushNotificationService::setRoomArmed(bool armed, QString pinArg) {
    const auto pin = sixCharacterPin(pinArg);
    if (!pin) co_return;
    if (armed) registerForRooms({*pin});
    auto& queue = _armedQueues[*pin];
    queue.next = armed;
    Pending<> answered(_lifetime.token());
    // Queued before the drain starts: a QCoro task runs at once up to its first suspension, and
    // the drain takes the waiter list in that stretch.
    queue.waiters.push_back(answered);
    if (!queue.sending) detach(_drainArmed(*pin), lcPush(), QStringLiteral("Push API set_armed failed"));
    co_await answered;
}

QCoro::Task<> PushNotificationService::_drainArmed(QString pinArg) {
    const QString pin = std::move(pinArg);
    _armedQueues[pin].sending = true;
    while (_armedQueues[pin].next) {
        auto& queue = _armedQueues[pin];
        // Value and waiters are taken together before the wait, so a call arriving during the
        // request leaves a new value and gets another round.
        const bool armed = *std::exchange(queue.next, std::nullopt);
        auto waiters = std::exchange(queue.waiters, {});
        Json body{{"action", "set_armed"}, {"roomId", toStdString(pin)}, {"armed", armed}, {"platform", "android"}};
        if (_deviceToken) body["deviceToken"] = toStdString(*_deviceToken);
        co_await _post(std::move(body));
        for (const auto& waiter : waiters) waiter.resolve({});
    }
    // Nothing suspends between the last loop test and this erase, so no newly queued value is
    // lost.
    _armedQueues.erase(pin);
}

// Nothing means unknown: an unusable PIN, a failed request, or an answer whose `ok` is not true.
QCoro::Task<std::optional<bool>> PushNotificationService::fetchRoomArmed(QString pinArg) {
    const auto pin = sixCharacterPin(pinArg);
    if (!pin) co_return std::nullopt;
    auto exchange = _exchange(Json{{"action", "get_armed"}, {"roomId", toStdString(*pin)}},
                              QStringLiteral("get_armed failed: "));
    const auto reply = co_await std::move(exchange);
    if (!reply) co_return std::nullopt;
    if (reply->status >= 400) {
        logLine(QStringLiteral("get_armed HTTP %1: %2").arg(reply->status).arg(QString::fromUtf8(reply->body)));
        co_return std::nullopt;
    }
    // With exceptions off, malformed JSON yields a discarded value, which the object test rejects.
    const Json json = Json::parse(reply->body.constBegin(), reply->body.constEnd(), nullptr, false);
    if (!json.is_object()) {
        logLine(QStringLiteral("get_armed failed: not a JSON object"));
        co_return std::nullopt;
    }
    const auto ok = json.find("ok");
    if (ok == json.end() || !ok->is_boolean() || !ok->get<bool>()) co_return std::nullopt;
    const auto armed = json.find("armed");
    // Once `ok` is true, a missing or non-boolean `armed` counts as not armed.
    co_return armed != json.end() && armed->is_boolean() && armed->get<bool>();
}

// Asks the rooms one after another and stops at the first armed one. Unknown rooms don't hide a
// known answer: unknown and false give false, while all unknown, or no usable PIN, gives nothing.
QCoro::Task<std::optional<bool>> PushNotificationService::anyRoomArmed(QStringList pins) {
    QStringList rooms;
    for (const auto& pin : pins) {
        if (auto six = sixCharacterPin(pin); six && !rooms.contains(*six)) rooms << *six;
    }
    std::optional<bool> answer;
    for (const auto& room : rooms) {
        const auto armed = co_await fetchRoomArmed(room);
        if (armed && *armed) co_return true;
        if (armed) answer = false;
    }
    co_return answer;
}

QCoro::Task<> PushNotificationService::reportMotionAlert(std::optional<QString> label, AlertKind reason,
                                                         QString pinArg) {
    const auto pin = sixCharacterPin(pinArg);
    if (!pin) co_return;
    Json body{{"action", "motion_alert"},
              {"roomId", toStdString(*pin)},
              {"reason", toStdString(alertKindName(reason))}};
    if (label && !label->isEmpty()) body["label"] = toStdString(*label);
    co_await _post(std::move(body));
}

}  // namespace orvanta
