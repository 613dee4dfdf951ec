#pragma once

#include "core/observable.h"
#include "platform/preference_store_opener.h"
#include "services/home/home_address.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

class Clock;
class PreferenceStore;
class SecretStore;

// A camera the viewer watched, to be watched again after a restart.
struct RememberedCamera {
    // Where its signaling went: a camera at home is found again by its name when it has one
    // (wherever it is announced now), else at the address last used.
    struct Home {
        QString name;
        std::optional<HomeAddress> address;
        bool operator==(const Home&) const = default;
    };

    QString pin;
    // What the user named it; empty for the default name.
    QString label;
    // Nothing: the server of the connection settings.
    std::optional<Home> home;
    QDateTime savedAt;
};

// The cameras a viewer watches, remembered across restarts in the order they were added (up to
// four, the oldest making room). What they are and where they were reached go to the preferences;
// their PINs, which open the rooms, go to the secret store (the desktop's keyring) only. A camera
// whose PIN cannot be read back is left out; one that cannot be stored is remembered until the
// program ends.
class RememberedCameras final : public Observable {
    Q_OBJECT
public:
    static constexpr int kMaxCameras = 4;
    static inline const QString kListKey = QStringLiteral("remembered_cameras");
    // Where earlier versions kept the one last camera, with its PIN in the clear; read once into
    // the list and removed.
    static inline const QString kOldPinKey = QStringLiteral("last_room_pin");
    static inline const QString kOldLabelKey = QStringLiteral("last_room_label");
    static inline const QString kOldSavedAtKey = QStringLiteral("last_room_at_ms");

    // `secrets` (not owned) may be null: PINs are then kept for this run only.
    RememberedCameras(PreferenceStoreOpener opener, Clock& clock, SecretStore* secrets,
                      QObject* parent = nullptr);
    ~RememberedCameras() override;

    QCoro::Task<> init();
    // Remembers the camera of `camera.pin` (replacing what was remembered of it) as the newest.
    QCoro::Task<> remember(RememberedCamera camera);
    QCoro::Task<> forget(QString pin);

    const std::vector<RememberedCamera>& cameras() const { return _cameras; }
    const RememberedCamera* find(const QString& pin) const;

private:
    struct Entry {
        QString id;  // names the PIN's secret; says nothing of the PIN
        RememberedCamera camera;
        // Its PIN is in the secret store, so the entry goes to the preferences.
        bool stored = false;
    };
    void _ensureStore();
    QCoro::Task<> _migrateOldRoom();
    void _writeList();
    void _publish();
    static QString _secretKey(const QString& id);

    PreferenceStoreOpener _opener;
    Clock& _clock;
    SecretStore* _secrets;
    std::unique_ptr<SecretStore> _ownSecrets;
    PreferenceStore* _prefs = nullptr;
    std::vector<Entry> _entries;
    std::vector<RememberedCamera> _cameras;
};

}  // namespace orvanta
