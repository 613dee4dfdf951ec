/*
 * Keeps the cameras a viewer watched in two lists: the full one of entries, and a published one
 * holding just those whose PIN is known. A change goes to the full list first; from there one step
 * writes the preferences and another rebuilds the published list and tells the listeners. The
 * preferences hold an id, label, time and home of each camera, and that id names the PIN's secret
 * in the secret store. Loading has to finish before a camera is remembered or forgotten, because
 * it walks the full list while it waits for the secret store.
 */
#include "services/session/remembered_cameras.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "platform/preference_store.h"
#include "platform/secret_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace orvanta {

namespace {

// The PIN is text, so leading zeros count: "012345" passes, "12345" and "12 456" do not.
bool validPin(const QString& pin) {
    return pin.size() == 6 && std::all_of(pin.begin(), pin.end(), [](QChar c) { return c.isDigit(); });
}

}  // namespace

RememberedCameras::RememberedCameras(PreferenceStoreOpener opener, Clock& clock, SecretStore* secrets,
                                     QObject* parent)
    : Observable(parent), _opener(std::move(opener)), _clock(clock), _secrets(secrets) {
    // With no store given, one in memory owned by this object takes its place, so the other
    // methods use _secrets without a null check.
    if (!_secrets) {
        _ownSecrets = std::make_unique<MemorySecretStore>();
        _secrets = _ownSecrets.get();
    }
}

// Defined here because the header only declares SecretStore, and deleting _ownSecrets needs the
// full type.
RememberedCameras::~RememberedCameras() = default;

// Opens the store at first use and keeps its address, so the store must outlive this object. The
// methods that read or write _prefs rely on a caller having run this first.
void RememberedCameras::_ensureStore() {
    if (!_prefs) _prefs = &_opener();
}

// A changed prefix would cut the listed cameras off from their PINs: init() would find no secret
// and drop them.
QString RememberedCameras::_secretKey(const QString& id) { return QStringLiteral("camera_pin/") + id; }

// Searches the published cameras only, so one whose PIN could not be read is not found. The
// pointer leads into _cameras and is valid until the next _publish().
const RememberedCamera* RememberedCameras::find(const QString& pin) const {
    for (const auto& camera : _cameras)
        if (camera.pin == pin) return &camera;
    return nullptr;
}

QCoro::Task<> RememberedCameras::init() {
    _ensureStore();
    _entries.clear();
    const QString text = _prefs->getString(kListKey).value_or(QString());
    if (!text.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        // Broken JSON gives a null document, which is no array either, so both cases end here;
        // valid JSON of another kind has no parse error and gets the fixed reason.
        if (!doc.isArray()) {
            const QString reason = error.error != QJsonParseError::NoError ? error.errorString()
                                                                           : QStringLiteral("not a list");
            qCWarning(lcApp).noquote() << "The remembered cameras could not be read (" + reason +
                                              "); they are kept aside and the list starts empty";
            try {
                _prefs->setAside(kListKey, reason);
            } catch (const std::exception& e) {
                qCInfo(lcApp).noquote() << "Keeping the remembered cameras aside failed:" << errorText(e);
            }
        } else {
            for (const auto& value : doc.array()) {
                const QJsonObject o = value.toObject();
                Entry entry;
                entry.id = o.value(QStringLiteral("id")).toString();
                // An element that is no object reads as an empty one and is skipped here too:
                // without an id there is no secret to look up.
                if (entry.id.isEmpty()) continue;
                // Only entries whose PIN was stored are ever listed. The flag stays true when the
                // PIN cannot be read below, so that _writeList() does not lose the entry.
                entry.stored = true;
                entry.camera.label = o.value(QStringLiteral("label")).toString();
                const qint64 at = o.value(QStringLiteral("at")).toInteger();
                if (at > 0) entry.camera.savedAt = QDateTime::fromMSecsSinceEpoch(at);
                // The key's presence alone marks a camera at home, even with neither name nor
                // address; without it the camera belongs to the configured server.
                if (o.contains(QStringLiteral("home"))) {
                    const QJsonObject home = o.value(QStringLiteral("home")).toObject();
                    RememberedCamera::Home h;
                    h.name = home.value(QStringLiteral("name")).toString();
                    h.address = HomeAddress::parse(home.value(QStringLiteral("address")).toString());
                    entry.camera.home = h;
                }
                _entries.push_back(std::move(entry));
            }
        }
    }
    // The PINs, from the secret store. One that is gone (the keyring was cleared) leaves its camera
    // out for good; one that cannot be read now (a locked keyring) keeps it for a later start.
    bool dropped = false;
    // The loop header does not advance: each branch either steps on or takes the iterator erase()
    // returns.
    for (auto it = _entries.begin(); it != _entries.end();) {
        std::optional<QString> pin;
        bool unreadable = false;
        try {
            auto reading = _secrets->read(_secretKey(it->id));
            pin = co_await std::move(reading);
        } catch (const std::exception& e) {
            unreadable = true;
            qCWarning(lcApp).noquote() << "A remembered camera's PIN could not be read:" << errorText(e);
        }
        // A secret that was read but is not six digits counts as gone, like a missing one.
        if (pin && validPin(*pin)) {
            it->camera.pin = *pin;
            ++it;
        } else if (unreadable) {
            // The entry stays with an empty PIN: _publish() passes over it, _writeList() still
            // saves it.
            ++it;
        } else {
            it = _entries.erase(it);
            dropped = true;
        }
    }
    if (dropped) _writeList();
    co_await _migrateOldRoom();
    _publish();
}

// Moves the single camera kept under the old keys into the list. The PIN is written to the secret
// store before the old keys are removed, so a failed write leaves them for the next start. An old
// PIN that is not valid is not moved, but its keys are removed all the same.
QCoro::Task<> RememberedCameras::_migrateOldRoom() {
    const std::optional<QString> pin = _prefs->getString(kOldPinKey);
    if (!pin) co_return;
    if (validPin(*pin) && !find(*pin)) {
        RememberedCamera camera;
        camera.pin = *pin;
        camera.label = _prefs->getString(kOldLabelKey).value_or(QString()).trimmed();
        if (auto ms = _prefs->getInt(kOldSavedAtKey)) camera.savedAt = QDateTime::fromMSecsSinceEpoch(*ms);
        Entry entry{QUuid::createUuid().toString(QUuid::WithoutBraces), std::move(camera)};
        try {
            auto writing = _secrets->write(_secretKey(entry.id), entry.camera.pin);
            co_await std::move(writing);
            entry.stored = true;
        } catch (const std::exception& e) {
            // The PIN stays where it was until it can be moved.
            qCWarning(lcApp).noquote() << "The last camera's PIN could not be moved to the secret store:"
                                       << errorText(e);
            co_return;
        }
        // At the front it counts as the oldest, and so is the first to make room.
        _entries.insert(_entries.begin(), std::move(entry));
        _writeList();
    }
    try {
        // The PIN key alone decides whether there is anything to move, so a label or time left
        // behind has no effect.
        _prefs->remove(kOldPinKey);
        _prefs->remove(kOldLabelKey);
        _prefs->remove(kOldSavedAtKey);
    } catch (const std::exception& e) {
        qCInfo(lcApp).noquote() << "Removing the last camera's old keys failed:" << errorText(e);
    }
}

// Publishes the camera first and stores it afterwards, so listeners need not wait for the keyring.
// An invalid PIN changes nothing, and the caller's savedAt is replaced by the present time.
QCoro::Task<> RememberedCameras::remember(RememberedCamera cameraArg) {
    RememberedCamera camera = std::move(cameraArg);
    camera.pin = camera.pin.trimmed();
    camera.label = camera.label.trimmed();
    if (!validPin(camera.pin)) co_return;
    _ensureStore();
    camera.savedAt = _clock.now();
    QString id;
    auto same = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.camera.pin == camera.pin; });
    if (same != _entries.end()) {
        // The old id is used again, so the write below replaces the same secret instead of leaving
        // a second one. Erasing and appending makes the camera the newest.
        id = same->id;
        _entries.erase(same);
    } else {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    _entries.push_back(Entry{id, camera});
    std::vector<QString> goneIds;
    // With four kept, a fifth makes the size 5 and the front entry goes. Entries without a
    // readable PIN count too; the new one, at the back, is never the one to go.
    while (static_cast<int>(_entries.size()) > kMaxCameras) {
        goneIds.push_back(_entries.front().id);
        _entries.erase(_entries.begin());
    }
    _publish();
    for (const auto& gone : goneIds) {
        try {
            auto removing = _secrets->write(_secretKey(gone), QString());
            co_await std::move(removing);
        } catch (const std::exception& e) {
            qCInfo(lcApp).noquote() << "Removing a forgotten camera's PIN failed:" << errorText(e);
        }
    }
    bool stored = false;
    try {
        auto writing = _secrets->write(_secretKey(id), camera.pin);
        co_await std::move(writing);
        stored = true;
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "The camera's PIN could not be stored; it is remembered until the program ends:"
                                   << errorText(e);
    }
    // Looked up again by id, since the list may have changed during the waits above; if the camera
    // was forgotten meanwhile, nothing matches.
    for (auto& entry : _entries)
        if (entry.id == id) entry.stored = stored;
    // Comes after the PIN's write, so the preferences never list a new camera before its PIN is
    // stored. It also runs when that write failed, to take out the cameras that made room.
    _writeList();
}

QCoro::Task<> RememberedCameras::forget(QString pinArg) {
    const QString pin = std::move(pinArg);
    _ensureStore();
    auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.camera.pin == pin; });
    if (it == _entries.end()) co_return;
    const QString id = it->id;
    _entries.erase(it);
    // The list is saved before the secret is removed: if the program ends in between, a secret is
    // left over, not a listed camera without its PIN.
    _writeList();
    _publish();
    try {
        auto removing = _secrets->write(_secretKey(id), QString());
        co_await std::move(removing);
    } catch (const std::exception& e) {
        // Its entry is gone: nothing leads to the PIN any more.
        qCInfo(lcApp).noquote() << "Removing a forgotten camera's PIN failed:" << errorText(e);
    }
}

// Writes the whole list anew, in order, under the keys init() reads. Entries whose PIN is not
// stored are left out, as the next start could not open them.
void RememberedCameras::_writeList() {
    QJsonArray list;
    for (const auto& entry : _entries) {
        if (!entry.stored) continue;
        QJsonObject o{{QStringLiteral("id"), entry.id}};
        if (!entry.camera.label.isEmpty()) o.insert(QStringLiteral("label"), entry.camera.label);
        // An invalid time is left out; init() reads the missing value as 0 and leaves savedAt
        // invalid.
        if (entry.camera.savedAt.isValid()) o.insert(QStringLiteral("at"), entry.camera.savedAt.toMSecsSinceEpoch());
        if (entry.camera.home) {
            QJsonObject home;
            if (!entry.camera.home->name.isEmpty()) home.insert(QStringLiteral("name"), entry.camera.home->name);
            if (entry.camera.home->address) home.insert(QStringLiteral("address"), entry.camera.home->address->text());
            o.insert(QStringLiteral("home"), home);
        }
        list.append(o);
    }
    try {
        if (list.isEmpty())
            _prefs->remove(kListKey);
        else
            _prefs->setString(kListKey, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& e) {
        // The list in memory holds; the next change writes it again.
        qCWarning(lcApp).noquote() << "The remembered cameras could not be saved:" << errorText(e);
    }
}

// Listeners are told last, when the new list is complete. Clearing it ends the life of pointers
// handed out by find().
void RememberedCameras::_publish() {
    _cameras.clear();
    for (const auto& entry : _entries)
        if (!entry.camera.pin.isEmpty()) _cameras.push_back(entry.camera);
    notifyListeners();
}

}  // namespace orvanta
