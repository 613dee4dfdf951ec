#pragma once

#include "core/observable.h"
#include "platform/preference_store_opener.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvanta {

class Clock;
class PreferenceStore;

// Remembers the last camera a viewer connected to, for one-tap reconnection.
class LastRoomService final : public Observable {
    Q_OBJECT
public:
    LastRoomService(PreferenceStoreOpener opener, Clock& clock, QObject* parent = nullptr);

    static inline const QString kPinKey = QStringLiteral("last_room_pin");
    static inline const QString kLabelKey = QStringLiteral("last_room_label");
    static inline const QString kSavedAtKey = QStringLiteral("last_room_at_ms");

    QCoro::Task<> init();
    QCoro::Task<> save(std::optional<QString> label, QString pin);
    QCoro::Task<> clear();

    const std::optional<QString>& pin() const { return _pin; }
    const std::optional<QString>& label() const { return _label; }
    const std::optional<QDateTime>& savedAt() const { return _savedAt; }

    // The label when set, otherwise the fallback called with 1 (the default name of camera 1).
    QString displayTitle(const std::function<QString(int)>& fallbackName) const;

private:
    void ensureStore();

    PreferenceStoreOpener _opener;
    Clock& _clock;
    PreferenceStore* _prefs = nullptr;
    std::optional<QString> _pin;
    std::optional<QString> _label;
    std::optional<QDateTime> _savedAt;
};

}  // namespace orvanta
