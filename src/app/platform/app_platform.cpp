/*
 * Keeps the phone-or-desktop choice in one process-wide atomic flag, which says desktop until it
 * is set.
 */
#include "platform/app_platform.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>

namespace orvanta {

namespace {
std::atomic<bool> g_mobile{false};
}

bool AppPlatform::isMobile() { return g_mobile.load(); }

void AppPlatform::setMobile(bool mobile) { g_mobile.store(mobile); }

bool AppPlatform::profileFromEnvironment() {
    // Case and surrounding spaces do not matter; an unset variable gives false. The flag itself is
    // not touched.
    return qEnvironmentVariable("ORVANTA_PROFILE").trimmed().toLower() == QLatin1String("mobile");
}

bool AppPlatform::isTablet(QSizeF size) {
    return std::min(size.width(), size.height()) >= kTabletShortestSide;
}

}  // namespace orvanta
