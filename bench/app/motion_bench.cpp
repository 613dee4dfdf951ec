// The camera's motion analysis of one 1280 x 720 frame, on a picture like the synthetic camera's
// (gradient, shapes, sensor noise) encoded to PNG once, as the capture hands it over:
//  - BM_MotionAnalysis: PNG decode + grey sampling + comparison with the previous frame, the
//    work a worker thread does every 0.8 s (goal: 10 ms or less), on a clean picture and on one
//    with sensor noise; BM_PngDecode and BM_GraySamplingAndCompare split it in two;
//  - BM_MotionAnalysisRawFrame: what the camera does since its tick takes the raw frame
//    (RGBX, as the capture converts it) instead of a PNG: sampling + comparison only;
//  - BM_MotionTickMainThread: what one tick costs the event loop, processPng up to its first
//    suspension, where the frame goes to the worker (goal: 2 ms or less).

#include "core/clock.h"
#include "core/run_blocking.h"
#include "services/security/motion_detector.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>

using namespace orvanta;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A nursery-like scene: a lit wall, furniture, a ball at `ballX`, and noise of up to `noise` grey
// levels on every channel. A real sensor's noise is what keeps its PNG from compressing to
// nothing; the synthetic camera's clean picture is the other end.
QByteArray framePng(int ballX, int noise, unsigned seed) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient wall(0, 0, kWidth, kHeight);
        wall.setColorAt(0, QColor(52, 70, 110));
        wall.setColorAt(1, QColor(205, 180, 140));
        p.fillRect(image.rect(), wall);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 80, 50));
        p.drawRect(80, 420, 520, 260);  // cot
        p.setBrush(QColor(230, 230, 220));
        p.drawRoundedRect(700, 120, 380, 240, 30, 30);  // window
        p.setBrush(QColor(90, 140, 90));
        p.drawPolygon(QPolygon({QPoint(900, 700), QPoint(1000, 470), QPoint(1100, 700)}));  // plant
        QRadialGradient ball(ballX, 300, 70);
        ball.setColorAt(0, QColor(250, 220, 60));
        ball.setColorAt(1, QColor(200, 60, 40));
        p.setBrush(ball);
        p.drawEllipse(QPoint(ballX, 300), 70, 70);
    }
    if (noise > 0) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> jitter(-noise, noise);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                const QRgb c = row[x];
                row[x] = qRgb(std::clamp(qRed(c) + jitter(rng), 0, 255),
                              std::clamp(qGreen(c) + jitter(rng), 0, 255),
                              std::clamp(qBlue(c) + jitter(rng), 0, 255));
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The frame under analysis and the one before it (the ball moved), encoded once per noise level.
struct FramePair {
    QByteArray previous;
    QByteArray current;
};
const FramePair& frames(int noise) {
    static std::map<int, FramePair> cache;
    auto it = cache.find(noise);
    if (it == cache.end())
        it =
            cache.emplace(noise, FramePair{framePng(360, noise, 2), framePng(400, noise, 1)}).first;
    return it->second;
}

void BM_MotionAnalysis(benchmark::State& state) {
    const auto& pair = frames(static_cast<int>(state.range(0)));
    const auto previous = MotionDetector::sampleGray(pair.previous);
    for (auto _ : state) {
        const auto samples = MotionDetector::sampleGray(pair.current);
        benchmark::DoNotOptimize(MotionDetector::meanDifference(previous, samples));
    }
    state.counters["png_KiB"] = static_cast<double>(pair.current.size()) / 1024.0;
}
BENCHMARK(BM_MotionAnalysis)->ArgName("noise")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// The two halves of the analysis, to tell where its time goes.
void BM_PngDecode(benchmark::State& state) {
    const QByteArray& png = frames(static_cast<int>(state.range(0))).current;
    for (auto _ : state) benchmark::DoNotOptimize(QImage::fromData(png));
}
BENCHMARK(BM_PngDecode)->ArgName("noise")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_GraySamplingAndCompare(benchmark::State& state) {
    const auto& pair = frames(4);
    const auto previous = MotionDetector::sampleGray(pair.previous);
    const QImage decoded = QImage::fromData(pair.current);
    for (auto _ : state) {
        const auto samples = MotionDetector::sampleGray(decoded);
        benchmark::DoNotOptimize(MotionDetector::meanDifference(previous, samples));
    }
    state.SetLabel(QStringLiteral("decoded as format %1").arg(int(decoded.format())).toStdString());
}
BENCHMARK(BM_GraySamplingAndCompare)->Unit(benchmark::kMillisecond);

void BM_MotionAnalysisRawFrame(benchmark::State& state) {
    const auto& pair = frames(static_cast<int>(state.range(0)));
    const auto previous = MotionDetector::sampleGray(pair.previous);
    const QImage raw = QImage::fromData(pair.current).convertToFormat(QImage::Format_RGBX8888);
    for (auto _ : state) {
        const auto samples = MotionDetector::sampleGray(raw);
        benchmark::DoNotOptimize(MotionDetector::meanDifference(previous, samples));
    }
}
BENCHMARK(BM_MotionAnalysisRawFrame)->ArgName("noise")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_MotionTickMainThread(benchmark::State& state) {
    MotionDetector detector(RealClock::instance());
    const QByteArray& png = frames(4).current;
    EventPump pump;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto task = detector.processPng(png);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        times.push_back(elapsed * 1e6);
        // The worker's result comes back through the event loop; the next frame waits for it, as
        // the detector drops frames while busy.
        while (!task.isReady()) pump.once();
    }
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["p90_us"] = times[times.size() * 9 / 10];
    state.counters["max_us"] = times.back();
}
BENCHMARK(BM_MotionTickMainThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
