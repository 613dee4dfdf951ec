#pragma once

#include "models/alert_kind.h"

#include <QColor>
#include <QIcon>

namespace orvanta {

// The app's few line icons, drawn in code so that they look the same on every machine whatever
// icon theme it has.
enum class AppIcon {
    settings,
    videocam,
    phone,
    desktop,
    chevron,
    addCamera,
    hangUp,
    back,
    shieldOutlined,
    shieldFilled,
    timer,
    mic,
    micFilled,
    lensSwitch,
    torchOn,
    torchOff,
    hiddenEye,
    moon,
    memoryCard,
    hq,
    hd,
    link,
    linkOff,
    runningPerson,
    loudspeaker,
    close,
    check,
    videocamOff,
    fullscreen,
    fullscreenExit,
    grid,
    history,
    eye,
    openInNew,
};

QIcon appIcon(AppIcon icon, const QColor& color, int size = 24);

// An alert's icon, wherever the alert shows (banner, event sheet); the loudspeaker without a
// reason. A lost camera shows the crossed-out camera, not the broken link: the link may well be
// up with no picture on it, and the broken link is the event sheet's "disconnected".
AppIcon alertIcon(std::optional<AlertKind> reason);

}  // namespace orvanta
