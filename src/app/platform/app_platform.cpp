/*
 * Two stateless checks, one on the environment, one on window size.
 */
#include "platform/app_platform.h"

#include <QtGlobal>

#include <algorithm>

namespace orvanta {

bool AppPlatform::profileFromEnvironment() {
    // Unset reads as empty, giving false; " Mobile " matches.
    return qEnvironmentVariable("ORVANTA_PROFILE").trimmed().toLower() == QLatin1String("mobile");
}

bool AppPlatform::isTablet(QSizeF size) {
    // Rotation does not matter: 960x600 passes, 1200x599 does not.
    return std::min(size.width(), size.height()) >= kTabletShortestSide;
}

}  // namespace orvanta
