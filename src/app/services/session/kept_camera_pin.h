#pragma once

#include "platform/preference_store_opener.h"

#include <QString>

#include <optional>

namespace orvanta {

// The PIN this machine's camera keeps across restarts, in the preference store, so that its
// viewers find it again by themselves after a restart or a power cut. The window's camera keeps
// it always, orvanta-station with --keep-pin.
class KeptCameraPin {
public:
    static inline const QString kKey = QStringLiteral("station_camera_pin");

    explicit KeptCameraPin(PreferenceStoreOpener opener) : _opener(std::move(opener)) {}

    // Six digits: what a room's PIN looks like.
    static bool isPin(const QString& text);

    // The kept PIN; nothing when none is kept or what is kept is no PIN.
    std::optional<QString> stored() const;
    // The kept PIN, or a new one kept from now on. Throws AppError when the store fails.
    QString takeOrMake();
    // A new PIN, kept from now on in place of the old one. Throws AppError when the store fails.
    QString renew();
    // Keeps `pin` (a camera that got its PIN elsewhere). Throws AppError when the store fails.
    void keep(const QString& pin);

private:
    PreferenceStoreOpener _opener;
};

}  // namespace orvanta
