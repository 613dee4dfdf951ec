#pragma once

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
// Lives on the main thread. Destroying it while a request or the poll loop is pending is safe:
// the pending work ends without touching the destroyed object.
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
    // time-outs). Fails with the last attempt's error.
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
    };
    struct Waiter;
    class InFlight;

    void _createClient();
    QUrl _configuredEndpoint() const;
    // A request to the endpoint carrying the protocol headers (and the JSON content type for a POST).
    QNetworkRequest _request(bool post) const;
    // One request on the current client, bounded by `timeoutMs` of clock time and by the
    // connection time-out while its connection is being set up.
    QCoro::Task<HttpResponse> _exchange(bool post, QByteArray body, qint64 timeoutMs);
    QCoro::Task<Json> _post(Json body);
    QCoro::Task<> _pollForever();
    // Delivers one poll's messages; false when this object was destroyed by a listener.
    bool _deliver(const Json& messages, quint64 session);
    QCoro::Task<> _sleep(qint64 ms);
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

    // True while a poll loop task exists (it may still be finishing its last poll after
    // disconnect), so a new join never starts a second loop beside it.
    bool _loopRunning = false;
    // Bumped by disconnect: a poll answered for an earlier session is dropped, so it neither
    // delivers messages of a room already left nor moves the new session's cursor.
    quint64 _session = 0;
    int _inFlight = 0;
    std::unique_ptr<TimerHandle> _idleTimer;
    std::vector<Waiter*> _waiters;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace orvanta
