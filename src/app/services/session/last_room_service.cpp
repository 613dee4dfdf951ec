/*
 * Remembers one room, a PIN with an optional label and a save time, in members and in the
 * preference store. init() loads the stored values, save() and clear() change both copies, and
 * listeners are told once the members are up to date. The getters read only the members, so they
 * stay empty until init() or save() has run.
 */
#include "services/session/last_room_service.h"

#include "core/clock.h"
#include "platform/preference_store.h"

namespace orvanta {

LastRoomService::LastRoomService(PreferenceStoreOpener opener, Clock& clock, QObject* parent)
    : Observable(parent), _opener(std::move(opener)), _clock(clock) {}

void LastRoomService::ensureStore() {
    if (!_prefs) _prefs = &_opener();
}

QCoro::Task<> LastRoomService::init() {
    ensureStore();
    _pin = _prefs->getString(kPinKey);
    auto label = _prefs->getString(kLabelKey);
    _label = (label && !label->isEmpty()) ? label : std::nullopt;
    if (auto ms = _prefs->getInt(kSavedAtKey))
        _savedAt = QDateTime::fromMSecsSinceEpoch(*ms);
    else
        _savedAt.reset();
    notifyListeners();
    co_return;
}

QCoro::Task<> LastRoomService::save(std::optional<QString> label, QString pin) {
    const QString trimmedPin = pin.trimmed();
    // The length is tested after trimming: " 123456 " is kept as "123456", while "12345" leaves
    // the members and the store as they were and tells nobody.
    if (trimmedPin.size() != 6) co_return;
    ensureStore();
    const QString trimmedLabel = label ? label->trimmed() : QString();
    _pin = trimmedPin;
    _label = trimmedLabel.isEmpty() ? std::nullopt : std::optional<QString>(trimmedLabel);
    _savedAt = _clock.now();
    _prefs->setString(kPinKey, *_pin);
    // Without a label the key is removed; otherwise the previous room's label would come back
    // beside the new PIN at the next init().
    if (_label)
        _prefs->setString(kLabelKey, *_label);
    else
        _prefs->remove(kLabelKey);
    _prefs->setInt(kSavedAtKey, _savedAt->toMSecsSinceEpoch());
    notifyListeners();
}

QCoro::Task<> LastRoomService::clear() {
    ensureStore();
    _pin.reset();
    _label.reset();
    _savedAt.reset();
    _prefs->remove(kPinKey);
    _prefs->remove(kLabelKey);
    _prefs->remove(kSavedAtKey);
    notifyListeners();
    co_return;
}

QString LastRoomService::displayTitle(const std::function<QString(int)>& fallbackName) const {
    if (_label && !_label->isEmpty()) return *_label;
    return fallbackName(1);
}

}  // namespace orvanta
