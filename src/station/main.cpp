// orvanta-station: a camera or a viewer without a screen.
//
//   orvanta-station --camera [--synthetic] [--pin-file FILE]
//   orvanta-station --viewer PIN [--synthetic]
#include "platform/app_platform.h"
#include "station.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_fds[0], &c, 1);
}
}  // namespace

int main(int argc, char** argv) {
    // Frames are QImages: a GUI application object without a window system.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanta-station"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A camera or viewer station without a screen."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("camera"), QStringLiteral("Run as the camera station (default).")},
        {QStringLiteral("viewer"), QStringLiteral("Run as a viewer of the camera with this PIN."), QStringLiteral("PIN")},
        {QStringLiteral("name"), QStringLiteral("Label of this link in the event log."), QStringLiteral("NAME")},
        {QStringLiteral("synthetic"), QStringLiteral("Use a moving test picture and a tone instead of camera and microphone.")},
        {QStringLiteral("tone-level"), QStringLiteral("Peak level 0..1 of the synthetic tone."), QStringLiteral("LEVEL"), QStringLiteral("0.05")},
        {QStringLiteral("quality"), QStringLiteral("Live video quality: low, medium or high."), QStringLiteral("Q")},
        {QStringLiteral("pin-file"), QStringLiteral("Camera: write the PIN to this file."), QStringLiteral("FILE")},
        {QStringLiteral("preferences"), QStringLiteral("Preference file to use."), QStringLiteral("FILE")},
        {QStringLiteral("ice-local"), QStringLiteral("Gather ICE candidates on this address only."), QStringLiteral("ADDR")},
        {QStringLiteral("duration"), QStringLiteral("Hang up and exit after this many seconds."), QStringLiteral("S")},
        {QStringLiteral("audio-output"), QStringLiteral("Where received sound plays: auto or none."), QStringLiteral("OUT"), QStringLiteral("auto")},
    });
    parser.process(app);
    // Debug lines of the components only when asked for with QT_LOGGING_RULES.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) QLoggingCategory::setFilterRules(QStringLiteral("orvanta.*.debug=false"));

    orvanta::Station::Options options;
    if (parser.isSet(QStringLiteral("viewer"))) {
        options.role = orvanta::DeviceRole::parent;
        const QString pin = parser.value(QStringLiteral("viewer")).trimmed();
        if (pin.size() != 6 || !std::all_of(pin.begin(), pin.end(), [](QChar c) { return c.isDigit(); })) {
            fprintf(stderr, "orvanta-station: a PIN is 6 digits\n");
            return 2;
        }
        options.pin = pin;
    }
    // A camera is a phone-profile station; a viewer here is the desktop kind.
    orvanta::AppPlatform::setMobile(options.role == orvanta::DeviceRole::baby);
    options.name = parser.value(QStringLiteral("name"));
    options.synthetic = parser.isSet(QStringLiteral("synthetic"));
    options.toneLevel = parser.value(QStringLiteral("tone-level")).toDouble();
    options.pinFile = parser.value(QStringLiteral("pin-file"));
    options.preferencesPath = parser.value(QStringLiteral("preferences"));
    options.audioOutput = parser.value(QStringLiteral("audio-output"));
    if (options.audioOutput != QLatin1String("auto") && options.audioOutput != QLatin1String("none")) {
        fprintf(stderr, "orvanta-station: audio output is auto or none\n");
        return 2;
    }
    if (parser.isSet(QStringLiteral("ice-local"))) options.iceLocalAddresses << parser.value(QStringLiteral("ice-local"));
    if (parser.isSet(QStringLiteral("quality"))) {
        const QString q = parser.value(QStringLiteral("quality"));
        if (q != QLatin1String("low") && q != QLatin1String("medium") && q != QLatin1String("high")) {
            fprintf(stderr, "orvanta-station: quality is low, medium or high\n");
            return 2;
        }
        options.quality = orvanta::videoQualityFromName(q);
    }

    orvanta::Station station(options);
    if (!station.start()) return 1;

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) == 0) {
        auto* notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    if (parser.isSet(QStringLiteral("duration"))) {
        QTimer::singleShot(static_cast<int>(parser.value(QStringLiteral("duration")).toDouble() * 1000), &app,
                           [] { QCoreApplication::quit(); });
    }
    const int code = app.exec();
    station.stop();
    return code;
}
