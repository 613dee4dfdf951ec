#include "services/signaling/signaling_service.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_failure.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta {

namespace {

const QString kNotConnected = QStringLiteral("Signaling not connected");

// A response with an error status. The poll loop reads the server's error code from it.
class HttpStatusError : public SignalingError {
public:
    HttpStatusError(int status, const QString& text, QString code, SignalingFailure kind,
                    QString host)
        : SignalingError(kind, text, std::move(host)), _status(status), _code(std::move(code)) {}
    // The server no longer has this station in the room: it restarted, or it timed the station
    // out while the network was down.
    bool isNotJoined() const { return _status == 409 && _code == QLatin1String("not_joined"); }

private:
    int _status;
    QString _code;
};

void logLine(const QString& text) { qCDebug(lcSignaling).noquote() << SecretRegistry::mask(text); }

// The body as text in the character set the response declares; JSON's UTF-8 when it declares
// none or one we cannot decode.
QString decodeBody(const QByteArray& body, const QString& contentType) {
    for (const auto& part : contentType.split(QLatin1Char(';'))) {
        const QString param = part.trimmed();
        if (!param.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) continue;
        QString charset = param.mid(8).trimmed();
        charset.remove(QLatin1Char('"'));
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) return decoder(body);
    }
    return QString::fromUtf8(body);
}

Json parseJson(const QByteArray& body) {
    return Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

QByteArray encodeJson(const Json& json) {
    return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

struct PollAnswer {
    Json messages = Json::array();
    std::optional<qint64> since;
};

// Reads `messages` (absent or null: none) and `since` (absent or null: unchanged; a fraction is
// truncated). Any other shape fails the whole poll, so nothing of it is applied.
PollAnswer readPollAnswer(const Json& response) {
    PollAnswer answer;
    if (auto it = response.find("messages"); it != response.end() && !it->is_null()) {
        if (!it->is_array()) throw AppError("Invalid poll response: messages is not a list");
        answer.messages = *it;
    }
    if (auto it = response.find("since"); it != response.end() && !it->is_null()) {
        constexpr double kLimit = 9.2e18;  // inside qint64 on both sides
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            answer.since = it->get<qint64>();
        } else if (it->is_number()) {
            const double value = std::trunc(it->get<double>());
            if (!std::isfinite(value) || std::fabs(value) > kLimit) {
                throw AppError("Invalid poll response: since is out of range");
            }
            answer.since = static_cast<qint64>(value);
        } else {
            throw AppError("Invalid poll response: since is not a number");
        }
    }
    return answer;
}

// Disconnects its connections when the coroutine frame that made them ends, so no signal can
// reach a lambda that refers to the frame's locals.
class ScopedConnections {
public:
    ScopedConnections() = default;
    ScopedConnections(const ScopedConnections&) = delete;
    ScopedConnections& operator=(const ScopedConnections&) = delete;
    ~ScopedConnections() {
        for (const auto& c : _list) QObject::disconnect(c);
    }
    void add(QMetaObject::Connection c) { _list.push_back(std::move(c)); }

private:
    std::vector<QMetaObject::Connection> _list;
};

// Releases a reply when the request's frame ends, unless the client already took it along. A
// request whose waiter gave up (its owner went) is cancelled, so it sends nothing more.
struct ReplyGuard {
    explicit ReplyGuard(QNetworkReply* r) : reply(r) {}
    QPointer<QNetworkReply> reply;
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;
    ~ReplyGuard() {
        if (!reply) return;
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
    }
};

}  // namespace

// Counts the requests in flight; when the last one ends, pooled connections that stay unused for
// the idle time-out are closed.
class SignalingService::InFlight {
public:
    explicit InFlight(SignalingService& service) : _service(service), _alive(service._lifetime.token()) {
        ++_service._inFlight;
        _service._idleTimer.reset();
    }
    ~InFlight() {
        if (!_alive.alive() || --_service._inFlight > 0) return;
        auto* service = &_service;
        _service._idleTimer = _service._clock.singleShot(kIdleConnectionTimeoutMs, [service] {
            if (service->_inFlight == 0) service->_client->clearConnectionCache();
        });
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    SignalingService& _service;
    LifetimeToken _alive;
};

SignalingService::SignalingService(Clock& clock, EndpointSource endpoint)
    : _clock(clock), _endpoint(std::move(endpoint)), _peerId(generatePeerId()) {
    _createClient();
}

SignalingService::SignalingService(Clock& clock, const SettingsService& settings)
    : SignalingService(clock, [&settings] { return settings.signalingUrl(); }) {}

SignalingService::~SignalingService() {
    // Pending work resumes later, from the event loop, with OwnerGone and leaves this object
    // alone; the client's replies go with the client.
    _session->end();
    _lifetime.end();
    _idleTimer.reset();
}

QString SignalingService::generatePeerId() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString id;
    id.reserve(kPeerIdLength);
    auto* random = QRandomGenerator::system();
    for (int i = 0; i < kPeerIdLength; ++i) id += QLatin1Char(kDigits[random->bounded(36u)]);
    return id;
}

SignalingService::ListenerId SignalingService::addListener(Listener listener) {
    const ListenerId id = _nextListenerId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void SignalingService::removeListener(ListenerId id) {
    auto it = std::find_if(_listeners.begin(), _listeners.end(),
                           [id](const auto& entry) { return entry.first == id; });
    if (it != _listeners.end()) _listeners.erase(it);
}

void SignalingService::_createClient() {
    if (_client) {
        // Closing the old client ends whatever it still carries, like closing a connection pool.
        const auto replies = _client->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
        for (auto* reply : replies) reply->abort();
        _client.release()->deleteLater();
    }
    // Qt offers no setting for the connection time-out or for how long an idle pooled connection
    // stays open; _exchange bounds the connection set-up and InFlight closes idle connections,
    // both on the injected clock.
    _client = std::make_unique<QNetworkAccessManager>();
    _idleTimer.reset();
}

QUrl SignalingService::_configuredEndpoint() const {
    const QUrl url(_endpoint ? _endpoint() : QString());
    // The token travels in the URL; make sure no log line or error text can show it.
    SecretRegistry::add(QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
    return url;
}

QNetworkRequest SignalingService::_request(bool post) const {
    QNetworkRequest request(_configuredEndpoint());
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    if (post) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

QCoro::Task<SignalingService::HttpResponse> SignalingService::_exchange(bool post, QByteArray body,
                                                                        qint64 timeoutMs, LifetimeToken owner) {
    // Parameters go into locals first: this coroutine throws before its first suspension when the
    // owner has already gone (see lifetime.h on GCC 12).
    const QByteArray payload = std::move(body);
    const LifetimeToken token = std::move(owner);
    token.check();  // nothing goes out for an owner that has gone
    InFlight inFlight(*this);
    const QNetworkRequest request = _request(post);
    // The client may be closed under the request, taking the reply with it.
    ReplyGuard guard{post ? _client->post(request, payload) : _client->get(request)};
    const QPointer<QNetworkReply>& reply = guard.reply;

    Pending<> finished(token);
    finished.bound(_clock, timeoutMs, QStringLiteral("Signaling request"));
    bool connectTimedOut = false;
    std::unique_ptr<TimerHandle> connectGuard;
    ScopedConnections connections;
    connections.add(QObject::connect(reply, &QNetworkReply::finished, [finished] { finished.resolve({}); }));
    connections.add(QObject::connect(reply, &QObject::destroyed, [finished] { finished.resolve({}); }));
    // A connection that is still being set up after the connection time-out is given up; a pooled
    // connection skips this step.
    connections.add(QObject::connect(reply, &QNetworkReply::socketStartedConnecting, [&, this] {
        connectGuard = _clock.singleShot(kConnectionTimeoutMs, [&] {
            connectTimedOut = true;
            if (reply && !reply->isFinished()) reply->abort();
            finished.resolve({});
        });
    }));
    connections.add(
        QObject::connect(reply, &QNetworkReply::requestSent, [&] { connectGuard.reset(); }));
    if (reply->isFinished()) finished.resolve({});

    const QString host = signalingHostName(request.url());
    try {
        co_await finished;
    } catch (const WaitTimedOut&) {
        throw SignalingError(
            SignalingFailure::unreachable,
            QStringLiteral("Signaling request timed out after %1 s").arg(timeoutMs / 1000.0), host);
    }
    connectGuard.reset();

    if (connectTimedOut) {
        throw SignalingError(SignalingFailure::unreachable,
                             QStringLiteral("Signaling connection timed out after %1 s")
                                 .arg(kConnectionTimeoutMs / 1000),
                             host);
    }
    if (!reply) throw AppError("Signaling request cancelled");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Errors below 200 are transport and proxy failures; from 200 on Qt reports an HTTP status,
    // which the callers judge themselves.
    if (!status.isValid() || (error != QNetworkReply::NoError && error < 200)) {
        throw SignalingError(
            status.isValid() ? SignalingFailure::other : signalingFailureForNetworkError(error),
            SecretRegistry::mask(reply->errorString()), host);
    }
    co_return HttpResponse{status.toInt(), reply->readAll(),
                           reply->header(QNetworkRequest::ContentTypeHeader).toString(), host};
}

QCoro::Task<Json> SignalingService::_post(Json body, LifetimeToken owner) {
    const Json request = std::move(body);
    const LifetimeToken token = std::move(owner);
    const HttpResponse response =
        co_await _exchange(true, encodeJson(request), kPostTimeoutMs, token);
    Json json = parseJson(response.body);
    if (response.status >= 400) {
        const auto code = json.is_object() ? json.find("error") : json.end();
        throw HttpStatusError(
            response.status,
            SecretRegistry::mask(QStringLiteral("Signaling %1: ").arg(response.status) +
                                 decodeBody(response.body, response.contentType)),
            code != json.end() && code->is_string() ? toQString(code->get<std::string>())
                                                    : QString(),
            signalingFailureForStatus(response.status, response.body), response.host);
    }
    if (!json.is_object())
        throw SignalingError(SignalingFailure::notSignalingServer, "Invalid signaling response",
                             response.host);
    co_return json;
}

Json SignalingService::_envelope(const char* action) const {
    Json body = Json::object();
    body["action"] = action;
    body["roomId"] = toStdString(_roomId.value_or(QString()));
    if (_role) body["fromRole"] = toStdString(deviceRoleName(*_role));
    body["fromPeerId"] = toStdString(_peerId);
    return body;
}

std::optional<Json> SignalingService::_endSession() {
    _session->end();
    _session = std::make_unique<Lifetime>();
    _polling = false;
    std::optional<Json> hangup;
    if (_connected && _roomId && _role) hangup = _envelope("hangup");
    // Cleared before the hang-up goes out, so nothing started meanwhile takes the old room for a
    // live one.
    _connected = false;
    _roomId.reset();
    _role.reset();
    return hangup;
}

QCoro::Task<> SignalingService::_postHangUp(Json body) {
    const Json request = std::move(body);
    try {
        co_await _post(request, _lifetime.token());
    } catch (...) {
        // Leaving is best effort: the server also times out stations that stop polling.
    }
}

QCoro::Task<> SignalingService::connect() {
    std::optional<Json> hangup = _endSession();
    const LifetimeToken session = _session->token();
    if (hangup) co_await _postHangUp(std::move(*hangup));
    // A disconnect, or the end of this client, while the old room was being left.
    session.check();

    QString lastError;
    // The kind of the last attempt's failure and the server it named: the screens say what it was.
    SignalingFailure lastKind = SignalingFailure::other;
    QString lastHost;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (attempt > 0) {
            _createClient();
            co_await delay(session, _clock, attempt * kAttemptBackoffStepMs);
        }
        QString failure;
        try {
            const HttpResponse response = co_await _exchange(
                false, {}, kFirstAttemptTimeoutMs + attempt * kAttemptTimeoutStepMs, session);
            if (response.status != 200) {
                throw SignalingError(signalingFailureForStatus(response.status, response.body),
                                     QStringLiteral("Signaling HTTP %1").arg(response.status),
                                     response.host);
            }
            const Json json = parseJson(response.body);
            if (json.is_object()) {
                auto ok = json.find("ok");
                if (ok != json.end() && ok->is_boolean() && ok->get<bool>()) {
                    _connected = true;
                    _since = 0;
                    co_return;
                }
            }
            throw SignalingError(SignalingFailure::notSignalingServer,
                                 QStringLiteral("Signaling not OK: ") +
                                     decodeBody(response.body, response.contentType),
                                 response.host);
        } catch (const OwnerGone&) {
            throw;
        } catch (const SignalingError& e) {
            failure = errorText(e);
            lastKind = e.kind();
            lastHost = e.host();
        } catch (const std::exception& e) {
            failure = errorText(e);
            lastKind = SignalingFailure::other;
        }
        lastError = SecretRegistry::mask(failure);
        logLine(QStringLiteral("Signaling connect attempt %1 failed: %2")
                    .arg(attempt + 1)
                    .arg(lastError));
    }
    if (lastError.isEmpty()) throw AppError(QStringLiteral("Signaling connect failed"));
    throw SignalingError(lastKind, lastError, lastHost);
}

QCoro::Task<> SignalingService::joinRoom(DeviceRole role, QString roomId) {
    const QString room = std::move(roomId);
    const LifetimeToken session = _session->token();
    _roomId = room;
    _role = role;
    co_await _post(_envelope("join"), session);
    if (!_polling) {
        _polling = true;
        detach(_pollForever(session), lcSignaling(), QStringLiteral("Poll error"));
    }
}

QCoro::Task<> SignalingService::_pollForever(LifetimeToken parameter) {
    const LifetimeToken session = std::move(parameter);
    // A station the server no longer knows (it restarted, or timed the station out while the
    // network was down) is refused every poll, so it would never hear from the room again; the
    // loop then announces it once more (same room, role and peer id) before it polls on.
    bool rejoin = false;
    // Every wait below ends with OwnerGone once the session is over, which ends the loop.
    while (_polling && _connected && _roomId) {
        Json body = _envelope(rejoin ? "join" : "poll");
        if (!rejoin) {
            body["since"] = _since;
            body["wait"] = 1;
        }

        std::optional<PollAnswer> answer;
        QString error;
        bool notJoined = false;
        try {
            const Json response = co_await _post(std::move(body), session);
            answer = rejoin ? PollAnswer{} : readPollAnswer(response);
        } catch (const OwnerGone&) {
            throw;
        } catch (const HttpStatusError& e) {
            error = errorText(e);
            notJoined = e.isNotJoined();
        } catch (const std::exception& e) {
            error = errorText(e);
        }

        if (!answer) {
            logLine(QStringLiteral("Poll error: ") + error);
            if (notJoined) rejoin = true;
            co_await delay(session, _clock, kPollRetryMs);
            continue;
        }
        if (rejoin) {
            logLine(QStringLiteral("Signaling rejoined the room"));
            rejoin = false;
            continue;
        }
        if (answer->since) _since = *answer->since;
        if (!_deliver(answer->messages, session)) co_return;
        // A listener left the room.
        session.check();
    }
}

bool SignalingService::_deliver(const Json& messages, const LifetimeToken& session) {
    const LifetimeToken alive = _lifetime.token();
    for (const auto& element : messages) {
        if (!element.is_object()) continue;
        if (!session.alive()) return true;  // a listener left the room
        try {
            const SignalingMessage message = SignalingMessage::fromJson(element);
            // A listener may add or remove listeners; this message still goes to the ones
            // registered when it arrived.
            const auto listeners = _listeners;
            for (const auto& entry : listeners) {
                entry.second(message);
                if (!alive.alive()) return false;
            }
        } catch (const std::exception& e) {
            if (!alive.alive()) return false;
            logLine(QStringLiteral("Bad signal msg: ") + errorText(e));
        } catch (...) {
            if (!alive.alive()) return false;
            logLine(QStringLiteral("Bad signal msg: unknown error"));
        }
    }
    return true;
}

QCoro::Task<> SignalingService::send(SignalingMessage message) {
    SignalingMessage out = std::move(message);
    if (!_connected || !_roomId || !_role) throw AppError(kNotConnected);
    const LifetimeToken session = _session->token();

    if (out.roomId.isEmpty()) out.roomId = *_roomId;
    if (!out.fromRole) out.fromRole = deviceRoleName(*_role);
    if (!out.fromPeerId) out.fromPeerId = _peerId;

    if (out.type == PeerSignalType::join) {
        const auto role = deviceRoleFromName(*out.fromRole);
        if (!role) throw AppError(QStringLiteral("Unknown role: ") + *out.fromRole);
        co_await joinRoom(*role, out.roomId);
        co_return;
    }

    const bool hangup = out.type == PeerSignalType::hangup;
    Json body = Json::object();
    body["action"] = hangup ? "hangup" : "send";
    body["roomId"] = toStdString(out.roomId);
    body["fromRole"] = toStdString(*out.fromRole);
    // The envelope always names this client, whatever the message claims.
    body["fromPeerId"] = toStdString(_peerId);
    if (out.toPeerId) body["toPeerId"] = toStdString(*out.toPeerId);
    if (!hangup) body["message"] = out.toJson();
    co_await _post(std::move(body), session);
}

QCoro::Task<> SignalingService::disconnect() {
    std::optional<Json> hangup = _endSession();
    if (hangup) co_await _postHangUp(std::move(*hangup));
}

}  // namespace orvanta
