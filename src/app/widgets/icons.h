#pragma once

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

}  // namespace orvanta
