/*
 * Reads the command line into one Options value, then hands control to HostApplication, whose
 * run() result becomes the exit code. Help is answered first, from the raw arguments. The
 * remaining options are read from Qt's argument list once QApplication exists, and a bad one ends
 * the program with code 2 before the host is built.
 */
#include "host_application.h"
#include "platform/app_platform.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "Usage: orvanta [options]\n"
    "\n"
    "Orvanta turns this computer into a baby monitor: a viewer that watches up to four cameras\n"
    "paired by their 6-digit PIN, or, when it has a video capture device, a camera.\n"
    "\n"
    "The connection is chosen in the window's settings (home network, or a signaling server\n"
    "with its access token, kept in the desktop's keyring). ~/.config/orvanta/orvanta.conf\n"
    "(lines KEY=VALUE) and the environment take precedence: ORVANTA_SIGNALING_BASE,\n"
    "ORVANTA_SIGNAL_TOKEN, ORVANTA_TURN_HOST, ORVANTA_TURN_USER, ORVANTA_TURN_CREDENTIAL,\n"
    "ORVANTA_STUN_HOSTS.\n"
    "\n"
    "Options:\n"
    "  --pin PIN           pair with that camera as a viewer at start; the window opens on its\n"
    "                      live picture (a wall display that always shows the nursery)\n"
    "  --camera            start straight as this computer's camera, with the PIN it keeps (what\n"
    "                      \"Start as camera when I log in\" runs); needs a video capture device\n"
    "  --preferences FILE  keep the settings in FILE instead of the user's config directory\n"
    "  --mobile            the phone profile (also ORVANTA_PROFILE=mobile): camera or viewer\n"
    "  -h, --help          show this text\n";

}  // namespace

int main(int argc, char** argv) {
    // Before the window system: the help needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // The desktop entry's name: the window's application id on Wayland, its icon in the task bar.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvanta"));
    const QStringList args = QApplication::arguments();
    orvanta::HostApplication::Options options;
    // Only the first --pin counts. When it is the last argument, the empty string put in its place
    // fails the length check below, so a missing value and a malformed one end the same way:
    // "12345" has 5 characters and is refused, while " 123456 " passes after trimming.
    if (const auto at = args.indexOf(QStringLiteral("--pin")); at >= 0) {
        const QString pin = at + 1 < args.size() ? args.at(at + 1).trimmed() : QString();
        if (pin.size() != 6 || !std::all_of(pin.begin(), pin.end(), [](QChar c) { return c.isDigit(); })) {
            std::fprintf(stderr, "orvanta: --pin needs the camera's 6 digits\n");
            return 2;
        }
        options.startPin = pin;
    }
    options.startAsCamera = args.contains(QStringLiteral("--camera"));
    // A non-empty startPin has already passed the digit check, so it doubles as the sign that
    // --pin was given.
    if (options.startAsCamera && !options.startPin.isEmpty()) {
        std::fprintf(
            stderr, "orvanta: --camera and --pin exclude each other: a camera shows its own PIN\n");
        return 2;
    }
    if (const auto at = args.indexOf(QStringLiteral("--preferences")); at >= 0) {
        if (at + 1 >= args.size() || args.at(at + 1).isEmpty()) {
            std::fprintf(stderr, "orvanta: --preferences needs a file\n");
            return 2;
        }
        options.preferencesPath = args.at(at + 1);
    }
    // Either source is enough to select the phone profile; leaving out --mobile does not undo the
    // environment's choice.
    options.platform = orvanta::AppPlatform(orvanta::AppPlatform::profileFromEnvironment() ||
                                            args.contains(QStringLiteral("--mobile")));
    // Declared after app, so it is destroyed first, while the QApplication still exists.
    orvanta::HostApplication host(options);
    return host.run();
}
