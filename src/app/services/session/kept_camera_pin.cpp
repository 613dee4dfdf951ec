#include "services/session/kept_camera_pin.h"

#include "platform/preference_store.h"
#include "services/webrtc/webrtc_controller.h"

#include <algorithm>

namespace orvanta {

bool KeptCameraPin::isPin(const QString& text) {
    return text.size() == 6 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

std::optional<QString> KeptCameraPin::stored() const {
    auto pin = _opener().getString(kKey);
    if (pin && isPin(*pin)) return pin;
    return std::nullopt;
}

QString KeptCameraPin::takeOrMake() {
    if (auto pin = stored()) return *pin;
    return renew();
}

QString KeptCameraPin::renew() {
    QString pin;
    // A new PIN is a different room: the viewers of the old one must not land in it by chance.
    do {
        pin = WebRtcController::newPin();
    } while (pin == stored());
    keep(pin);
    return pin;
}

void KeptCameraPin::keep(const QString& pin) {
    _opener().setString(kKey, pin);
}

}  // namespace orvanta
