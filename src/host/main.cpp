#include "host_application.h"
#include "platform/app_platform.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

// orvanta [--mobile] [--pin PIN] [--preferences FILE]
//   --pin PIN           pair with that camera as a viewer at start (a wall display that always
//                       shows the nursery); the window opens on its live picture.
//   --preferences FILE  the preference file instead of the one in the user's config directory.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    orvanta::HostApplication::Options options;
    if (const auto at = args.indexOf(QStringLiteral("--pin")); at >= 0) {
        const QString pin = at + 1 < args.size() ? args.at(at + 1).trimmed() : QString();
        if (pin.size() != 6 || !std::all_of(pin.begin(), pin.end(), [](QChar c) { return c.isDigit(); })) {
            std::fprintf(stderr, "orvanta: --pin needs the camera's 6 digits\n");
            return 2;
        }
        options.startPin = pin;
    }
    if (const auto at = args.indexOf(QStringLiteral("--preferences")); at >= 0) {
        if (at + 1 >= args.size() || args.at(at + 1).isEmpty()) {
            std::fprintf(stderr, "orvanta: --preferences needs a file\n");
            return 2;
        }
        options.preferencesPath = args.at(at + 1);
    }
    orvanta::AppPlatform::setMobile(orvanta::AppPlatform::profileFromEnvironment() ||
                                    args.contains(QStringLiteral("--mobile")));
    orvanta::HostApplication host(options);
    return host.run();
}
