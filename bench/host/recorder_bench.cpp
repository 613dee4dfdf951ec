// Cost of one recorded frame (PNG decode, BGRA canvas, H.264 encode, MP4 mux) at 1280 × 720,
// measured through the recorder's own entry point, next to the ffmpeg command-line tool
// encoding the same PNG files with the same settings. The ratio is recorder / ffmpeg.

#include "camera_frames.h"
#include "desktop_stream_recorder.h"
#include "mp4_stream_writer.h"
#include "persistent_audio_tap_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times the same 120 generated pictures through two encoders, one run after the other in each
// benchmark iteration. The recorder gets them from memory in this process, while the ffmpeg child
// process reads them from PNG files in a temporary folder. Both timing helpers return elapsed
// seconds, or -1 on failure, which makes the benchmark stop with an error before any counter is
// set.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 6;
constexpr int kFrames = 120;  // 20 seconds of a "medium" recording

// The clock covers start, every append and the stop, but not creating the recorder. A frame count
// that differs from the input also gives -1, so a run that dropped pictures can't pass as a fast
// one.
double recorderSeconds(const std::vector<QByteArray>& frames, const QString& out) {
    orvanta::PersistentAudioTapRegistry taps;
    auto recorder = orvanta::DesktopStreamRecorder::create(orvanta::AudioTapEnvironment{nullptr, &taps});
    QElapsedTimer timer;
    timer.start();
    recorder->start(out, kFps, std::nullopt, std::nullopt, false);
    for (const QByteArray& png : frames) recorder->appendPng(png);
    const auto result = recorder->stopSync(30);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!result.ok || result.frames != static_cast<std::int64_t>(frames.size())) return -1;
    return seconds;
}

// Bit rate and key frame interval come from the recorder's own settings helper, so a change there
// reaches both sides. The time includes launching the process.
double ffmpegSeconds(const QString& folder, const QString& out) {
    const auto settings = orvanta::Mp4VideoSettings::forFrame(kWidth, kHeight, kFps);
    const QStringList args = {
        "-y", "-v", "error", "-framerate", QString::number(kFps), "-i", QDir(folder).filePath("frame_%04d.png"),
        "-an", "-c:v", "libx264", "-profile:v", "baseline", "-preset", "veryfast", "-tune", "zerolatency",
        "-b:v", QString::number(settings.averageBitRate), "-g", QString::number(settings.maxKeyFrameInterval),
        "-bf", "0", "-pix_fmt", "yuv420p", "-sws_flags", "bilinear", out};
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start("ffmpeg", args);
    // Also false when ffmpeg could not be started or runs beyond five minutes.
    if (!p.waitForFinished(300000) || p.exitCode() != 0) return -1;
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void BM_RecorderFrameVsFfmpegCli(benchmark::State& state) {
    QTemporaryDir dir;
    const std::vector<QByteArray> frames = cameraPngFrames(kFrames, kWidth, kHeight, dir.path());
    double recorderTotal = 0;
    double ffmpegTotal = 0;
    for (auto _ : state) {
        const double r = recorderSeconds(frames, dir.filePath("recorder.mp4"));
        const double f = ffmpegSeconds(dir.path(), dir.filePath("cli.mp4"));
        if (r < 0 || f < 0) {
            state.SkipWithError("an encode failed");
            return;
        }
        // Manual time keeps the ffmpeg run out of the reported figure: a 2.4 s recorder run gives
        // 2.4 / 120 = 20 ms per frame.
        state.SetIterationTime(r / kFrames);
        recorderTotal += r;
        ffmpegTotal += f;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["recorder_ms_per_frame"] = recorderTotal / runs / kFrames * 1000;
    state.counters["ffmpeg_cli_ms_per_frame"] = ffmpegTotal / runs / kFrames * 1000;
    // Ratio of the summed times, so above 1 means the recorder was slower.
    state.counters["ratio_recorder_to_cli"] = recorderTotal / ffmpegTotal;
}
BENCHMARK(BM_RecorderFrameVsFfmpegCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orvanta.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
