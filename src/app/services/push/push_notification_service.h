#pragma once

#include "core/lifetime.h"
#include "models/alert_kind.h"
#include "models/signaling_message.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace orvanta {

class Clock;

// The armed state of rooms on the server and the camera's alert reports: "set_armed",
// "get_armed" and "motion_alert" on the signaling endpoint. Never fails towards its callers:
// every failure is logged (secrets masked) and becomes "no answer". Waits still pending when the
// service is destroyed end with OwnerGone.
class PushNotificationService {
public:
    using EndpointSource = std::function<QString()>;

    static constexpr qint64 kTimeoutMs = 6'000;

    PushNotificationService(Clock& clock, EndpointSource endpoint);
    ~PushNotificationService();

    PushNotificationService(const PushNotificationService&) = delete;
    PushNotificationService& operator=(const PushNotificationService&) = delete;

    // Where a phone obtains its push token; the desktop viewer has none.
    QCoro::Task<> init();

    const std::optional<QString>& deviceToken() const { return _deviceToken; }
    // A phone's push token once its push service gives one (a secret: never logged).
    void setDeviceToken(std::optional<QString> token);
    const QSet<QString>& rooms() const { return _rooms; }

    // Remembers the 6-character PINs among `pins` (trimmed); sends nothing.
    void registerForRooms(const QStringList& pins);
    // The room of `pin` is kept elsewhere than on the configured server (a camera at home keeps
    // its own): its actions go to `endpoint` from now on. An empty source routes it back.
    void routeRoom(const QString& pin, EndpointSource endpoint);
    // Tells the server whether the room is armed. Requests for one room go out one at a time in
    // the order asked, and a request still waiting when a newer one comes is replaced by it, so
    // the server ends with the last state asked for. Completes when the state asked for (or a
    // newer one) has been answered.
    QCoro::Task<> setRoomArmed(bool armed, QString pin);
    // The server's armed state of the room: none when it was not learned (no answer, an error,
    // a reply that is not {"ok": true, ...}).
    QCoro::Task<std::optional<bool>> fetchRoomArmed(QString pin);
    // Asks the rooms one after the other: true at the first armed one; false when some room
    // answered and none is armed; none when no room answered at all.
    QCoro::Task<std::optional<bool>> anyRoomArmed(QStringList pins);
    // Whether a set_armed of this viewer is still on its way to the server.
    bool armedChangePending() const { return !_armedQueues.empty(); }
    // The camera's report of an alert start (sound or motion); the label only when not empty.
    QCoro::Task<> reportMotionAlert(std::optional<QString> label, AlertKind reason, QString pin);

private:
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    struct RoomQueue {
        bool sending = false;
        std::optional<bool> next;
        std::vector<Pending<>> waiters;
    };

    // One action; none when it could not be exchanged (logged with `failurePrefix`).
    QCoro::Task<std::optional<Reply>> _exchange(Json body, QString failurePrefix);
    // One action whose reply only matters for its status.
    QCoro::Task<> _post(Json body);
    QCoro::Task<> _drainArmed(QString pin);

    Clock& _clock;
    EndpointSource _endpoint;
    std::map<QString, EndpointSource> _roomEndpoints;
    std::unique_ptr<QNetworkAccessManager> _client;
    std::optional<QString> _deviceToken;
    QSet<QString> _rooms;
    std::map<QString, RoomQueue> _armedQueues;
    Lifetime _lifetime;
};

}  // namespace orvanta
