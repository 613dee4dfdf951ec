#pragma once

#include <QSizeF>
#include <QString>

namespace orvanta {

// The questions the app asks about the device it runs on. The phone profile (camera or viewer)
// and the desktop profile (viewer only) are one binary; the profile is chosen at start-up.
class AppPlatform {
public:
    static bool isMobile();
    static bool isDesktopViewer() { return !isMobile(); }
    // "mobile" or "desktop".
    static QString clientKind() { return isMobile() ? QStringLiteral("mobile") : QStringLiteral("desktop"); }
    // A window whose shorter logical side is at least 600 is a tablet.
    static bool isTablet(QSizeF logicalWindowSize);

    // Chosen once at start-up from the command line or the ORVANTA_PROFILE environment
    // variable ("mobile" or "desktop"); desktop when neither says.
    static void setMobile(bool mobile);
    static bool profileFromEnvironment();

    static constexpr double kTabletShortestSide = 600.0;
};

}  // namespace orvanta
