// Does memory stay put through a night? A camera station (synthetic picture and tone at the
// given quality) and a viewer station, and with --window the desktop program's window paired
// with the same camera (--pin), run on loopback through the real orvanta-signal for N minutes.
// Every few seconds each process's resident memory (VmRSS in /proc/<pid>/status) is sampled;
// after a warm-up (caches, pools and jitter buffers fill in the first minute or two) a least-squares
// line through the samples gives each process's slope in MiB per hour. A process that keeps
// something per packet, per frame or per statistics reading shows as a steady slope; the goal is
// at most 1 MiB per hour for each of them.
//
// --load N keeps N busy threads spinning (default: one per core) for the first --load-seconds of
// the run (default: all of it), so the connection starts, and optionally runs, on a starved CPU.
//
//   orvanta_soak_bench [--minutes N] [--warmup S] [--interval S] [--quality high|medium|low]
//                      [--window] [--load [N]] [--load-seconds S] [--samples FILE.csv]
//
// The window runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. Progress goes
// to standard error; the figures to standard output.

#include "support/coro_test.h"
#include "support/signal_server_process.h"
#include "support/station_process.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace orvanta;
using namespace orvanta::test;

namespace {

constexpr int kWaitMs = 120'000;
constexpr double kGoalMibPerHour = 1.0;
const QString kToken = QStringLiteral("t0ken0f15chars0");

void say(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

// Resident memory of a process in KiB; nullopt when it is gone.
std::optional<double> residentKib(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return std::nullopt;
}

struct Sample {
    double seconds;
    double kib;
};

// Slope of the least-squares line through the samples, in MiB per hour; nullopt with fewer than two.
std::optional<double> slopeMibPerHour(const std::vector<Sample>& samples) {
    if (samples.size() < 2) return std::nullopt;
    double meanT = 0, meanM = 0;
    for (const Sample& s : samples) {
        meanT += s.seconds;
        meanM += s.kib;
    }
    meanT /= static_cast<double>(samples.size());
    meanM /= static_cast<double>(samples.size());
    double covariance = 0, variance = 0;
    for (const Sample& s : samples) {
        covariance += (s.seconds - meanT) * (s.kib - meanM);
        variance += (s.seconds - meanT) * (s.seconds - meanT);
    }
    if (variance <= 0) return std::nullopt;
    return covariance / variance * 3600.0 / 1024.0;
}

// The desktop program as a child process, paired with the camera's PIN from its start.
class WindowProcess {
public:
    WindowProcess(quint16 port, const QString& pin, const QString& dir) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANTA_SIGNALING_BASE"), QStringLiteral("http://127.0.0.1:%1/signal.php").arg(port));
        env.insert(QStringLiteral("ORVANTA_SIGNAL_TOKEN"), kToken);
        env.insert(QStringLiteral("ORVANTA_STUN_HOSTS"), QString());
        // The user's own configuration file stays out of it.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir);
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, [this] { output += QString::fromUtf8(_process.readAll()); });
        _process.start(QStringLiteral(ORVANTA_HOST_BIN),
                       {QStringLiteral("--pin"), pin, QStringLiteral("--preferences"), dir + QStringLiteral("/window.json")});
    }
    ~WindowProcess() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(10000)) _process.kill();
        _process.waitForFinished(5000);
    }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    qint64 pid() const { return _process.processId(); }
    QString output;

private:
    QProcess _process;
};

// Threads that do nothing but spin, so everything else runs on what the scheduler leaves.
class CpuLoad {
public:
    explicit CpuLoad(int threads) {
        for (int i = 0; i < threads; ++i) {
            _threads.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!_stop.load(std::memory_order_relaxed)) spins = spins + 1;
            });
        }
    }
    ~CpuLoad() { stop(); }
    void stop() {
        _stop = true;
        for (auto& t : _threads) {
            if (t.joinable()) t.join();
        }
    }
    bool running() const { return !_threads.empty() && !_stop; }

private:
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

struct Watched {
    Watched(QString n, qint64 p) : name(std::move(n)), pid(p) {}
    QString name;
    qint64 pid = 0;
    std::vector<Sample> samples;
    bool gone = false;
};

// The viewer station's frame count, from its latest "video: N frames" line.
quint64 viewerFrames(const QString& output) {
    static const QRegularExpression frames(QStringLiteral("video: (\\d+) frames"));
    quint64 last = 0;
    auto it = frames.globalMatch(output);
    while (it.hasNext()) last = it.next().captured(1).toULongLong();
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Resident memory slopes of a camera, a viewer station and the window."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("minutes"), QStringLiteral("Length of the run (default 20)."), QStringLiteral("N"), QStringLiteral("20")},
        {QStringLiteral("warmup"), QStringLiteral("Seconds left out of the fit (default 120)."), QStringLiteral("S"), QStringLiteral("120")},
        {QStringLiteral("interval"), QStringLiteral("Seconds between samples (default 5)."), QStringLiteral("S"), QStringLiteral("5")},
        {QStringLiteral("quality"), QStringLiteral("The camera's quality (default high)."), QStringLiteral("Q"), QStringLiteral("high")},
        {QStringLiteral("window"), QStringLiteral("Also run the desktop window, paired with the camera.")},
        {QStringLiteral("load"), QStringLiteral("Busy threads from the start (0: one per core; default none)."), QStringLiteral("N")},
        {QStringLiteral("load-seconds"), QStringLiteral("How long the load lasts (default: the whole run)."), QStringLiteral("S")},
        {QStringLiteral("samples"), QStringLiteral("Also write every sample to this CSV file."), QStringLiteral("FILE")},
    });
    parser.process(app);
    const double minutes = parser.value(QStringLiteral("minutes")).toDouble();
    const int warmupS = parser.value(QStringLiteral("warmup")).toInt();
    const int intervalS = std::max(1, parser.value(QStringLiteral("interval")).toInt());
    const qint64 runMs = static_cast<qint64>(minutes * 60'000);
    if (runMs <= qint64(warmupS) * 1000 + 2LL * intervalS * 1000) {
        say(QStringLiteral("the run must outlast the warm-up by two samples at least"));
        return 2;
    }
    int loadThreads = -1;
    if (parser.isSet(QStringLiteral("load"))) {
        loadThreads = parser.value(QStringLiteral("load")).toInt();
        if (loadThreads <= 0) loadThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    const qint64 loadMs = parser.isSet(QStringLiteral("load-seconds"))
                              ? parser.value(QStringLiteral("load-seconds")).toLongLong() * 1000
                              : runMs;

    QTemporaryDir dir;
    std::unique_ptr<CpuLoad> load;
    QElapsedTimer sinceLoad;
    if (loadThreads > 0) {
        load = std::make_unique<CpuLoad>(loadThreads);
        sinceLoad.start();
        say(QStringLiteral("%1 busy threads for %2 s").arg(loadThreads).arg(loadMs / 1000));
    }
    const auto server = startSignalServer(kToken, 0, {});
    if (!server) {
        say(QStringLiteral("the signaling server did not start"));
        return 1;
    }
    StationProcess camera(server->url(), {QStringLiteral("--role"), QStringLiteral("camera"), QStringLiteral("--quality"),
                                          parser.value(QStringLiteral("quality")), QStringLiteral("--preferences"),
                                          dir.filePath(QStringLiteral("camera.json"))});
    const QString pin = camera.pin();
    if (pin.isEmpty()) {
        say(QStringLiteral("the camera did not start:\n") + camera.output);
        return 1;
    }
    // The viewer plays its sound as a parent's does (the default output), not into nothing: a
    // playback device that stalls is one way a viewer used to grow.
    StationProcess viewer(server->url(), {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin,
                                          QStringLiteral("--preferences"), dir.filePath(QStringLiteral("viewer.json")),
                                          QStringLiteral("--audio-output"), QStringLiteral("auto")});
    std::unique_ptr<WindowProcess> window;
    if (parser.isSet(QStringLiteral("window"))) window = std::make_unique<WindowProcess>(server->port(), pin, dir.path());

    if (!viewer.waitFor(QStringLiteral("video: first frame"), kWaitMs)) {
        say(QStringLiteral("the viewer station got no picture:\n") + viewer.output);
        return 1;
    }
    if (window && !waitUntil([&] { return window->output.contains(QStringLiteral("video: first frame")); }, kWaitMs)) {
        say(QStringLiteral("the window got no picture:\n") + window->output);
        return 1;
    }
    say(QStringLiteral("connected; sampling for %1 min").arg(minutes));

    std::vector<Watched> watched;
    watched.emplace_back(QStringLiteral("camera"), camera.pid());
    watched.emplace_back(QStringLiteral("viewer station"), viewer.pid());
    if (window) watched.emplace_back(QStringLiteral("window"), window->pid());
    watched.emplace_back(QStringLiteral("signaling server"), server->pid());

    QElapsedTimer clock;
    clock.start();
    qint64 nextSampleMs = 0;
    qint64 nextReportMs = 60'000;
    quint64 framesAtWarmup = 0;
    qint64 warmupEndMs = -1;
    while (clock.elapsed() < runMs) {
        if (load && load->running() && sinceLoad.elapsed() >= loadMs) {
            load->stop();
            say(QStringLiteral("load ended"));
        }
        waitUntil([&] { return clock.elapsed() >= nextSampleMs; }, intervalS * 1000 + 1000);
        const double t = static_cast<double>(clock.elapsed()) / 1000.0;
        nextSampleMs += intervalS * 1000;
        for (Watched& w : watched) {
            if (w.gone) continue;
            if (const auto kib = residentKib(w.pid)) {
                w.samples.push_back({t, *kib});
            } else {
                w.gone = true;
                say(QStringLiteral("%1 ended after %2 s").arg(w.name).arg(t, 0, 'f', 0));
            }
        }
        if (warmupEndMs < 0 && t >= warmupS) {
            warmupEndMs = clock.elapsed();
            framesAtWarmup = viewerFrames(viewer.output);
        }
        if (clock.elapsed() >= nextReportMs) {
            nextReportMs += 60'000;
            QString line = QStringLiteral("%1 min:").arg(t / 60.0, 0, 'f', 0);
            for (const Watched& w : watched) {
                if (!w.samples.empty()) line += QStringLiteral(" %1 %2 MiB;").arg(w.name).arg(w.samples.back().kib / 1024.0, 0, 'f', 1);
            }
            say(line);
        }
    }
    const double measuredS = warmupEndMs >= 0 ? static_cast<double>(clock.elapsed() - warmupEndMs) / 1000.0 : 0;
    const double fps = measuredS > 0 ? static_cast<double>(viewerFrames(viewer.output) - framesAtWarmup) / measuredS : 0;

    if (parser.isSet(QStringLiteral("samples"))) {
        QFile csv(parser.value(QStringLiteral("samples")));
        if (csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextStream out(&csv);
            out << "process,seconds,rss_kib\n";
            for (const Watched& w : watched) {
                for (const Sample& s : w.samples) out << w.name << ',' << s.seconds << ',' << s.kib << '\n';
            }
        } else {
            say(QStringLiteral("cannot write ") + csv.fileName());
        }
    }

    std::printf("## Memory over %.0f min (%s camera%s%s), samples every %d s, fit after %d s\n\n", minutes,
                qPrintable(parser.value(QStringLiteral("quality"))), window ? ", viewer station and window" : " and viewer station",
                loadThreads > 0 ? qPrintable(QStringLiteral(", %1 busy threads for %2 s").arg(loadThreads).arg(loadMs / 1000)) : "",
                intervalS, warmupS);
    std::printf("| process | RSS at start | after warm-up | at end | slope after warm-up | whole run |\n|---|---|---|---|---|---|\n");
    bool allMet = true;
    bool anyGone = false;
    for (const Watched& w : watched) {
        std::vector<Sample> after;
        for (const Sample& s : w.samples) {
            if (s.seconds >= warmupS) after.push_back(s);
        }
        const auto slope = slopeMibPerHour(after);
        const auto whole = slopeMibPerHour(w.samples);
        const auto mib = [](const std::vector<Sample>& v, bool first) {
            return v.empty() ? QStringLiteral("-") : QString::number((first ? v.front() : v.back()).kib / 1024.0, 'f', 1) + QStringLiteral(" MiB");
        };
        const auto perHour = [](const std::optional<double>& s) {
            return s ? QString::number(*s, 'f', 2) + QStringLiteral(" MiB/h") : QStringLiteral("-");
        };
        std::printf("| %s%s | %s | %s | %s | %s | %s |\n", qPrintable(w.name), w.gone ? " (ended)" : "",
                    qPrintable(mib(w.samples, true)), qPrintable(mib(after, true)), qPrintable(mib(after, false)),
                    qPrintable(perHour(slope)), qPrintable(perHour(whole)));
        anyGone = anyGone || w.gone;
        // The server is shown for completeness; the goal is the media processes'.
        if (w.name != QLatin1String("signaling server")) allMet = allMet && slope && *slope <= kGoalMibPerHour;
    }
    std::printf("\nviewer station: %.1f frames per second after the warm-up\n", fps);
    std::printf("goal <= %.0f MiB/h after the warm-up for every media process: %s\n", kGoalMibPerHour,
                allMet ? "met" : "NOT met");
    return anyGone ? 1 : 0;
}
