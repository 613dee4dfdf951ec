// Does the viewer's window keep several live cameras smooth? The real viewer window (the app's
// root widget with a real media engine) pairs with camera stations running as orvanta-station
// processes (synthetic picture, no sound played, ICE on loopback) through the orvanta-signal
// program on a loopback port, shows them in the monitor screen's grid, and then, over measured
// windows, reports:
//  - per pane: frames the renderer received (handed to the main thread) and frames painted (a
//    paint that showed a frame no earlier paint had shown), per second;
//  - this process's CPU split into the main thread (painting and the event loop) and the other
//    threads (GStreamer: reception, decoding, conversion to pictures), with the busiest of them
//    by name; the main thread's CPU time inside the panes' paint events and inside whole-window
//    repaints (the frame's way to the window system included). Qt converts a picture whose pixel
//    format differs from the window's on its pooled threads ("Thread (pooled)") while painting:
//    that is painting's work too, though not the main thread's;
//  - the main thread's event-loop lag: a 5 ms timer measures how late it fires (p50, p99, max);
//  - the cameras' own CPU, the signaling server's, the X server's (when the display is an Xvfb
//    or Xorg of this machine), and the share of all cores left idle. The cameras share the
//    machine with the viewer: with little idle time left the figures say as much about the
//    machine as about the viewer.
// Each round measures two phases: "painting" (the window shown) and "decoding" (the window
// hidden, so nothing paints while every frame is still received, decoded and handed over):
// painting's cost is the difference.
//
// With --source local no camera runs: the panes belong to links waiting for cameras, and each
// pane's renderer shows a synthetic capture of this process at the camera quality's size and
// rate instead. Nothing is encoded, sent or decoded, so the window gets every frame at its full
// rate however busy the machine is: the painting alone, with the captures and the waiting links'
// talk-back microphones ("capture" phase) as the only other work.
//
//   orvanta_viewer_paint_bench [--source cameras|local] [--cameras N]
//                              [--camera-quality high|medium|low] [--window S] [--warmup S]
//                              [--rounds N] [--window-size WxH]
//
// The camera quality is the cameras' own setting, which sets what they capture and send:
// high 1280x720 at 24 fps, medium 960x540 at 20 fps, low 640x360 at 15 fps.

#include "app_context.h"
#include "core/clock.h"
#include "core/errors.h"
#include "l10n/app_localizations.h"
#include "models/video_quality.h"
#include "orvanta_app.h"
#include "proc_cpu.h"
#include "providers/session_provider.h"
#include "screens/camera_grid.h"
#include "screens/parent_monitor_screen.h"
#include "services/webrtc/ice_config.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/coro_test.h"
#include "support/signal_server_process.h"
#include "support/station_process.h"
#include "widgets/monitor_video.h"
#include "widgets/navigation_stack.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>
#include <rtc/video_renderer.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using namespace orvanta;
using namespace orvanta::bench;
using namespace orvanta::test;

namespace {

constexpr int kWaitMs = 90'000;
constexpr int kProbeMs = 5;
const QString kToken = QStringLiteral("t0ken0f15chars0");

void say(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

// The X server that shows this process's display, when it runs on this machine: its pictures are
// composed there, so its CPU belongs to painting too. 0 when there is none (offscreen) or it is
// not found.
qint64 xServerPid() {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb")) return 0;
    const QString screenless = QString::fromLatin1(display.left(display.indexOf('.') < 0 ? display.size()
                                                                                           : display.indexOf('.')));
    for (const qint64 pid : processIds()) {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const auto args = f.readAll().split('\0');
        if (args.isEmpty()) continue;
        const QString program = QString::fromLocal8Bit(args.front()).section(QLatin1Char('/'), -1);
        if (program != QLatin1String("Xvfb") && program != QLatin1String("Xorg")) continue;
        for (const QByteArray& arg : args) {
            if (QString::fromLocal8Bit(arg) == screenless) return pid;
        }
    }
    return 0;
}

// The calling thread's CPU time in ns: what a paint costs, without the time the thread waited
// for a core on a busy machine.
qint64 threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Times the panes' paint events and the window's repaints in CPU time by handing each event on
// itself, inside the same delivery, so every event is still handled exactly once.
class PaintClock final : public QObject {
public:
    explicit PaintClock(QWidget& window) : _window(window) { _window.installEventFilter(this); }
    void watch(MonitorVideo& video) { video.installEventFilter(this); }

    qint64 videoNs = 0;
    quint64 videoPaints = 0;
    qint64 windowNs = 0;
    quint64 windowRepaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool videoPaint = event->type() == QEvent::Paint && qobject_cast<MonitorVideo*>(watched);
        const bool windowRepaint = event->type() == QEvent::UpdateRequest && watched == &_window;
        if (!videoPaint && !windowRepaint) return false;
        const qint64 start = threadCpuNs();
        watched->event(event);
        (videoPaint ? videoNs : windowNs) += threadCpuNs() - start;
        ++(videoPaint ? videoPaints : windowRepaints);
        return true;
    }

private:
    QWidget& _window;
};

// How late a 5 ms timer fires on the main thread, while recording.
class LagProbe {
public:
    LagProbe() {
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_recording) _lateness.push_back(std::max(0.0, static_cast<double>(now - _last) / 1e6 - kProbeMs));
            _last = now;
        });
        _clock.start();
        _timer.start(kProbeMs);
    }
    void record() {
        _lateness.clear();
        _recording = true;
    }
    // p50, p99 and max of the lateness since record(), in ms.
    std::vector<double> stop() {
        _recording = false;
        std::vector<double> v = std::move(_lateness);
        if (v.empty()) return {0, 0, 0};
        std::sort(v.begin(), v.end());
        const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
        return {at(0.5), at(0.99), v.back()};
    }
    std::size_t samples() const { return _lateness.size(); }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    bool _recording = false;
    std::vector<double> _lateness;
};

// Everything read at the start and the end of a window.
struct Reading {
    qint64 ns = 0;
    std::vector<quint64> received, painted;
    double process = 0;
    std::map<qint64, CpuStat> threads;
    std::vector<double> cameras;
    std::vector<std::map<qint64, CpuStat>> cameraThreads;
    double server = 0;
    double xServer = 0;
    MachineTicks machine;
    qint64 videoNs = 0, windowNs = 0;
    quint64 videoPaints = 0, windowRepaints = 0;
};

struct Pane {
    MonitorVideo* video;
    const rtc::VideoRenderer* renderer;
};

// One measured window's figures.
struct Window {
    QString phase;
    double seconds = 0;
    std::vector<double> receivedFps, paintedFps;
    std::vector<QSize> frameSizes;
    double process = 0, mainThread = 0;  // ms of CPU per s
    std::map<QString, double> otherThreads;
    double videoPaintMs = 0, windowRepaintMs = 0;  // ms per s
    double videoPaintsPerS = 0, windowRepaintsPerS = 0;
    std::vector<double> lag;  // p50, p99, max
    std::size_t lagSamples = 0;
    std::vector<double> cameras;
    std::map<QString, double> cameraThreads;  // added up over the cameras
    double server = 0, xServer = 0, idle = 0;
};

// Each thread's CPU between two readings of one process, in ms per s, added up by thread name;
// the process's main thread is named `mainName`.
void addByName(std::map<QString, double>& byName, const std::map<qint64, CpuStat>& before,
               const std::map<qint64, CpuStat>& after, qint64 pid, const QString& mainName, double perS) {
    for (const auto& [tid, stat] : after) {
        const auto it = before.find(tid);
        const double ms = (stat.seconds - (it == before.end() ? 0.0 : it->second.seconds)) * perS;
        byName[tid == pid ? mainName : stat.name] += ms;
    }
}

class Bench {
public:
    Bench(const std::vector<Pane>& panes, const std::vector<qint64>& cameraPids, qint64 serverPid, qint64 xPid,
          PaintClock& clock)
        : _panes(panes), _cameraPids(cameraPids), _serverPid(serverPid), _xPid(xPid), _clock(clock) {
        _elapsed.start();
    }

    Window measure(const QString& phase, int windowMs) {
        const Reading before = read();
        _probe.record();
        waitMs(windowMs);
        const std::size_t samples = _probe.samples();
        Window w;
        w.lag = _probe.stop();
        w.lagSamples = samples;
        const Reading after = read();
        w.phase = phase;
        w.seconds = static_cast<double>(after.ns - before.ns) / 1e9;
        const double perS = 1000.0 / w.seconds;  // seconds of CPU -> ms per s
        for (std::size_t i = 0; i < _panes.size(); ++i) {
            w.receivedFps.push_back(static_cast<double>(after.received[i] - before.received[i]) / w.seconds);
            w.paintedFps.push_back(static_cast<double>(after.painted[i] - before.painted[i]) / w.seconds);
            w.frameSizes.push_back(_panes[i].renderer->frameSize());
        }
        w.process = (after.process - before.process) * perS;
        const QString mainName = QStringLiteral("(main thread)");
        addByName(w.otherThreads, before.threads, after.threads, ::getpid(), mainName, perS);
        w.mainThread = w.otherThreads[mainName];
        w.otherThreads.erase(mainName);
        for (std::size_t i = 0; i < _cameraPids.size(); ++i) {
            w.cameras.push_back((after.cameras[i] - before.cameras[i]) * perS);
            addByName(w.cameraThreads, before.cameraThreads[i], after.cameraThreads[i], _cameraPids[i], mainName, perS);
        }
        w.server = (after.server - before.server) * perS;
        w.xServer = _xPid ? (after.xServer - before.xServer) * perS : -1;
        w.idle = idlePercent(before.machine, after.machine);
        w.videoPaintMs = static_cast<double>(after.videoNs - before.videoNs) / 1e6 / w.seconds;
        w.windowRepaintMs = static_cast<double>(after.windowNs - before.windowNs) / 1e6 / w.seconds;
        w.videoPaintsPerS = static_cast<double>(after.videoPaints - before.videoPaints) / w.seconds;
        w.windowRepaintsPerS = static_cast<double>(after.windowRepaints - before.windowRepaints) / w.seconds;
        return w;
    }

private:
    Reading read() {
        Reading r;
        // The process is read around its threads, so the threads' window lies inside its own.
        r.machine = machineTicks();
        r.ns = _elapsed.nsecsElapsed();
        for (const auto& pane : _panes) {
            r.received.push_back(pane.renderer->framesRendered());
            r.painted.push_back(pane.video->paintedFrames());
        }
        r.videoNs = _clock.videoNs;
        r.windowNs = _clock.windowNs;
        r.videoPaints = _clock.videoPaints;
        r.windowRepaints = _clock.windowRepaints;
        r.process = processCpuSeconds(::getpid());
        r.threads = threadCpu(::getpid());
        for (const qint64 pid : _cameraPids) {
            r.cameras.push_back(processCpuSeconds(pid));
            r.cameraThreads.push_back(threadCpu(pid));
        }
        r.server = processCpuSeconds(_serverPid);
        if (_xPid) r.xServer = processCpuSeconds(_xPid);
        return r;
    }

    const std::vector<Pane>& _panes;
    const std::vector<qint64>& _cameraPids;
    qint64 _serverPid;
    qint64 _xPid;
    PaintClock& _clock;
    QElapsedTimer _elapsed;
    LagProbe _probe;
};

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Threads by name, one column a window, those of at least 5 ms/s in some window.
void threadTable(const char* title, const std::vector<Window>& windows, std::map<QString, double> Window::*threads) {
    std::printf("\n### %s, by name (ms of CPU per s, >= 5 in a window)\n\n| thread |", title);
    std::map<QString, double> peak;
    for (const auto& w : windows)
        for (const auto& [name, ms] : w.*threads) peak[name] = std::max(peak[name], ms);
    for (std::size_t n = 0; n < windows.size(); ++n) std::printf(" %zu %s |", n + 1, qPrintable(windows[n].phase));
    std::printf("\n|---|");
    for (std::size_t n = 0; n < windows.size(); ++n) std::printf("---|");
    std::printf("\n");
    for (const auto& [name, ms] : peak) {
        if (ms < 5.0) continue;
        std::printf("| %s |", qPrintable(name));
        for (const auto& w : windows) {
            const auto it = (w.*threads).find(name);
            std::printf(" %.0f |", it == (w.*threads).end() ? 0.0 : it->second);
        }
        std::printf("\n");
    }
}

void report(const std::vector<Window>& windows, std::size_t panes, const QString& hiddenPhase) {
    std::printf("\n### Per pane (frames per second)\n\n| window | phase |");
    for (std::size_t i = 0; i < panes; ++i) std::printf(" pane %zu received | pane %zu painted |", i + 1, i + 1);
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < panes; ++i) std::printf("---|---|");
    std::printf("\n");
    for (std::size_t n = 0; n < windows.size(); ++n) {
        const Window& w = windows[n];
        std::printf("| %zu | %s |", n + 1, qPrintable(w.phase));
        for (std::size_t i = 0; i < panes; ++i) std::printf(" %.1f | %.1f |", w.receivedFps[i], w.paintedFps[i]);
        std::printf("\n");
    }

    std::printf(
        "\n### Viewer process (ms of CPU per s; 1000 = one core) and main-thread lag\n\n"
        "| window | phase | viewer total | main thread | other threads | pane paints CPU ms/s (paints/s) | "
        "window repaints CPU ms/s (/s) | lag p50 ms | lag p99 ms | lag max ms | lag samples |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t n = 0; n < windows.size(); ++n) {
        const Window& w = windows[n];
        const auto each = [](double msPerS, double perS) { return perS > 0 ? msPerS / perS : 0.0; };
        std::printf("| %zu | %s | %.0f | %.0f | %.0f | %.1f (%.0f/s, %.2f each) | %.1f (%.0f/s, %.2f each) | %.2f | %.2f | "
                    "%.1f | %zu |\n",
                    n + 1, qPrintable(w.phase), w.process, w.mainThread, w.process - w.mainThread, w.videoPaintMs,
                    w.videoPaintsPerS, each(w.videoPaintMs, w.videoPaintsPerS), w.windowRepaintMs, w.windowRepaintsPerS,
                    each(w.windowRepaintMs, w.windowRepaintsPerS), w.lag[0], w.lag[1], w.lag[2], w.lagSamples);
    }

    std::printf(
        "\n### The rest of the machine (ms of CPU per s)\n\n| window | phase | cameras (each) | cameras total | "
        "signaling server | X server | machine idle %% |\n|---|---|---|---|---|---|---|\n");
    for (std::size_t n = 0; n < windows.size(); ++n) {
        const Window& w = windows[n];
        QStringList each;
        double total = 0;
        for (double c : w.cameras) {
            each << QString::number(c, 'f', 0);
            total += c;
        }
        std::printf("| %zu | %s | %s | %.0f | %.0f | %s | %.0f |\n", n + 1, qPrintable(w.phase),
                    qPrintable(each.join(QStringLiteral(" / "))), total, w.server,
                    w.xServer < 0 ? "-" : qPrintable(QString::number(w.xServer, 'f', 0)), w.idle);
    }

    threadTable("Viewer threads other than the main thread", windows, &Window::otherThreads);
    threadTable("Camera threads, added up over the cameras", windows, &Window::cameraThreads);

    // Painting beside decoding alone: the phases' averages and their difference.
    auto average = [&](const QString& phase, auto value) {
        std::vector<double> v;
        for (const auto& w : windows)
            if (w.phase == phase) v.push_back(value(w));
        return mean(v);
    };
    auto row = [&](const char* label, auto value) {
        const double painting = average(QStringLiteral("painting"), value);
        const double decoding = average(hiddenPhase, value);
        std::printf("| %s | %.1f | %.1f | %+.1f |\n", label, painting, decoding, painting - decoding);
    };
    std::printf("\n### Painting beside %s alone (averages of the windows of each phase)\n\n"
                "| figure | painting | %s alone | difference |\n|---|---|---|---|\n",
                qPrintable(hiddenPhase), qPrintable(hiddenPhase));
    row("viewer process, ms/s", [](const Window& w) { return w.process; });
    row("main thread, ms/s", [](const Window& w) { return w.mainThread; });
    row("other threads, ms/s", [](const Window& w) { return w.process - w.mainThread; });
    row("X server, ms/s", [](const Window& w) { return std::max(0.0, w.xServer); });
    row("received fps per pane", [](const Window& w) { return mean(w.receivedFps); });
    row("painted fps per pane", [](const Window& w) { return mean(w.paintedFps); });
    row("lag p99, ms", [](const Window& w) { return w.lag[1]; });
    row("cameras total, ms/s", [](const Window& w) {
        double total = 0;
        for (double c : w.cameras) total += c;
        return total;
    });
    row("machine idle, %", [](const Window& w) { return w.idle; });

    // The goals, judged on the painting windows.
    double minPainted = 1e9, maxP99 = 0;
    for (const auto& w : windows) {
        if (w.phase != QLatin1String("painting")) continue;
        for (double fps : w.paintedFps) minPainted = std::min(minPainted, fps);
        maxP99 = std::max(maxP99, w.lag[1]);
    }
    std::printf("\ngoal painted >= 23 fps in every pane: %s (lowest %.1f)\n", minPainted >= 23.0 ? "met" : "NOT met",
                minPainted);
    std::printf("goal main-thread lag p99 <= 16 ms: %s (highest %.2f ms)\n", maxP99 <= 16.0 ? "met" : "NOT met", maxP99);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("orvanta.*.debug=false\norvanta.*.info=false"));
    // Before this program adds its own load (cameras, viewer) to the figure.
    const QString loadAtStart = loadAverage();
    QApplication qapp(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("source"),
         QStringLiteral("cameras (orvanta-station processes, default) or local (a synthetic capture of this process in "
                        "each pane: no encoding, network or decoding)."),
         QStringLiteral("SOURCE"), QStringLiteral("cameras")},
        {QStringLiteral("cameras"), QStringLiteral("Cameras to watch, 1 to 4."), QStringLiteral("N"), QStringLiteral("4")},
        {QStringLiteral("camera-quality"),
         QStringLiteral("The cameras' quality: high (1280x720 at 24 fps), medium (960x540 at 20), low (640x360 at 15)."),
         QStringLiteral("Q"), QStringLiteral("high")},
        {QStringLiteral("window"), QStringLiteral("Seconds of each measured window."), QStringLiteral("S"),
         QStringLiteral("20")},
        {QStringLiteral("warmup"), QStringLiteral("Seconds of watching before the first window and after each change of phase."),
         QStringLiteral("S"), QStringLiteral("5")},
        {QStringLiteral("rounds"), QStringLiteral("Rounds of one painting and one decoding (or capture) window."), QStringLiteral("N"),
         QStringLiteral("1")},
        {QStringLiteral("window-size"), QStringLiteral("The viewer window's size."), QStringLiteral("WxH"),
         QStringLiteral("1280x800")},
    });
    parser.process(qapp);
    const int cameraCount = std::clamp(parser.value(QStringLiteral("cameras")).toInt(), 1, SessionProvider::kMaxCameras);
    const QString qualityName = parser.value(QStringLiteral("camera-quality"));
    if (qualityName != QLatin1String("high") && qualityName != QLatin1String("medium") &&
        qualityName != QLatin1String("low")) {
        say(QStringLiteral("--camera-quality is high, medium or low"));
        return 2;
    }
    const QualityFigures capture = qualityFigures(videoQualityFromName(qualityName));
    const QString source = parser.value(QStringLiteral("source"));
    if (source != QLatin1String("cameras") && source != QLatin1String("local")) {
        say(QStringLiteral("--source is cameras or local"));
        return 2;
    }
    const bool local = source == QLatin1String("local");
    const QString hiddenPhase = local ? QStringLiteral("capture") : QStringLiteral("decoding");
    const int windowMs = std::max(2, parser.value(QStringLiteral("window")).toInt()) * 1000;
    const int warmupMs = std::max(0, parser.value(QStringLiteral("warmup")).toInt()) * 1000;
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    const QStringList size = parser.value(QStringLiteral("window-size")).split(QLatin1Char('x'));
    const int width = size.value(0).toInt(), height = size.value(1).toInt();
    if (width < 320 || height < 240) {
        say(QStringLiteral("--window-size is WIDTHxHEIGHT, at least 320x240"));
        return 2;
    }

    QTemporaryDir dir;
    auto server = startSignalServer(kToken, 0, {QStringLiteral("--poll-hold"), QStringLiteral("5"),
                                                QStringLiteral("--join-interval"), QStringLiteral("0")});
    if (!server) {
        say(QStringLiteral("error: the signaling server did not start"));
        return 1;
    }

    // The cameras, each its own process. Alerts off: their motion analysis is no part of what the
    // viewer does, and would only take more of the machine from it.
    std::vector<std::unique_ptr<StationProcess>> cameras;
    std::vector<QString> pins;
    std::vector<qint64> cameraPids;
    // Local pictures: rooms that no camera holds, so the links wait and leave the renderers alone.
    for (int i = 0; local && i < cameraCount; ++i) pins.push_back(QStringLiteral("40000%1").arg(i));
    for (int i = 0; !local && i < cameraCount; ++i) {
        cameras.push_back(std::make_unique<StationProcess>(
            server->url(), QStringList{QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"),
                                       qualityName, QStringLiteral("--alerts"), QStringLiteral("off"),
                                       QStringLiteral("--preferences"), dir.filePath(QStringLiteral("camera%1.json").arg(i))}));
    }
    for (auto& camera : cameras) {
        pins.push_back(camera->pin());
        cameraPids.push_back(camera->pid());
        if (pins.back().isEmpty()) {
            say(QStringLiteral("error: a camera did not start:\n") + camera->output);
            return 1;
        }
    }

    BuildConfig config = BuildConfig::load();
    config.stunHosts.clear();
    if (const QString error = config.setSignalingUrl(server->url()); !error.isEmpty()) {
        say(QStringLiteral("error: ") + error);
        return 1;
    }
    AppContext context(RealClock::instance(), AppContext::fileStoreOpener(dir.filePath(QStringLiteral("viewer.json"))),
                       config);
    runTask(context.init());
    rtc::MediaSettings mediaSettings;
    mediaSettings.syntheticSources = true;  // the talk-back microphone
    mediaSettings.audioOutput = QStringLiteral("none");
    mediaSettings.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    auto media = rtc::createMediaEngine(mediaSettings);

    int status = 0;
    {
        auto app = std::make_unique<OrvantaApp>(context, lookupAppLocalizations(u"en"),
                                                AppEnvironment{media.get(), nullptr, nullptr, nullptr});
        app->resize(width, height);
        app->show();
        PaintClock paintClock(*app);

        std::vector<std::shared_ptr<rtc::MediaStream>> localPictures;
        ParentMonitorScreen* monitor = nullptr;
        if (local) {
            // The viewer's screen over waiting links, as after typing PINs whose cameras are off.
            runTask(app->session().requestPermissions(DeviceRole::parent));
            runTask(app->session().selectRole(DeviceRole::parent));
            for (const QString& pin : pins) runTask(app->session().addParentCam(pin), kWaitMs);
            monitor = new ParentMonitorScreen(*app);
            app->navigator().push(monitor);
            rtc::CaptureConstraints constraints;
            constraints.video =
                rtc::VideoConstraints::sized(capture.width, capture.height, capture.frameRate);
            waitUntil([&] { return static_cast<int>(monitor->grid().panes().size()) == cameraCount; }, kWaitMs);
            for (CamPane* pane : monitor->grid().panes()) {
                auto opening = media->getUserMedia(constraints);
                localPictures.push_back(runTask(std::move(opening), kWaitMs));
                pane->camera().remoteRenderer().setSrcObject(localPictures.back());
            }
        } else {
            // The first camera as a user pairs at start, the others as the add-camera sheet adds them.
            app->pairAtStart(pins.front());
            if (!waitUntil([&] { return qobject_cast<ParentMonitorScreen*>(app->navigator().top()); }, kWaitMs)) {
                say(QStringLiteral("error: the monitor screen did not open"));
                return 1;
            }
            monitor = qobject_cast<ParentMonitorScreen*>(app->navigator().top());
            for (std::size_t i = 1; i < pins.size(); ++i) runTask(app->session().addParentCam(pins[i]), kWaitMs);
        }
        std::vector<Pane> panes;
        const bool live = waitUntil(
            [&] {
                const auto& gridPanes = monitor->grid().panes();
                if (static_cast<int>(gridPanes.size()) != cameraCount || !monitor->grid().isVisible()) return false;
                return std::all_of(gridPanes.begin(), gridPanes.end(), [&](CamPane* pane) {
                    return (local || pane->camera().status() == MonitorStatus::connected) &&
                           pane->video().paintedFrames() > 10;
                });
            },
            kWaitMs);
        if (!live) {
            say(QStringLiteral("error: not every pane of the grid shows a live picture"));
            return 1;
        }
        for (CamPane* pane : monitor->grid().panes()) {
            panes.push_back({&pane->video(), &pane->camera().remoteRenderer()});
            paintClock.watch(pane->video());
        }

        const qint64 xPid = xServerPid();
        std::printf("## Viewer window: %d %s at %dx%d@%d in a %dx%d window (%s platform)\n\n", cameraCount,
                    local ? "local synthetic pictures (no cameras, no decoding)" : "cameras", capture.width,
                    capture.height, capture.frameRate, width, height, qPrintable(QGuiApplication::platformName()));
        std::printf("- panes:");
        for (const auto& pane : panes)
            std::printf(" %dx%d", pane.video->width(), pane.video->height());
        std::printf("\n- %d round(s) of a painting and a %s window of %d s, %d s warm-up before each\n", rounds,
                    qPrintable(hiddenPhase), windowMs / 1000, warmupMs / 1000);
        std::printf("- machine: %ld cores; load average before the start %s, once the pictures run %s\n",
                    ::sysconf(_SC_NPROCESSORS_ONLN), qPrintable(loadAtStart), qPrintable(loadAverage()));
        std::printf("- X server: %s\n", xPid ? qPrintable(QStringLiteral("pid %1").arg(xPid)) : "none measured");
        std::fflush(stdout);

        Bench bench(panes, cameraPids, server->pid(), xPid, paintClock);
        std::vector<Window> windows;
        for (int r = 0; r < rounds && status == 0; ++r) {
            for (const bool painting : {true, false}) {
                app->setVisible(painting);
                waitMs(warmupMs);
                const QString phase = painting ? QStringLiteral("painting") : hiddenPhase;
                Window w = bench.measure(phase, windowMs);
                say(QStringLiteral("window %1 (%2): received %3 fps, painted %4 fps per pane, main thread %5 ms/s, lag p99 %6 ms")
                        .arg(windows.size() + 1)
                        .arg(phase)
                        .arg(mean(w.receivedFps), 0, 'f', 1)
                        .arg(mean(w.paintedFps), 0, 'f', 1)
                        .arg(w.mainThread, 0, 'f', 0)
                        .arg(w.lag[1], 0, 'f', 2));
                // A window in which a pane received nothing measured no stream; a hidden window that
                // painted, or a shown one that did not, measured something else than its phase.
                for (std::size_t i = 0; i < panes.size(); ++i) {
                    if (w.receivedFps[i] <= 0) {
                        say(QStringLiteral("error: pane %1 received no frames in window %2").arg(i + 1).arg(windows.size() + 1));
                        status = 1;
                    }
                    if ((w.paintedFps[i] > 0) != painting) {
                        say(QStringLiteral("error: pane %1 painted %2 fps in a %3 window")
                                .arg(i + 1)
                                .arg(w.paintedFps[i])
                                .arg(phase));
                        status = 1;
                    }
                }
                windows.push_back(std::move(w));
            }
        }
        std::printf("- frames received:");
        for (const auto& pane : panes)
            std::printf(" %dx%d", pane.renderer->frameSize().width(), pane.renderer->frameSize().height());
        std::printf("; load average at end %s\n", qPrintable(loadAverage()));
        report(windows, panes.size(), hiddenPhase);

        app->hide();
        runTask(app->session().endSession(), 30'000);
        app.reset();
        for (auto& picture : localPictures) picture->dispose();
    }
    // The controllers the session let go are deleted from the event loop, before the engine.
    waitMs(500);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    media.reset();
    return status;
}
