#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace orvanta {

// True for no name, a blank one, or one that reads like a default name ("Camera 2", "kamera 7"):
// such names follow the camera's position instead of being shown as typed.
bool isAutoCameraName(const std::optional<QString>& name);

// The label of the camera at `index` of the viewer's list (-1: not in the list): the name as
// typed, trimmed, or the default name of its position.
QString parentCameraLabel(const std::function<QString(int)>& defaultName, const std::optional<QString>& name,
                          int index);

}  // namespace orvanta
