#pragma once

#include "core/observable.h"
#include "models/alert_kind.h"
#include "platform/preference_store_opener.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <array>
#include <optional>

namespace orvanta {

class Clock;
class PreferenceStore;

// `offline`: an armed viewer lost its camera (no link, or no picture) for a while.
enum class EventKind { connected, disconnected, armed, disarmed, arming, motion, sound, offline };

inline constexpr std::array<const char*, 8> kEventKindNames{
    "connected", "disconnected", "armed", "disarmed", "arming", "motion", "sound", "offline"};

QString eventKindName(EventKind kind);

// The entry an alert leaves in the log.
constexpr EventKind eventKindOf(AlertKind kind) {
    switch (kind) {
        case AlertKind::sound: return EventKind::sound;
        case AlertKind::motion: return EventKind::motion;
        case AlertKind::offline: return EventKind::offline;
    }
    return EventKind::sound;  // not reached: the switch names every kind
}

// The alert an entry records; none for the link's and the security mode's entries.
constexpr std::optional<AlertKind> alertKindOf(EventKind kind) {
    switch (kind) {
        case EventKind::sound: return AlertKind::sound;
        case EventKind::motion: return AlertKind::motion;
        case EventKind::offline: return AlertKind::offline;
        case EventKind::connected:
        case EventKind::disconnected:
        case EventKind::armed:
        case EventKind::disarmed:
        case EventKind::arming:
            return std::nullopt;
    }
    return std::nullopt;
}

// One entry of the event log.
struct SecurityEvent {
    QDateTime at;  // local time
    EventKind kind;
    std::optional<QString> roomPin;
    std::optional<QString> label;

    // The stored form: at, kind, roomPin, label in this order; nulls written as null.
    nlohmann::ordered_json toJson() const;
    bool operator==(const SecurityEvent&) const = default;
};

// ISO 8601 local form without zone: milliseconds, or microseconds when they are not zero.
QString formatEventTime(const QDateTime& at);

// The app-wide persisted log of what happened on this device: at most 200 entries, none older
// than 7 days.
class EventLogService final : public Observable {
    Q_OBJECT
public:
    EventLogService(PreferenceStoreOpener opener, Clock& clock, QObject* parent = nullptr);

    static inline const QString kStoreKey = QStringLiteral("event_log_v1");
    static constexpr int kMaxEntries = 200;
    static constexpr qint64 kMaxAgeMs = 604'800'000;

    QCoro::Task<> init();
    QCoro::Task<> add(EventKind kind, std::optional<QString> label = std::nullopt,
                      std::optional<QString> roomPin = std::nullopt);
    QCoro::Task<> clear();

    // A snapshot, newest first.
    QList<SecurityEvent> events() const;

private:
    void ensureStore();
    void _prune();
    void _persist();
    // Keeps a stored log that could not be read under its ".damaged" key.
    void _setAsideDamaged();
    // One stored object; none when its kind is one this version does not know. Throws when the
    // object is malformed.
    static std::optional<SecurityEvent> _fromStored(const nlohmann::ordered_json& obj);

    PreferenceStoreOpener _opener;
    Clock& _clock;
    PreferenceStore* _prefs = nullptr;
    QList<SecurityEvent> _events;  // oldest first
    // Why the stored log could not be read, while it is still to be kept aside.
    std::optional<QString> _damaged;
};

}  // namespace orvanta
