#pragma once

#include "core/lifetime.h"
#include "models/device_role.h"
#include "models/signaling_message.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkRequest;

namespace orvanta {

class Clock;
class SettingsService;
class TimerHandle;

// A station's connection to the signaling server: checks that the server answers, joins one room,
// long-polls it and hands every message to the listeners, sends messages, and leaves the room.
// Each live link owns its own instance, so each has its own peer id.
//
// Lives on the main thread. Work runs in sessions: connect() starts one, disconnect() (and the
// destructor) ends it. A connect, join, poll or send still waiting when its session ends gives up
// with OwnerGone ("Bad state: disposed") and changes nothing afterwards: it neither marks the
// client connected nor starts polling nor sends anything more. Destroying the client while work
// is pending is safe: the work ends without touching the destroyed object.
class SignalingService {
public:
    using Listener = std::function<void(const SignalingMessage&)>;
    // Handle of one registration; the same function added twice has two handles.
    using ListenerId = quint64;
    // Yields the endpoint URL (with its token); called for every request.
    using EndpointSource = std::function<QString()>;

    static constexpr int kConnectAttempts = 3;
    static constexpr qint64 kFirstAttemptTimeoutMs = 12000;
    static constexpr qint64 kAttemptTimeoutStepMs = 6000;
    static constexpr qint64 kAttemptBackoffStepMs = 500;
    static constexpr qint64 kPostTimeoutMs = 25000;
    static constexpr qint64 kPollRetryMs = 1000;
    static constexpr qint64 kConnectionTimeoutMs = 8000;
    static constexpr qint64 kIdleConnectionTimeoutMs = 20000;
    static constexpr int kPeerIdLength = 10;
    static inline const QByteArray kUserAgent = QByteArrayLiteral("Orvanta/0.1");

    SignalingService(Clock& clock, EndpointSource endpoint);
    SignalingService(Clock& clock, const SettingsService& settings);
    ~SignalingService();

    SignalingService(const SignalingService&) = delete;
    SignalingService& operator=(const SignalingService&) = delete;

    // Fixed for the life of the instance.
    const QString& peerId() const { return _peerId; }

    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

    // Leaves any previous room, then checks that the server answers (three attempts with growing
    // time-outs). Fails with the last attempt's error; a failure whose kind is known (the server
    // unreachable, the token refused, ...) is a SignalingError.
    QCoro::Task<> connect();
    // Announces this station in the room and starts the poll loop. A failed join propagates and
    // polling does not start.
    QCoro::Task<> joinRoom(DeviceRole role, QString roomId);
    // Sends one message to a peer or to the room; a `join` performs joinRoom, a `hangup` leaves.
    QCoro::Task<> send(SignalingMessage message);
    // Stops polling, leaves the room and forgets room and role. Never fails.
    QCoro::Task<> disconnect();

    bool isConnected() const { return _connected; }
    bool isPolling() const { return _polling; }
    qint64 since() const { return _since; }
    const std::optional<QString>& roomId() const { return _roomId; }
    std::optional<DeviceRole> role() const { return _role; }

    // 10 base-36 digits (0-9, a-z), each drawn from the system's secure random source.
    static QString generatePeerId();

private:
    struct HttpResponse {
        int status = 0;
        QByteArray body;
        QString contentType;
        QString host;  // the server, as texts name it
    };
    class InFlight;

    void _createClient();
    QUrl _configuredEndpoint() const;
    // A request to the endpoint carrying the protocol headers (and the JSON content type for a POST).
    QNetworkRequest _request(bool post) const;
    // One request on the current client, bounded by `timeoutMs` of clock time and by the
    // connection time-out while its connection is being set up. Ends with OwnerGone, the request
    // cancelled, when the owner of `owner` goes first.
    QCoro::Task<HttpResponse> _exchange(bool post, QByteArray body, qint64 timeoutMs, LifetimeToken owner);
    QCoro::Task<Json> _post(Json body, LifetimeToken owner);
    QCoro::Task<> _pollForever(LifetimeToken session);
    // Delivers one poll's messages; false when this object was destroyed by a listener.
    bool _deliver(const Json& messages, const LifetimeToken& session);
    // Ends the current session and starts a fresh one: pending work of the old one gives up, and
    // the state is back to idle. Returns the hang-up to post when a room was joined.
    std::optional<Json> _endSession();
    // Posts a hang-up on the client's own lifetime; never fails.
    QCoro::Task<> _postHangUp(Json body);
    Json _envelope(const char* action) const;

    Clock& _clock;
    EndpointSource _endpoint;
    QString _peerId;
    std::vector<std::pair<ListenerId, Listener>> _listeners;
    ListenerId _nextListenerId = 1;
    std::unique_ptr<QNetworkAccessManager> _client;
    bool _connected = false;
    bool _polling = false;
    qint64 _since = 0;
    std::optional<QString> _roomId;
    std::optional<DeviceRole> _role;

    int _inFlight = 0;
    std::unique_ptr<TimerHandle> _idleTimer;
    // The client's own life: a hang-up and the bookkeeping of requests depend on it.
    Lifetime _lifetime;
    // From one connect (or disconnect) to the next disconnect: the health check, joins, the poll
    // loop and sends belong to it, so a poll answered for a room already left neither delivers
    // nor moves the next session's cursor.
    std::unique_ptr<Lifetime> _session = std::make_unique<Lifetime>();
};

}  // namespace orvanta
