// Live session figures on loopback (real server, real media, synthetic sources):
//  1. pairing: time from a viewer's startSession to its first rendered frame, over several
//     pairings with a running camera (median, min, max);
//  2. camera CPU: an orvanta-station camera process (1280 x 720 at 24 fps capture) measured from
//     /proc over a window with 0, 1 and 2 viewers at each quality. Viewers at the same quality
//     share one encoder, so the second viewer costs far less than the first;
//  3. camera CPU, alerts on vs off: the same camera with one viewer at high quality, started with
//     --alerts on and with --alerts off in alternating windows after a warm-up longer than the
//     motion detector's, so its comparison really runs. Only the camera's motion capture and
//     analysis follow the setting (the sound-level poll also feeds the meter and runs either
//     way). Each window is split by the camera's threads (/proc/<pid>/task): the event loop,
//     Qt's global thread pool (in the camera it does nothing but the captured frame's PNG encode
//     and the motion detector's decode), the GStreamer threads and a rest; then by thread name.
//     The viewer's frame rate and the machine's idle share show how much CPU was left: when the
//     cores are busy the camera gets what the scheduler gives it, its encoder drops frames, and
//     the whole process's difference says more about the load than about alerts. The pool's
//     time, spent for alerts only, is then the figure to go by: a lower bound of their cost.
//
//   orvanta_session_bench [--pairings N] [--window SECONDS] [--rounds N] [--warmup SECONDS]
//                         [--section pairing|viewers|alerts]...

#include "proc_cpu.h"
#include "support/coro_test.h"
#include "support/live_device.h"
#include "support/loopback_signal_server.h"
#include "support/station_process.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using namespace orvanta;
using namespace orvanta::test;
using namespace orvanta::bench;

namespace {

constexpr int kWaitMs = 60'000;

// Rounded to a whole number, with no "-0" for a small negative.
double whole(double v) {
    return std::round(v) + 0.0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Lets the event loop run for `ms` (viewers keep receiving meanwhile).
void run(int ms) {
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

// The camera under measurement: high quality, so each viewer gets what it asks for.
std::unique_ptr<StationProcess> startCamera(const QString& url, const QString& dir, bool alerts = true) {
    return std::make_unique<StationProcess>(
        url, QStringList{QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"),
                         QStringLiteral("high"), QStringLiteral("--alerts"),
                         alerts ? QStringLiteral("on") : QStringLiteral("off"), QStringLiteral("--preferences"),
                         dir + QStringLiteral("/camera.json")});
}

bool cameraServes(StationProcess& camera, int viewers) {
    return waitUntil([&] { return camera.output.trimmed().endsWith(QStringLiteral("viewers: %1").arg(viewers)); },
                     kWaitMs);
}

std::unique_ptr<Device> viewerOf(const BuildConfig& config, VideoQuality quality) {
    return std::make_unique<Device>(config, quality, syntheticLoopbackMedia(), DeviceRole::parent);
}

bool watch(Device& viewer, const QString& pin) {
    runTask(viewer->startSession(pin));
    return waitUntil([&] { return viewer->remoteRenderer().framesRendered() > 0; }, kWaitMs);
}

// --- Alerts on vs off ---

// Where a camera thread's time goes. The rest is the time of threads that ended inside the window
// and the kernel's rounding of each thread's time against the process's.
enum Share { eventLoop, pngPool, gstreamer, unattributed, shareCount };
const char* const kShareNames[shareCount] = {"event loop", "PNG pool", "GStreamer", "rest"};
// Qt names the threads of its pools so; the camera's only pool work is PNG encode and decode.
const QString kPooledThread = QStringLiteral("Thread (pooled)");

// One measured window, in ms of CPU per s.
struct AlertsWindow {
    bool alerts = false;
    double total = 0;
    double share[shareCount] = {};
    std::map<QString, double> byName;  // threads of the same name added up (an encoder's workers)
    double viewerFps = 0;
    double machineIdle = 0;  // share of all cores left idle, in %
};

// A fresh camera with `alerts`, one viewer at high quality, a warm-up, then one window.
std::optional<AlertsWindow> measureAlerts(const LoopbackSignalServer& server, const QString& dir, bool alerts,
                                          int warmupMs, int windowMs) {
    auto camera = startCamera(server.config.signalingUrl(), dir, alerts);
    const QString pin = camera->pin();
    if (pin.isEmpty()) {
        std::fprintf(stderr, "the camera did not start\n");
        return std::nullopt;
    }
    auto viewer = viewerOf(server.config, VideoQuality::high);
    if (!watch(*viewer, pin) || !cameraServes(*camera, 1)) {
        std::fprintf(stderr, "the viewer did not connect\n");
        return std::nullopt;
    }
    run(warmupMs);
    const qint64 pid = camera->pid();
    const auto framesBefore = (*viewer)->remoteRenderer().framesRendered();
    // The process is read outside the threads, so its window holds theirs and the rest is not
    // negative.
    const MachineTicks machineBefore = machineTicks();
    const double before = processCpuSeconds(pid);
    const auto threadsBefore = threadCpu(pid);
    QElapsedTimer elapsed;
    elapsed.start();
    run(windowMs);
    const auto threadsAfter = threadCpu(pid);
    const double after = processCpuSeconds(pid);
    const MachineTicks machineAfter = machineTicks();
    const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    const auto frames = (*viewer)->remoteRenderer().framesRendered() - framesBefore;
    // A window in which the viewer saw nothing measured a camera that was not streaming.
    if (frames == 0 || !camera->output.trimmed().endsWith(QStringLiteral("viewers: 1"))) {
        std::fprintf(stderr, "the viewer lost its picture during the window\n");
        return std::nullopt;
    }

    AlertsWindow w;
    w.alerts = alerts;
    w.total = (after - before) * 1000.0 / seconds;
    w.viewerFps = static_cast<double>(frames) / seconds;
    w.machineIdle = idlePercent(machineBefore, machineAfter);
    double attributed = 0;
    for (const auto& [tid, stat] : threadsAfter) {
        const auto it = threadsBefore.find(tid);
        const double ms = (stat.seconds - (it == threadsBefore.end() ? 0.0 : it->second.seconds)) * 1000.0 / seconds;
        const Share share = tid == pid ? eventLoop : stat.name == kPooledThread ? pngPool : gstreamer;
        w.share[share] += ms;
        w.byName[tid == pid ? QStringLiteral("(event loop)") : stat.name] += ms;
        attributed += ms;
    }
    w.share[unattributed] = w.total - attributed;
    viewer.reset();  // hangs up before the camera goes
    return w;
}

// Medians of on and off windows and the paired differences, per thread group and per thread name.
void reportAlerts(const std::vector<AlertsWindow>& windows) {
    auto pick = [&](bool alerts, auto value) {
        std::vector<double> values;
        for (const auto& w : windows) {
            if (w.alerts == alerts) values.push_back(value(w));
        }
        return values;
    };
    // Windows come in rounds of one on and one off: the difference within a round cancels the
    // machine's slower drifts.
    auto paired = [&](auto value) {
        std::vector<double> diffs;
        for (std::size_t i = 0; i + 1 < windows.size(); i += 2) {
            const auto& a = windows[i];
            const auto& b = windows[i + 1];
            diffs.push_back(a.alerts ? value(a) - value(b) : value(b) - value(a));
        }
        return diffs;
    };
    auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return QStringLiteral("%1 .. %2").arg(whole(v.front())).arg(whole(v.back()));
    };

    std::printf("\n%-28s %10s %14s %10s %14s %10s %16s\n", "", "on median", "on min..max", "off median", "off min..max",
                "on - off", "paired min..max");
    auto row = [&](const QString& label, auto value) {
        const auto on = pick(true, value);
        const auto off = pick(false, value);
        std::printf("%-28s %10.0f %14s %10.0f %14s %10.0f %16s\n", qPrintable(label), whole(median(on)),
                    qPrintable(range(on)), whole(median(off)), qPrintable(range(off)), whole(median(paired(value))),
                    qPrintable(range(paired(value))));
    };
    row(QStringLiteral("camera process"), [](const AlertsWindow& w) { return w.total; });
    for (int s = 0; s < shareCount; ++s) {
        row(QStringLiteral("  ") + QLatin1String(kShareNames[s]), [s](const AlertsWindow& w) { return w.share[s]; });
    }
    std::printf("threads by name (>= 1 ms/s in a window):\n");
    std::map<QString, double> peak;
    for (const auto& w : windows) {
        for (const auto& [name, ms] : w.byName) peak[name] = std::max(peak[name], ms);
    }
    for (const auto& [name, ms] : peak) {
        if (ms < 1.0) continue;
        row(QStringLiteral("  ") + name, [name = name](const AlertsWindow& w) {
            const auto it = w.byName.find(name);
            return it == w.byName.end() ? 0.0 : it->second;
        });
    }
    // The whole process carries the machine's noise (an encoder that gets less CPU encodes fewer
    // frames); the pool's PNG work is done for alerts only, so it bounds their cost from below.
    const auto totalDiffs = paired([](const AlertsWindow& w) { return w.total; });
    const double total = median(totalDiffs);
    const double pool = median(paired([](const AlertsWindow& w) { return w.share[pngPool]; }));
    const double totalMax = *std::max_element(totalDiffs.begin(), totalDiffs.end());
    std::printf(
        "alerts cost, whole camera process: %.0f ms of CPU per s (median of paired windows) = %.1f %% of one core\n",
        total, total / 10.0);
    std::printf("alerts cost, PNG pool alone:       %.0f ms of CPU per s = %.1f %% of one core\n", pool, pool / 10.0);
    const char* verdict = pool >= 30.0      ? "NOT met (the PNG work alone is over it)"
                          : totalMax < 30.0 ? "met (every paired window under it)"
                                            : "undecided (the whole-process figure is noisier than the goal)";
    std::printf("goal < 3 %% of one core (30 ms/s): %s\n", verdict);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions(
        {{QStringLiteral("pairings"), QStringLiteral("Pairings to time."), QStringLiteral("N"), QStringLiteral("7")},
         {QStringLiteral("window"), QStringLiteral("CPU window in seconds."), QStringLiteral("S"),
          QStringLiteral("10")},
         {QStringLiteral("rounds"), QStringLiteral("Alerts: rounds of one on and one off window."), QStringLiteral("N"),
          QStringLiteral("3")},
         // The motion detector compares nothing in its first 12 s.
         {QStringLiteral("warmup"), QStringLiteral("Alerts: seconds a viewer watches before a window."),
          QStringLiteral("S"), QStringLiteral("15")},
         {QStringLiteral("section"), QStringLiteral("Run only this section (pairing, viewers, alerts); repeatable."),
          QStringLiteral("NAME")}});
    parser.process(app);
    const int pairings = std::max(1, parser.value(QStringLiteral("pairings")).toInt());
    const int windowMs = std::max(2, parser.value(QStringLiteral("window")).toInt()) * 1000;
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    const int warmupMs = std::max(0, parser.value(QStringLiteral("warmup")).toInt()) * 1000;
    const QStringList sections = parser.values(QStringLiteral("section"));
    auto runs = [&](const char* section) { return sections.isEmpty() || sections.contains(QLatin1String(section)); };

    LoopbackSignalServer server{std::chrono::milliseconds(5000)};
    QTemporaryDir dir;

    // 1. Pairing time.
    if (runs("pairing")) {
        auto camera = startCamera(server.config.signalingUrl(), dir.path());
        const QString pin = camera->pin();
        if (pin.isEmpty()) {
            std::fprintf(stderr, "the camera did not start\n");
            return 1;
        }
        std::vector<double> times;
        for (int i = 0; i < pairings; ++i) {
            auto viewer = viewerOf(server.config, VideoQuality::high);
            QElapsedTimer t;
            t.start();
            if (!watch(*viewer, pin)) {
                std::fprintf(stderr, "pairing %d: no picture\n", i + 1);
                return 1;
            }
            times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            std::printf("pairing %d: first frame after %.0f ms\n", i + 1, times.back());
            viewer.reset();  // hangs up
            cameraServes(*camera, 0);
        }
        std::sort(times.begin(), times.end());
        std::printf("startSession -> first frame over %d pairings: median %.0f ms, min %.0f ms, max %.0f ms\n\n",
                    pairings, times[times.size() / 2], times.front(), times.back());
    }

    // 2. Camera CPU by viewers and quality.
    if (runs("viewers")) {
        std::printf("camera CPU (orvanta-station, 1280x720@24 capture, %d s windows), ms of CPU per s:\n",
                    windowMs / 1000);
        std::printf("%-8s %10s %10s %10s %14s\n", "quality", "0 viewers", "1 viewer", "2 viewers", "per viewer(1)");
        for (const VideoQuality quality : {VideoQuality::low, VideoQuality::medium, VideoQuality::high}) {
            auto camera = startCamera(server.config.signalingUrl(), dir.path());
            const QString pin = camera->pin();
            if (pin.isEmpty()) return 1;
            auto measure = [&] {
                run(2000);  // settle
                const double before = processCpuSeconds(camera->pid());
                run(windowMs);
                return (processCpuSeconds(camera->pid()) - before) * 1000.0 / (windowMs / 1000.0);
            };
            double cpu[3];
            cpu[0] = measure();
            std::deque<std::unique_ptr<Device>> viewers;
            for (int n = 1; n <= 2; ++n) {
                viewers.push_back(viewerOf(server.config, quality));
                if (!watch(*viewers.back(), pin) || !cameraServes(*camera, n)) {
                    std::fprintf(stderr, "viewer %d did not connect\n", n);
                    return 1;
                }
                cpu[n] = measure();
            }
            std::printf("%-8s %10.0f %10.0f %10.0f %14.0f\n", qPrintable(videoQualityName(quality)), cpu[0], cpu[1],
                        cpu[2], cpu[1] - cpu[0]);
            viewers.clear();
        }
    }

    // 3. Camera CPU, alerts on vs off.
    if (runs("alerts")) {
        std::printf(
            "\ncamera CPU, alerts on vs off (1 viewer at high, 1280x720@24 capture, %d s warm-up, %d x %d s "
            "windows each, alternating), ms of CPU per s:\n",
            warmupMs / 1000, rounds, windowMs / 1000);
        std::printf("%-6s %-6s %8s", "window", "alerts", "camera");
        for (const char* name : kShareNames) std::printf(" %11s", name);
        std::printf(" %11s %11s\n", "viewer fps", "idle %");
        std::vector<AlertsWindow> windows;
        for (int r = 0; r < rounds; ++r) {
            // Every other round starts with off, so neither setting always runs first.
            for (const bool alerts : {r % 2 == 0, r % 2 != 0}) {
                auto w = measureAlerts(server, dir.path(), alerts, warmupMs, windowMs);
                if (!w) return 1;
                std::printf("%-6d %-6s %8.0f", r + 1, alerts ? "on" : "off", w->total);
                for (const double ms : w->share) std::printf(" %11.0f", whole(ms));
                std::printf(" %11.1f %11.0f\n", w->viewerFps, w->machineIdle);
                std::fflush(stdout);
                windows.push_back(std::move(*w));
            }
        }
        // The motion work runs on the pool: a window with alerts on and no pool time measured a
        // camera whose detector never ran.
        for (const auto& w : windows) {
            if (w.alerts && w.share[pngPool] <= 0) {
                std::fprintf(stderr, "an alerts-on window shows no PNG work: the motion detector did not run\n");
                return 1;
            }
        }
        reportAlerts(windows);
    }
    return 0;
}
