// Loopback measurements of the WebRTC layer, both ends in this process, synthetic sources:
//  - CPU time per second of real time spent sending (capture, scaling, encoding, payloading,
//    encryption, network send): one 1280 x 720 at 24 fps sender, and one capture feeding four
//    senders at mixed qualities. Sending threads are told from receiving ones by name: capture
//    and send elements are named "s-…" and GStreamer names each streaming thread after its
//    element. The receiving side (decoding four streams) is reported apart.
//  - The synthetic picture's own cost, with the script's motion window and without.
//  - Glass-to-glass latency: capture time stamped into the picture, read back when the viewer's
//    renderer hands the frame to the UI thread.

#include "loopback_link.h"

#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/motion_patchwork.h"
#include "rtc/rtp_sender.h"
#include "rtc/time_code.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

namespace orvanta::rtc::bench {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;
using test::LoopbackLink;

// CPU seconds per thread id, split by whether the thread's name marks it as sending work.
struct ThreadTimes {
    std::map<QString, std::pair<bool, double>> byTid;
    static ThreadTimes now() {
        ThreadTimes t;
        const double tick = double(sysconf(_SC_CLK_TCK));
        for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            const int open = line.indexOf('('), close = line.lastIndexOf(')');
            if (open < 0 || close < 0) continue;
            const QByteArray name = line.mid(open + 1, close - open - 1);
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() < 13) continue;  // utime and stime are fields 14 and 15 of the line
            const double cpu = (fields[11].toDouble() + fields[12].toDouble()) / tick;
            t.byTid[tid] = {name.startsWith("s-"), cpu};
        }
        return t;
    }
};

struct CpuSplit {
    double sending = 0;
    double other = 0;
};

CpuSplit cpuBetween(const ThreadTimes& a, const ThreadTimes& b) {
    CpuSplit split;
    for (const auto& [tid, entry] : b.byTid) {
        const auto it = a.byTid.find(tid);
        const double delta = entry.second - (it == a.byTid.end() ? 0.0 : it->second.second);
        (entry.first ? split.sending : split.other) += delta;
    }
    return split;
}

const QVariantMap kHigh{{QStringLiteral("audio"), true},
                        {QStringLiteral("video"),
                         QVariantMap{{QStringLiteral("width"), QVariantMap{{QStringLiteral("ideal"), 1280}}},
                                     {QStringLiteral("height"), QVariantMap{{QStringLiteral("ideal"), 720}}},
                                     {QStringLiteral("frameRate"), QVariantMap{{QStringLiteral("ideal"), 24}}}}}};

struct Quality {
    double scale;
    int bitrate;
    double fps;
};

void applyQuality(PeerConnection& pc, const Quality& q) {
    for (auto* s : pc.senders()) {
        if (s->track()->kind() != MediaStreamTrack::Kind::Video) continue;
        RtpParameters p = s->parameters();
        p.encodings[0].scaleResolutionDownBy = q.scale;
        p.encodings[0].maxBitrate = q.bitrate;
        p.encodings[0].maxFramerate = q.fps;
        runTask(s->setParameters(p));
    }
}

// Lets the event loop run for `ms` without spinning (waitUntil polls, which would put a busy
// main thread into every figure).
void waitRealTime(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Connects `qualities.size()` viewers to one capture and measures a window of real time.
void measureSenders(benchmark::State& state, const QString& pattern, const std::vector<Quality>& qualities) {
    MediaSettings settings = test::loopbackSettings();
    settings.syntheticPattern = pattern;
    auto engine = createMediaEngine(settings);
    auto camera = runTask(engine->getUserMedia(kHigh));
    std::vector<std::unique_ptr<LoopbackLink>> links;
    for (const Quality& q : qualities) {
        links.push_back(std::make_unique<LoopbackLink>(*engine));
        auto& link = *links.back();
        for (const auto& t : camera->tracks()) link.camera().addTrack(t, {camera->id()});
        applyQuality(link.camera(), q);
        runTask(link.negotiate(link.camera()));
    }
    for (auto& link : links) {
        if (!waitUntil([&] { return link->viewerRemote(MediaStreamTrack::Kind::Video) != nullptr; }, 30000)) {
            state.SkipWithError("a viewer did not connect");
            return;
        }
    }
    waitRealTime(3000);  // settle: key frames, rate control
    constexpr int kWindowMs = 10000;
    for (auto _ : state) {
        const ThreadTimes before = ThreadTimes::now();
        QElapsedTimer wall;
        wall.start();
        waitRealTime(kWindowMs);
        const CpuSplit cpu = cpuBetween(before, ThreadTimes::now());
        const double seconds = wall.elapsed() / 1000.0;
        state.SetIterationTime(seconds);
        state.counters["send_cpu_ms_per_s"] = cpu.sending * 1000.0 / seconds;
        state.counters["other_cpu_ms_per_s"] = cpu.other * 1000.0 / seconds;
    }
    auto track = std::dynamic_pointer_cast<gst::GstMediaTrack>(camera->videoTracks().first());
    state.counters["encoders"] = double(track->videoCapture()->encoderCount());
    for (auto& link : links) runTask(link->closeBoth());
    camera->dispose();
}

void BM_OneSender720p24(benchmark::State& state) {
    measureSenders(state, state.range(0) == 0 ? QStringLiteral("ball") : QStringLiteral("snow"),
                   {{1.0, 2200000, 24}});
}
BENCHMARK(BM_OneSender720p24)->Arg(0)->Arg(1)->ArgName("snow")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// high, medium, low, low: three encoders (the two "low" viewers share one).
void BM_FourSendersMixed(benchmark::State& state) {
    measureSenders(state, state.range(0) == 0 ? QStringLiteral("ball") : QStringLiteral("snow"),
                   {{1.0, 2200000, 24}, {1280.0 / 960.0, 900000, 20}, {2.0, 350000, 15}, {2.0, 350000, 15}});
}
BENCHMARK(BM_FourSendersMixed)->Arg(0)->Arg(1)->ArgName("snow")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The synthetic picture alone (no sender): its source thread draws the ball, paints the time
// code and, inside a motion window, the patchwork over the picture.
void BM_SyntheticPicture720p24(benchmark::State& state) {
    MediaSettings settings = test::loopbackSettings();
    if (state.range(0) != 0) settings.syntheticScript = QStringLiteral("motion@0-86400");
    auto engine = createMediaEngine(settings);
    auto camera = runTask(engine->getUserMedia({{QStringLiteral("video"), kHigh.value(QStringLiteral("video"))}}));
    waitRealTime(2000);
    for (auto _ : state) {
        const ThreadTimes before = ThreadTimes::now();
        QElapsedTimer wall;
        wall.start();
        waitRealTime(10000);
        const CpuSplit cpu = cpuBetween(before, ThreadTimes::now());
        const double seconds = wall.elapsed() / 1000.0;
        state.SetIterationTime(seconds);
        state.counters["picture_cpu_ms_per_s"] = cpu.sending * 1000.0 / seconds;
    }
    camera->dispose();
}
BENCHMARK(BM_SyntheticPicture720p24)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("motion")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The patchwork's own share, too small to tell apart in the figures above on a shared machine.
void BM_MotionPatchworkPaint720p(benchmark::State& state) {
    constexpr int kWidth = 1280, kHeight = 720;
    std::vector<std::uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
    qint64 epochMs = QDateTime::currentMSecsSinceEpoch();
    for (auto _ : state) {
        MotionPatchwork::paintI420(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth, kHeight,
                                   TimeCode::bandHeight(kHeight), epochMs);
        benchmark::DoNotOptimize(y.data());
        epochMs += 42;
    }
}
BENCHMARK(BM_MotionPatchworkPaint720p)->Unit(benchmark::kMicrosecond);

void BM_GlassToGlassLatency(benchmark::State& state) {
    auto engine = createMediaEngine(test::loopbackSettings());
    auto camera = runTask(engine->getUserMedia(kHigh));
    LoopbackLink link(*engine);
    for (const auto& t : camera->tracks()) link.camera().addTrack(t, {camera->id()});
    runTask(link.negotiate(link.camera()));
    if (!waitUntil([&] { return link.viewerRemote(MediaStreamTrack::Kind::Video) != nullptr; }, 30000)) {
        state.SkipWithError("viewer did not connect");
        return;
    }
    VideoRenderer renderer;
    std::vector<double> latencies;
    bool collecting = false;
    QObject::connect(&renderer, &VideoRenderer::frameChanged, [&] {
        const qint64 shown = QDateTime::currentMSecsSinceEpoch();
        if (!collecting) return;
        if (const auto code = TimeCode::decode(renderer.currentFrame())) latencies.push_back(double(shown - *code));
    });
    renderer.setSrcObject(link.viewerTracks.first().streams.first());
    waitRealTime(3000);
    for (auto _ : state) {
        collecting = true;
        QElapsedTimer wall;
        wall.start();
        waitRealTime(10000);
        collecting = false;
        state.SetIterationTime(wall.elapsed() / 1000.0);
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        state.SkipWithError("no time code read");
    } else {
        auto at = [&](double q) { return latencies[size_t(q * double(latencies.size() - 1))]; };
        state.counters["frames"] = double(latencies.size());
        state.counters["latency_ms_p50"] = at(0.5);
        state.counters["latency_ms_p90"] = at(0.9);
        state.counters["latency_ms_max"] = latencies.back();
    }
    runTask(link.closeBoth());
    camera->dispose();
}
BENCHMARK(BM_GlassToGlassLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvanta::rtc::bench

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
