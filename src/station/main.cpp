// orvanta-station: a camera or a viewer without a screen.
//
//   orvanta-station --role camera [--name Nursery]        (at home: the camera is its own meeting
//   point) orvanta-station --find                                 (the cameras announced on this
//   network) orvanta-station --role viewer --camera Nursery --pin 123456 orvanta-station --role
//   viewer --camera 192.168.1.20:41234 --pin 123456
//
//   export ORVANTA_SIGNALING_URL='http://host:8787/signal.php?token=…'   (through a server)
//   orvanta-station --role camera [--source synthetic|device] [--quality high]
//   orvanta-station --role viewer --pin 123456 [--snapshot frame.png] [--arm]   (SIGUSR1: snapshot)
//   orvanta-station --role viewer --pin 123456 --record ~/Videos [--segment-seconds 60]
//
// The signaling URL carries the access token, so it comes from the environment and never from
// the command line. Without it (and without a token in the configuration) stations work at home.
#include "config/build_config.h"
#include "home_search.h"
#include "platform/unix_signals.h"
#include "services/home/home_address.h"
#include "station.h"

#include <rtc/synthetic_script.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// Prints the reason on standard error and returns 2, so that `return usage(...)` in main both
// explains and ends the run. The 2 keeps a wrong command line apart from a station that failed to
// start, which exits with 1.
int usage(const char* message) {
    std::fprintf(stderr, "orvanta-station: %s\n", message);
    return 2;
}

// The comparison is exact and case-sensitive: "viewer" passes, "Viewer" and " viewer" do not.
// Callers rely on this: once a value has passed, they compare it with one word and take anything
// else to be the other.
bool oneOf(const QString& value, std::initializer_list<const char*> allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == QLatin1String(a); });
}

}  // namespace

// Runs in three stages: read the command line, turn it into Station::Options with every
// combination checked, then build and run one station. Each check returns before the Station
// exists, so a refused command line has nothing to undo. The order of the checks matters where one
// uses the result of an earlier one: the role comes first, and home is settled before the options
// that depend on it.
int main(int argc, char** argv) {
    // Frames are QImages: a GUI application object without a window system.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The constructor picks the platform plugin from QT_QPA_PLATFORM, so the variable has to be in
    // place by now. A value that the user has set is left alone.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanta-station"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A camera or viewer station without a screen. At home (the default when no server is "
        "configured) "
        "a camera is its own meeting point and announces itself on the network, and viewers find "
        "it by name. "
        "Through a server, the signaling URL, token included, comes from the environment variable "
        "ORVANTA_SIGNALING_URL."));
    parser.addHelpOption();
    // An entry with a value name takes an argument; one without is a plain switch. Where a default
    // is given, value() returns it even though isSet() stays false. The checks below therefore use
    // isSet() to ask whether the user typed an option and value() to ask what applies.
    parser.addOptions({
        {QStringLiteral("role"), QStringLiteral("camera (default) or viewer."),
         QStringLiteral("ROLE"), QStringLiteral("camera")},
        {QStringLiteral("pin"), QStringLiteral("Viewer: the camera's 6-digit PIN."),
         QStringLiteral("PIN")},
        {QStringLiteral("source"),
         QStringLiteral(
             "device (camera and microphone, default) or synthetic (test picture and tone)."),
         QStringLiteral("SOURCE"), QStringLiteral("device")},
        {QStringLiteral("quality"), QStringLiteral("Live video quality: low, medium or high."),
         QStringLiteral("Q")},
        {QStringLiteral("snapshot"),
         QStringLiteral("Viewer: on SIGUSR1, save the current picture as PNG here."),
         QStringLiteral("PATH")},
        {QStringLiteral("name"),
         QStringLiteral("Camera: the name it is announced with at home (default: this machine's "
                        "name). Viewer: label "
                        "of this link in the event log."),
         QStringLiteral("NAME")},
        {QStringLiteral("home"),
         QStringLiteral("Work at home, without a server (the default when ORVANTA_SIGNALING_URL is "
                        "unset and no token "
                        "is configured). A camera serves its own room on this network, keeps its "
                        "PIN across restarts, "
                        "prints \"home: listening on <host>:<port>\" and \"home: announced as "
                        "<name>\" (or \"home: "
                        "not announced: <reason>\"); a viewer finds its camera on the network.")},
        {QStringLiteral("home-listen"),
         QStringLiteral("Camera at home: listen on HOST:PORT (default 0.0.0.0 and the port of the "
                        "last start, or any "
                        "free one)."),
         QStringLiteral("HOST:PORT")},
        {QStringLiteral("new-pin"),
         QStringLiteral(
             "Camera at home: give up the kept PIN and start with a new one (kept from then on).")},
        {QStringLiteral("find"),
         QStringLiteral("Look for cameras announced on this network for SECONDS (default 3, given "
                        "after the option), "
                        "print \"found: <name> <host>:<port>\" for each, and exit.")},
        {QStringLiteral("camera"),
         QStringLiteral("Viewer at home: the camera to watch, by its name as announced (followed "
                        "when it moves to "
                        "another address) or as HOST:PORT. Without it, the one camera announced on "
                        "the network."),
         QStringLiteral("NAME|HOST:PORT")},
        {QStringLiteral("alerts"),
         QStringLiteral("Cry and motion alerts: on (default) or off. Off: a camera raises none, a "
                        "viewer accepts none. "
                        "Alerts print as \"alert: sound|motion started|ended\"."),
         QStringLiteral("ON|OFF"), QStringLiteral("on")},
        {QStringLiteral("arm"), QStringLiteral("Viewer: arm the security mode once the camera is "
                                               "added (arming takes 30 s; a room the server "
                                               "knows as armed is armed at once, with or without "
                                               "--arm). Prints \"armed: arming|armed|disarmed\"; "
                                               "an armed viewer also prints \"alert: camera "
                                               "offline\" after 30 s without link or picture and "
                                               "\"alert: offline ended\" when the camera is back. "
                                               "Every viewer prints \"event: <kind>\" for each "
                                               "event it logs.")},
        {QStringLiteral("synthetic-script"),
         QStringLiteral("With --source synthetic: failures to rehearse, e.g. outage@20-30 (the "
                        "camera fails from 20 s to 30 s "
                        "after the start)."),
         QStringLiteral("SCRIPT")},
        {QStringLiteral("tone-level"), QStringLiteral("Peak level 0..1 of the synthetic tone."),
         QStringLiteral("LEVEL"), QStringLiteral("0.05")},
        {QStringLiteral("pin-file"), QStringLiteral("Camera: also write the PIN to this file."),
         QStringLiteral("FILE")},
        {QStringLiteral("keep-pin"),
         QStringLiteral("Camera: keep the PIN across restarts (it is kept in the preference file), "
                        "so the viewers "
                        "paired with it find it again after a restart or a reboot.")},
        {QStringLiteral("preferences"), QStringLiteral("Preference file to use."),
         QStringLiteral("FILE")},
        {QStringLiteral("ice-local"), QStringLiteral("Gather ICE candidates on this address only."),
         QStringLiteral("ADDR")},
        {QStringLiteral("duration"), QStringLiteral("Hang up and exit after this many seconds."),
         QStringLiteral("S")},
        {QStringLiteral("audio-output"),
         QStringLiteral("Where received sound plays: auto or none."), QStringLiteral("OUT"),
         QStringLiteral("auto")},
        {QStringLiteral("record"),
         QStringLiteral("Viewer: record the camera on this machine into DIR (a sub-folder per "
                        "camera), in MP4 files of "
                        "--segment-seconds. Prints \"recording: started <sink>\", \"recording: "
                        "saved <path>\" for each "
                        "file, \"recording: error <reason>\", \"recording: stopped\"; every "
                        "station of the room prints "
                        "the recording's state and \"recording: <N> s\" every 10 s. SIGINT/SIGTERM "
                        "finish the open file."),
         QStringLiteral("DIR")},
        {QStringLiteral("record-on-camera"),
         QStringLiteral("Viewer: ask the camera to record itself instead.")},
        {QStringLiteral("record-quality"),
         QStringLiteral("Recording quality: low, medium (default) or high."), QStringLiteral("Q"),
         QStringLiteral("medium")},
        {QStringLiteral("segment-seconds"),
         QStringLiteral("Viewer with --record: length of each file (default 300)."),
         QStringLiteral("N"), QStringLiteral("300")},
        {QStringLiteral("recordings"),
         QStringLiteral("Camera: the folder its own recordings go to."), QStringLiteral("DIR")},
    });
    // Handles --help, unknown options and missing arguments by itself and ends the program there,
    // so the code below only sees a command line that parsed.
    parser.process(app);
    // Debug lines of the components only when asked for with QT_LOGGING_RULES.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) QLoggingCategory::setFilterRules(QStringLiteral("orvanta.*.debug=false"));

    // Searching is a mode of its own: it returns from inside this block and no station is ever set
    // up. --find is a switch, so in `--find 5` the 5 arrives as a positional argument.
    if (parser.isSet(QStringLiteral("find"))) {
        const QStringList rest = parser.positionalArguments();
        double seconds = orvanta::kDefaultFindSeconds;
        bool ok = rest.size() <= 1;
        if (ok && rest.size() == 1) seconds = rest.front().toDouble(&ok);
        if (!ok || seconds <= 0)
            return usage("--find takes a positive number of seconds, and nothing else");
        // Asks isSet() because the role has a default: value() would say "camera" even when nobody
        // gave one.
        if (parser.isSet(QStringLiteral("role")) || parser.isSet(QStringLiteral("pin")))
            return usage("--find only lists cameras; give --role and --pin without it");
        return orvanta::printFoundCameras(seconds);
    }

    orvanta::Station::Options options;
    const QString role = parser.value(QStringLiteral("role"));
    if (!oneOf(role, {"camera", "viewer"})) return usage("the role is camera or viewer");
    // Only "camera" and "viewer" get this far, so whatever is not a viewer is a camera. In the
    // code a viewer is `parent` and a camera is `baby`.
    options.role = role == QLatin1String("viewer") ? orvanta::DeviceRole::parent : orvanta::DeviceRole::baby;
    if (options.role == orvanta::DeviceRole::parent) {
        const QString pin = parser.value(QStringLiteral("pin")).trimmed();
        // A viewer without --pin arrives here with an empty string, so this one test answers both
        // a forgotten PIN and a mistyped one. Spaces around the digits have already been trimmed.
        if (!orvanta::Station::isPin(pin))
            return usage("a viewer needs --pin with the camera's 6 digits");
        options.pin = pin;
    } else if (parser.isSet(QStringLiteral("pin"))) {
        return usage("a camera makes its own PIN; --pin is for viewers");
    }
    const QString alerts = parser.value(QStringLiteral("alerts"));
    if (!oneOf(alerts, {"on", "off"})) return usage("alerts are on or off");
    options.alerts = alerts == QLatin1String("on");
    options.arm = parser.isSet(QStringLiteral("arm"));
    if (options.arm && options.role != orvanta::DeviceRole::parent) return usage("--arm is for viewers: a camera is never armed");
    const QString source = parser.value(QStringLiteral("source"));
    if (!oneOf(source, {"synthetic", "device"})) return usage("the source is synthetic or device");
    options.synthetic = source == QLatin1String("synthetic");
    if (parser.isSet(QStringLiteral("synthetic-script"))) {
        // A script only means something to the synthetic source, so with a device it is refused
        // rather than silently ignored.
        if (!options.synthetic) return usage("--synthetic-script needs --source synthetic");
        options.syntheticScript = parser.value(QStringLiteral("synthetic-script"));
        try {
            // Checked here so that a mistake in the script ends as a usage error with its reason,
            // before any station is built. The validator reports by throwing.
            orvanta::rtc::validateSyntheticScript(options.syntheticScript);
        } catch (const std::exception& e) {
            // Needs a name of its own: usage() takes a bare pointer, and the bytes behind it must
            // live until the message is printed.
            const QByteArray reason = QByteArray("bad --synthetic-script: ") + e.what();
            return usage(reason.constData());
        }
    }
    // Has no default on the command line, so without the option the value that Options starts with
    // is kept. The recording quality differs: its default "medium" is always converted.
    if (parser.isSet(QStringLiteral("quality"))) {
        const QString q = parser.value(QStringLiteral("quality"));
        if (!oneOf(q, {"low", "medium", "high"})) return usage("quality is low, medium or high");
        options.quality = orvanta::videoQualityFromName(q);
    }
    bool levelOk = false;
    options.toneLevel = parser.value(QStringLiteral("tone-level")).toDouble(&levelOk);
    if (!levelOk || options.toneLevel < 0 || options.toneLevel > 1) return usage("the tone level is between 0 and 1");
    options.audioOutput = parser.value(QStringLiteral("audio-output"));
    if (!oneOf(options.audioOutput, {"auto", "none"})) return usage("audio output is auto or none");
    // Zero stands for "no limit" and is what remains without --duration. An explicit 0 is
    // therefore refused instead of quietly meaning forever.
    double duration = 0;
    if (parser.isSet(QStringLiteral("duration"))) {
        bool ok = false;
        duration = parser.value(QStringLiteral("duration")).toDouble(&ok);
        if (!ok || duration <= 0) return usage("the duration is a positive number of seconds");
    }
    const bool viewer = options.role == orvanta::DeviceRole::parent;
    // Empty when --record was not given. The blank check below refuses a given but empty folder,
    // so after it a non-empty `recordDir` means exactly that the viewer records on this machine.
    options.recordDir = parser.value(QStringLiteral("record"));
    options.recordOnCamera = parser.isSet(QStringLiteral("record-on-camera"));
    if ((parser.isSet(QStringLiteral("record")) || options.recordOnCamera) && !viewer)
        return usage("--record and --record-on-camera are for viewers; a camera takes --recordings");
    if (parser.isSet(QStringLiteral("record")) && options.recordDir.trimmed().isEmpty())
        return usage("--record needs a folder");
    if (!options.recordDir.isEmpty() && options.recordOnCamera)
        return usage("record on this machine (--record DIR) or on the camera (--record-on-camera), not both");
    const QString recordQuality = parser.value(QStringLiteral("record-quality"));
    if (!oneOf(recordQuality, {"low", "medium", "high"})) return usage("the recording quality is low, medium or high");
    options.recordQuality = orvanta::recordingQualityFromName(recordQuality);
    bool segmentOk = false;
    options.segmentSeconds = parser.value(QStringLiteral("segment-seconds")).toInt(&segmentOk);
    // toInt() refuses fractions and units, so "1.5" and "60s" end here, as does 0. The default 300
    // goes through the same test, for cameras too, and passes.
    if (!segmentOk || options.segmentSeconds < 1) return usage("the segment length is a whole number of seconds, at least 1");
    // Tests isSet() since the length is 300 even when not given. Together with --record-on-camera
    // the option is refused as well, because `recordDir` is empty then.
    if (parser.isSet(QStringLiteral("segment-seconds")) && options.recordDir.isEmpty())
        return usage("--segment-seconds goes with --record");
    options.recordingsDir = parser.value(QStringLiteral("recordings"));
    // Refuses two cases with one message: a viewer giving the option at all, and a camera giving a
    // blank folder.
    if (parser.isSet(QStringLiteral("recordings")) && (viewer || options.recordingsDir.trimmed().isEmpty()))
        return usage("--recordings DIR is for cameras");
    options.name = parser.value(QStringLiteral("name"));
    options.snapshotPath = parser.value(QStringLiteral("snapshot"));
    options.pinFile = parser.value(QStringLiteral("pin-file"));
    options.keepPin = parser.isSet(QStringLiteral("keep-pin"));
    if (options.keepPin && viewer) return usage("--keep-pin is for cameras: a viewer takes the camera's --pin");
    options.preferencesPath = parser.value(QStringLiteral("preferences"));
    // An unset variable and an empty one both give an empty string, so exporting it empty counts
    // as having no server URL.
    options.signalingUrl = qEnvironmentVariable("ORVANTA_SIGNALING_URL");
    // At home unless a server is configured: a URL in the environment, or a token in the
    // configuration (for those, nothing changes). Choosing a camera on the network, or an address
    // to listen on, means home too.
    const bool serverConfigured =
        !options.signalingUrl.isEmpty() || !orvanta::BuildConfig::load().signalingToken.isEmpty();
    // Any one of the four is enough. With a URL in the environment, `--role viewer --camera
    // Nursery` still works at home; without --camera the same viewer would go through the server.
    // `signalingUrl` stays filled in either way, so `home` is what tells the two apart.
    options.home = parser.isSet(QStringLiteral("home")) ||
                   parser.isSet(QStringLiteral("home-listen")) ||
                   parser.isSet(QStringLiteral("camera")) || !serverConfigured;
    if (parser.isSet(QStringLiteral("home-listen"))) {
        if (viewer) return usage("--home-listen is for cameras; a viewer takes --camera");
        const auto listen =
            orvanta::HomeAddress::parseListen(parser.value(QStringLiteral("home-listen")));
        // Text that does not parse ends here instead of falling back to the default address, so a
        // camera never listens somewhere other than where it was told.
        if (!listen) return usage("--home-listen takes HOST:PORT (port 0: any free one)");
        options.homeListen = *listen;
    }
    options.newPin = parser.isSet(QStringLiteral("new-pin"));
    // Must come after `home` is settled. A camera given --home-listen passes even when a server is
    // configured, since that option already made it a home camera.
    if (options.newPin && (viewer || !options.home))
        return usage("--new-pin is for cameras at home");
    if (parser.isSet(QStringLiteral("camera"))) {
        if (!viewer) return usage("--camera is for viewers: it names the camera to watch");
        // Name and HOST:PORT travel as one string and are not told apart here. The field stays
        // unset without the option, which differs from an empty name; that is refused.
        options.camera = parser.value(QStringLiteral("camera")).trimmed();
        if (options.camera->isEmpty()) return usage("--camera takes a camera's name or HOST:PORT");
    }
    if (parser.isSet(QStringLiteral("ice-local"))) options.iceLocalAddresses << parser.value(QStringLiteral("ice-local"));
    orvanta::Station station(options);
    // A stop asked for while still starting (no event loop to quit yet) is kept for afterwards.
    bool stopRequested = false;
    // Registered before start(), so a signal that comes during a slow start already has a
    // receiver. The callback borrows `station` and `stopRequested` by reference, so both must be
    // declared before it and outlive its use.
    orvanta::deliverUnixSignals({SIGINT, SIGTERM, SIGUSR1}, &app, [&station, &stopRequested](int signal) {
        if (signal == SIGUSR1) {
            station.saveSnapshot();
        } else {
            // quit() has no effect before exec() runs. The flag remembers the request so that the
            // loop is then not entered at all.
            stopRequested = true;
            QCoreApplication::quit();
        }
    });
    if (!station.start()) return 1;
    // Counted from the end of a successful start, not from launch: 2.5 becomes 2500 ms. It leaves
    // through quit(), like SIGINT, so the station is stopped in the same way.
    if (duration > 0) QTimer::singleShot(static_cast<int>(duration * 1000), &app, [] { QCoreApplication::quit(); });
    // exec() returns 0 after quit(), so a stop gives exit code 0 whether it came during the start
    // or later.
    const int code = stopRequested ? 0 : app.exec();
    // Every run that started passes through here, with the application object still alive while
    // the station shuts down.
    station.stop();
    return code;
}
