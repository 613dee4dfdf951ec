// Loopback measurements of the WebRTC layer, both ends in this process, synthetic sources:
//  - The camera's CPU time per second of real time by stage (picture, microphone, scaling and
//    encoding per tier, payloading/SRTP/sending), and what each viewer actually received
//    (frames/s, kbit/s): one 1280 x 720 at 24 fps viewer, and one capture feeding four viewers
//    at mixed qualities; ball and noise pictures. Stages are told apart by the streaming
//    threads' names (capture and send elements are named "s-…"; GStreamer names each streaming
//    thread after its element). The receiving side is reported apart.
//  - The same work by a headless Chromium (fake camera, same caps per viewer), in the same run.
//  - The viewer's side of four 720p24 cameras, ours and Chromium's.
//  - The time to the first decoded frame (a process's first connection loads the plug-ins).
//  - The synthetic picture's own cost, with the script's motion window and without.
//  - Glass-to-glass latency: capture time stamped into the picture, read back when the viewer's
//    renderer hands the frame to the UI thread.

#include "chromium_anchor.h"
#include "loopback_link.h"

#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/plugin_warm_up.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/motion_patchwork.h"
#include "rtc/rtp_sender.h"
#include "rtc/time_code.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include "../app/proc_cpu.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace orvanta::rtc::bench {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;
using test::LoopbackLink;

// CPU seconds per thread, by the thread's name. GStreamer names each streaming thread after the
// element whose pad runs it ("s-vsrc:src"), and a thread started from one (an encoder's workers)
// inherits its name, so the capture side's names tell its stages apart.
struct ThreadTimes {
    std::map<qint64, orvanta::bench::CpuStat> byTid = orvanta::bench::threadCpu(::getpid());
};

// Where a thread's time goes. Capture and send elements are named "s-…" (video_capture.cpp):
// s-vsrc the picture, s-asrc the microphone and its Opus encoder, s-tap the local frame tap,
// s-x<lines> the scaler feeding one tier, s-e<lines> one tier's encoder, s-send payloading,
// SRTP and the network send of one sender. Everything else is the receiving side (the
// viewers' decoders, webrtcbin's and libnice's threads) and the main thread.
QString stageOf(const QString& thread) {
    if (!thread.startsWith(QLatin1String("s-"))) return QStringLiteral("receiving");
    if (thread.startsWith(QLatin1String("s-vsrc"))) return QStringLiteral("picture");
    if (thread.startsWith(QLatin1String("s-asrc"))) return QStringLiteral("audio");
    if (thread.startsWith(QLatin1String("s-tap"))) return QStringLiteral("tap");
    if (thread.startsWith(QLatin1String("s-send"))) return QStringLiteral("send");
    static const QRegularExpression tier(QStringLiteral("^s-([ex])(\\d+)"));
    if (const auto m = tier.match(thread); m.hasMatch()) {
        return (m.captured(1) == QLatin1String("e") ? QStringLiteral("encode") : QStringLiteral("scale")) +
               m.captured(2) + QLatin1Char('p');
    }
    return QStringLiteral("send");
}

// CPU seconds per stage between two snapshots.
std::map<QString, double> cpuByStage(const ThreadTimes& a, const ThreadTimes& b) {
    std::map<QString, double> stages;
    for (const auto& [tid, stat] : b.byTid) {
        const auto it = a.byTid.find(tid);
        stages[stageOf(stat.name)] += stat.seconds - (it == a.byTid.end() ? 0.0 : it->second.seconds);
    }
    return stages;
}

double loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

const CaptureConstraints kHigh{AudioConstraints{}, VideoConstraints::sized(1280, 720, 24)};

struct Quality {
    const char* name;
    double scale;
    int bitrate;
    double fps;
};
const Quality kHighTier{"high", 1.0, 2200000, 24};
const Quality kMediumTier{"medium", 1280.0 / 960.0, 900000, 20};
const Quality kLowTier{"low", 2.0, 350000, 15};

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

// CPU time per stage over `ms` of real time, which is also the iteration's time.
struct StageWindow {
    std::map<QString, double> stages;  // CPU seconds
    double seconds = 0;
    double msPerS(const QString& stage) const {
        const auto it = stages.find(stage);
        return (it == stages.end() ? 0.0 : it->second) * 1000.0 / seconds;
    }
};

StageWindow measureStages(benchmark::State& state, int ms) {
    const ThreadTimes before;
    QElapsedTimer wall;
    wall.start();
    waitRealTime(ms);
    StageWindow window{cpuByStage(before, ThreadTimes{}), wall.elapsed() / 1000.0};
    state.SetIterationTime(window.seconds);
    return window;
}

// What one viewer has received so far: decoded frames and video bytes.
struct Received {
    quint64 frames = 0;
    double videoBytes = 0;
};

Received receivedBy(LoopbackLink& link) {
    Received r;
    auto track = std::dynamic_pointer_cast<gst::GstMediaTrack>(link.viewerRemote(MediaStreamTrack::Kind::Video));
    if (track && track->frameHub()) r.frames = track->frameHub()->framesSeen();
    for (const StatsReport& report : runTask(link.viewer().getStats())) {
        if (report.type == QLatin1String("inbound-rtp") &&
            report.values.value(QStringLiteral("kind")).toString() == QLatin1String("video")) {
            r.videoBytes += report.values.value(QStringLiteral("bytesReceived")).toDouble();
        }
    }
    return r;
}

// Sending CPU per stage, the viewers' side apart, and what each viewer actually received.
// A CPU figure means little without the frames delivered: an encoder that drops frames (its
// rate control on a picture that does not compress, or a leaky queue in front of a starved
// encoder) costs less and delivers less.
void reportWindow(benchmark::State& state, const std::map<QString, double>& stages, double seconds) {
    double sending = 0;
    for (const auto& [stage, cpu] : stages) {
        state.counters["cpu_" + stage.toStdString()] = cpu * 1000.0 / seconds;
        if (stage != QLatin1String("receiving")) sending += cpu;
    }
    const auto picture = stages.find(QStringLiteral("picture"));
    state.counters["send_cpu_ms_per_s"] = sending * 1000.0 / seconds;
    state.counters["send_cpu_without_picture"] =
        (sending - (picture == stages.end() ? 0.0 : picture->second)) * 1000.0 / seconds;
}

// Connects `qualities.size()` viewers to one capture and measures a window of real time.
void measureSenders(benchmark::State& state, const QString& pattern, const std::vector<Quality>& qualities) {
    state.counters["load1"] = loadAverage();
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
        std::vector<Received> before;
        for (auto& link : links) before.push_back(receivedBy(*link));
        const StageWindow window = measureStages(state, kWindowMs);
        const double seconds = window.seconds;
        reportWindow(state, window.stages, seconds);
        for (std::size_t i = 0; i < links.size(); ++i) {
            const Received after = receivedBy(*links[i]);
            const std::string name = "v" + std::to_string(i) + "_" + qualities[i].name;
            state.counters[name + "_fps"] = double(after.frames - before[i].frames) / seconds;
            state.counters[name + "_kbps"] = (after.videoBytes - before[i].videoBytes) * 8.0 / 1000.0 / seconds;
        }
    }
    auto track = std::dynamic_pointer_cast<gst::GstMediaTrack>(camera->videoTracks().first());
    state.counters["encoders"] = double(track->videoCapture()->encoderCount());
    for (auto& link : links) runTask(link->closeBoth());
    camera->dispose();
}

void BM_OneSender720p24(benchmark::State& state) {
    measureSenders(state, state.range(0) == 0 ? QStringLiteral("ball") : QStringLiteral("snow"),
                   {kHighTier});
}
BENCHMARK(BM_OneSender720p24)->Arg(0)->Arg(1)->ArgName("snow")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// high, medium, low, low: three encoders (the two "low" viewers share one).
void BM_FourSendersMixed(benchmark::State& state) {
    measureSenders(state, state.range(0) == 0 ? QStringLiteral("ball") : QStringLiteral("snow"),
                   {kHighTier, kMediumTier, kLowTier, kLowTier});
}
BENCHMARK(BM_FourSendersMixed)->Arg(0)->Arg(1)->ArgName("snow")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same work by Chromium (fake 1280 x 720 camera at 24 fps, one peer connection per viewer,
// received by our engine), in the same run. Without a Chromium the case says so and the figures
// above stand alone.
void measureChromium(benchmark::State& state, const std::vector<Quality>& qualities) {
    state.counters["load1"] = loadAverage();
    std::vector<AnchorTier> tiers;
    for (const Quality& q : qualities) tiers.push_back({q.name, q.scale, q.bitrate, q.fps});
    for (auto _ : state) {
        QString why;
        QElapsedTimer wall;
        wall.start();
        const auto figures = measureChromiumSenders(tiers, 10000, why);
        state.SetIterationTime(wall.elapsed() / 1000.0);
        if (!figures) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        // A note for the reader: on standard error, so the JSON records on standard output parse.
        std::fprintf(stderr, "Chromium's camera: %s\n", qPrintable(figures->camera));
        double capture = 0;
        for (const auto& [kind, ms] : figures->cpuMsPerS) {
            state.counters["chromium_" + kind] = ms;
            if (kind == "capture") capture = ms;
        }
        state.counters["chromium_cpu_ms_per_s"] = figures->totalMsPerS;
        state.counters["chromium_without_capture"] = figures->totalMsPerS - capture;
        for (std::size_t i = 0; i < figures->received.size(); ++i) {
            const std::string name = "v" + std::to_string(i) + "_" + tiers[i].name;
            state.counters[name + "_fps"] = figures->received[i].first;
            state.counters[name + "_kbps"] = figures->received[i].second;
        }
    }
}

void BM_ChromiumOneSender720p24(benchmark::State& state) { measureChromium(state, {kHighTier}); }
BENCHMARK(BM_ChromiumOneSender720p24)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ChromiumFourSendersMixed(benchmark::State& state) {
    measureChromium(state, {kHighTier, kMediumTier, kLowTier, kLowTier});
}
BENCHMARK(BM_ChromiumFourSendersMixed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The viewer's side of four cameras at 1280 x 720, 24 fps (one synthetic capture each, in this
// process): each viewer decodes and hands its frames to a renderer, as a viewer's monitor does
// (painting apart). The receiving side's CPU per camera is the figure; the cameras' own sending
// is reported apart.
void BM_ViewerFourCameras720p24(benchmark::State& state) {
    constexpr int kCameras = 4;
    state.counters["load1"] = loadAverage();
    auto engine = createMediaEngine(test::loopbackSettings());
    std::vector<std::shared_ptr<MediaStream>> cameras;
    std::vector<std::unique_ptr<LoopbackLink>> links;
    std::vector<std::unique_ptr<VideoRenderer>> renderers;
    for (int i = 0; i < kCameras; ++i) {
        cameras.push_back(runTask(engine->getUserMedia(kHigh)));
        links.push_back(std::make_unique<LoopbackLink>(*engine));
        for (const auto& t : cameras.back()->tracks()) links.back()->camera().addTrack(t, {cameras.back()->id()});
        runTask(links.back()->negotiate(links.back()->camera()));
    }
    for (auto& link : links) {
        if (!waitUntil([&] { return link->viewerRemote(MediaStreamTrack::Kind::Video) != nullptr; }, 30000)) {
            state.SkipWithError("a camera did not connect");
            return;
        }
        renderers.push_back(std::make_unique<VideoRenderer>());
        renderers.back()->setSrcObject(link->viewerTracks.first().streams.first());
    }
    waitRealTime(3000);
    for (auto _ : state) {
        std::vector<quint64> before;
        for (auto& r : renderers) before.push_back(r->framesRendered());
        const StageWindow window = measureStages(state, 10000);
        const double seconds = window.seconds;
        double sending = 0;
        for (const auto& [stage, cpu] : window.stages) {
            if (stage != QLatin1String("receiving")) sending += cpu;
        }
        const double receivingMs = window.msPerS(QStringLiteral("receiving"));
        state.counters["receive_cpu_ms_per_s"] = receivingMs;
        state.counters["receive_cpu_per_camera"] = receivingMs / kCameras;
        state.counters["cameras_send_cpu_ms_per_s"] = sending * 1000.0 / seconds;
        for (int i = 0; i < kCameras; ++i) {
            state.counters["cam" + std::to_string(i) + "_shown_fps"] =
                double(renderers[std::size_t(i)]->framesRendered() - before[std::size_t(i)]) / seconds;
        }
    }
    renderers.clear();
    for (auto& link : links) runTask(link->closeBoth());
    for (auto& camera : cameras) camera->dispose();
}
BENCHMARK(BM_ViewerFourCameras720p24)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ChromiumViewerFourCameras720p24(benchmark::State& state) {
    constexpr int kCameras = 4;
    state.counters["load1"] = loadAverage();
    for (auto _ : state) {
        QString why;
        QElapsedTimer wall;
        wall.start();
        const auto figures = measureChromiumViewer(kCameras, 10000, why);
        state.SetIterationTime(wall.elapsed() / 1000.0);
        if (!figures) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        for (const auto& [kind, ms] : figures->cpuMsPerS) state.counters["chromium_" + kind] = ms;
        state.counters["chromium_cpu_ms_per_s"] = figures->totalMsPerS;
        state.counters["chromium_per_camera"] = figures->totalMsPerS / kCameras;
        for (std::size_t i = 0; i < figures->received.size(); ++i) {
            state.counters["cam" + std::to_string(i) + "_decoded_fps"] = figures->received[i].first;
            state.counters["cam" + std::to_string(i) + "_kbps"] = figures->received[i].second;
        }
    }
}
BENCHMARK(BM_ChromiumViewerFourCameras720p24)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Time to the viewer's first decoded frame over loopback (capture, offer, answer, ICE, DTLS,
// first key frame). The first connection of a process also loads and sets up the GStreamer
// plug-ins it needs; run each case alone (--benchmark_filter=FirstFrame/startup:0) for that
// figure. "first_ms" is the process's first connection, "later_ms" the next one, on a new
// engine. startup:0 times from the engine's creation; startup:1 creates the engine, lets its
// plug-in warm-up finish (what the application's start-up gives it before the user pairs) and
// times from opening the camera.
void BM_FirstFrame(benchmark::State& state) {
    const bool afterStartup = state.range(0) != 0;
    auto connectOnce = [&]() -> double {
        QElapsedTimer t;
        t.start();
        auto engine = createMediaEngine(test::loopbackSettings());
        if (afterStartup) {
            gst::waitForPluginWarmUp();
            t.restart();
        }
        auto camera = runTask(engine->getUserMedia(kHigh));
        LoopbackLink link(*engine);
        for (const auto& track : camera->tracks()) link.camera().addTrack(track, {camera->id()});
        runTask(link.negotiate(link.camera()));
        const bool shown = waitUntil(
            [&] {
                auto track =
                    std::dynamic_pointer_cast<gst::GstMediaTrack>(link.viewerRemote(MediaStreamTrack::Kind::Video));
                return track && track->frameHub() && track->frameHub()->framesSeen() > 0;
            },
            30000);
        const double ms = shown ? double(t.nsecsElapsed()) / 1e6 : -1;
        runTask(link.closeBoth());
        camera->dispose();
        return ms;
    };
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        state.counters["first_ms"] = connectOnce();
        state.counters["later_ms"] = connectOnce();
        state.SetIterationTime(wall.elapsed() / 1000.0);
    }
}
BENCHMARK(BM_FirstFrame)->Arg(0)->Arg(1)->ArgName("startup")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A viewer's talk-back microphones, muted, one per camera link (four cameras): what they cost
// while nobody talks, and that their connections still carry sound packets (the camera judges
// a viewer alive by the media it sends).
void BM_MutedMicrophones(benchmark::State& state) {
    constexpr int kMicrophones = 4;
    state.counters["load1"] = loadAverage();
    auto engine = createMediaEngine(test::loopbackSettings());
    std::vector<std::shared_ptr<MediaStream>> microphones;
    std::vector<std::unique_ptr<LoopbackLink>> links;
    for (int i = 0; i < kMicrophones; ++i) {
        microphones.push_back(
            runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, std::nullopt})));
        microphones.back()->audioTracks().first()->setMicrophoneMute(true);
        links.push_back(std::make_unique<LoopbackLink>(*engine));
        for (const auto& t : microphones.back()->tracks()) links.back()->camera().addTrack(t, {microphones.back()->id()});
        runTask(links.back()->negotiate(links.back()->camera()));
    }
    auto audioPackets = [&] {
        double packets = 0;
        for (auto& link : links) {
            for (const StatsReport& r : runTask(link->viewer().getStats())) {
                if (r.type == QLatin1String("inbound-rtp") &&
                    r.values.value(QStringLiteral("kind")).toString() == QLatin1String("audio")) {
                    packets += r.values.value(QStringLiteral("packetsReceived")).toDouble();
                }
            }
        }
        return packets;
    };
    waitRealTime(3000);
    for (auto _ : state) {
        const double packetsBefore = audioPackets();
        const StageWindow window = measureStages(state, 10000);
        state.counters["cpu_audio_per_microphone"] = window.msPerS(QStringLiteral("audio")) / kMicrophones;
        state.counters["packets_per_s_per_link"] = (audioPackets() - packetsBefore) / window.seconds / kMicrophones;
    }
    for (auto& link : links) runTask(link->closeBoth());
    for (auto& m : microphones) m->dispose();
}
BENCHMARK(BM_MutedMicrophones)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The synthetic picture alone (no sender): its source thread draws the ball, paints the time
// code and, inside a motion window, the patchwork over the picture.
void BM_SyntheticPicture720p24(benchmark::State& state) {
    MediaSettings settings = test::loopbackSettings();
    if (state.range(0) != 0) settings.syntheticScript = QStringLiteral("motion@0-86400");
    auto engine = createMediaEngine(settings);
    auto camera = runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, kHigh.video}));
    waitRealTime(2000);
    for (auto _ : state) {
        state.counters["picture_cpu_ms_per_s"] = measureStages(state, 10000).msPerS(QStringLiteral("picture"));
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
