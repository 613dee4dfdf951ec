#pragma once

#include <QSizeF>
#include <QString>

namespace orvanta {

// The profile the app runs as on this device. The phone profile (camera or viewer) and the
// desktop profile (viewer, or a computer with a camera) are one binary: the program decides the
// profile at start-up and hands it to the window, which hands it on to what asks.
class AppPlatform {
public:
    // The desktop profile.
    constexpr AppPlatform() = default;
    explicit constexpr AppPlatform(bool mobile) : _mobile(mobile) {}

    constexpr bool isMobile() const { return _mobile; }
    constexpr bool isDesktopViewer() const { return !_mobile; }
    // "mobile" or "desktop".
    QString clientKind() const { return _mobile ? QStringLiteral("mobile") : QStringLiteral("desktop"); }

    // A window whose shorter logical side is at least 600 is a tablet.
    static bool isTablet(QSizeF logicalWindowSize);
    // Whether the ORVANTA_PROFILE environment variable asks for the phone profile ("mobile");
    // read by the program at start-up, beside its command line.
    static bool profileFromEnvironment();

    static constexpr double kTabletShortestSide = 600.0;

private:
    bool _mobile = false;
};

}  // namespace orvanta
