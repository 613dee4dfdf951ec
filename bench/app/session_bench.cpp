// Live session figures on loopback (real server, real media, synthetic sources):
//  1. pairing: time from a viewer's startSession to its first rendered frame, over several
//     pairings with a running camera (median, min, max);
//  2. camera CPU: an orvanta-station camera process (1280 x 720 at 24 fps capture) measured from
//     /proc over a window with 0, 1 and 2 viewers at each quality. Viewers at the same quality
//     share one encoder, so the second viewer costs far less than the first.
//
//   orvanta_session_bench [--pairings N] [--window SECONDS]

#include "support/coro_test.h"
#include "support/live_device.h"
#include "support/loopback_signal_server.h"
#include "support/station_process.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

using namespace orvanta;
using namespace orvanta::test;

namespace {

constexpr int kWaitMs = 60'000;

// utime + stime of a process, in seconds.
double processCpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const auto fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Lets the event loop run for `ms` (viewers keep receiving meanwhile).
void run(int ms) {
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

// The camera under measurement: high quality, so each viewer gets what it asks for.
std::unique_ptr<StationProcess> startCamera(const QString& url, const QString& dir) {
    return std::make_unique<StationProcess>(
        url, QStringList{QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"),
                         QStringLiteral("high"), QStringLiteral("--preferences"), dir + QStringLiteral("/camera.json")});
}

bool cameraServes(StationProcess& camera, int viewers) {
    return waitUntil([&] { return camera.output.trimmed().endsWith(QStringLiteral("viewers: %1").arg(viewers)); },
                     kWaitMs);
}

std::unique_ptr<Device> viewerOf(const BuildConfig& config, VideoQuality quality) {
    return std::make_unique<Device>(config, quality, syntheticLoopbackMedia(), DeviceRole::parent);
}

bool watch(Device& viewer, const QString& pin) {
    runTask(viewer->initRenderers());
    runTask(viewer->startSession(pin));
    return waitUntil([&] { return viewer->remoteRenderer().framesRendered() > 0; }, kWaitMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({{QStringLiteral("pairings"), QStringLiteral("Pairings to time."), QStringLiteral("N"), QStringLiteral("7")},
                       {QStringLiteral("window"), QStringLiteral("CPU window in seconds."), QStringLiteral("S"), QStringLiteral("10")}});
    parser.process(app);
    const int pairings = std::max(1, parser.value(QStringLiteral("pairings")).toInt());
    const int windowMs = std::max(2, parser.value(QStringLiteral("window")).toInt()) * 1000;

    LoopbackSignalServer server{std::chrono::milliseconds(5000)};
    QTemporaryDir dir;

    // 1. Pairing time.
    {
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
    std::printf("camera CPU (orvanta-station, 1280x720@24 capture, %d s windows), ms of CPU per s:\n", windowMs / 1000);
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
        std::printf("%-8s %10.0f %10.0f %10.0f %14.0f\n", qPrintable(videoQualityName(quality)), cpu[0], cpu[1], cpu[2],
                    cpu[1] - cpu[0]);
        viewers.clear();
    }
    return 0;
}
