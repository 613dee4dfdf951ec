// How late the main thread's event loop runs while the desktop recorder records: a 1 ms timer
// measures its own lateness (p50, p99, max) with no recording, and while 4 cameras record at high
// quality (8 pictures a second, 1280 × 720) through the recorder the app calls, each fed the way
// the app's frame pump feeds it: one picture in flight per camera, the next at the next tick.
// Goal: p99 <= 16 ms, max <= 50 ms with 4 recordings.

#include "camera_frames.h"
#include "desktop_frame_recorder.h"
#include "desktop_recorder_pool.h"
#include "persistent_audio_tap_registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 8;
constexpr int kPictures = 6;  // distinct pictures per camera, sent in turn
constexpr int kSeconds = 15;

struct LagFigures {
    double p50 = 0, p99 = 0, max = 0;  // milliseconds
};

LagFigures figures(std::vector<double> lateness) {
    if (lateness.empty()) return {};
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) { return lateness[static_cast<std::size_t>(q * (lateness.size() - 1))]; };
    return {at(0.5), at(0.99), lateness.back()};
}

// One camera's recording, fed like the app's pump: a tick every 1/8 s hands the next picture
// over (as the media layer gives it, RGB32) unless the previous one is still unanswered.
class Camera {
public:
    Camera(orvanta::DesktopFrameRecorder& recorder, const std::vector<QImage>& pictures, QString id)
        : _recorder(recorder), _pictures(pictures), _id(std::move(id)) {}

    void start(const QString& path) {
        orvanta::FrameRecordingSettings settings;
        settings.path = path;
        settings.fps = kFps;
        run(_recorder.start(_id, settings), [] {});
        QObject::connect(&_tick, &QTimer::timeout, [this] { pump(); });
        _tick.start(1000 / kFps);
    }
    void stop(std::function<void(qlonglong)> done) {
        _tick.stop();
        finish(this, std::move(done));
    }
    int ticks = 0, sent = 0;

private:
    void pump() {
        ++ticks;
        if (_inFlight) return;
        _inFlight = true;
        ++sent;
        const QImage& picture = _pictures[static_cast<std::size_t>(sent) % _pictures.size()];
        run(_recorder.appendFrame(_id, picture), [this] { _inFlight = false; });
    }
    // Awaits `call`, whatever its outcome, then runs `then`.
    template <typename T>
    static QCoro::Task<> run(QCoro::Task<T> call, std::function<void()> then) {
        try {
            co_await std::move(call);
        } catch (const std::exception&) {
        }
        then();
    }
    static QCoro::Task<> finish(Camera* self, std::function<void(qlonglong)> done) {
        qlonglong frames = 0;
        try {
            auto stopping = self->_recorder.stop(self->_id);
            frames = (co_await std::move(stopping)).frames;
        } catch (const std::exception&) {
        }
        done(frames);
    }

    orvanta::DesktopFrameRecorder& _recorder;
    const std::vector<QImage>& _pictures;
    const QString _id;
    QTimer _tick;
    bool _inFlight = false;
};

void BM_MainThreadLag(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    std::vector<QImage> pictures;
    for (const QByteArray& png : cameraPngFrames(kPictures * 4, kWidth, kHeight))
        pictures.push_back(QImage::fromData(png).convertToFormat(QImage::Format_RGB32));
    QTemporaryDir dir;
    orvanta::PersistentAudioTapRegistry taps;
    orvanta::DesktopRecorderPool pool{orvanta::AudioTapEnvironment{nullptr, &taps}};
    orvanta::DesktopFrameRecorder recorder(pool);
    std::vector<std::vector<QImage>> perCamera;
    for (int c = 0; c < cameras; ++c)
        perCamera.emplace_back(pictures.begin() + c * kPictures, pictures.begin() + (c + 1) * kPictures);

    std::vector<double> lateness;
    qlonglong accepted = 0;
    int ticks = 0, sent = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Camera>> recordings;
        for (int c = 0; c < cameras; ++c) {
            recordings.push_back(std::make_unique<Camera>(recorder, perCamera[c], QStringLiteral("cam%1").arg(c)));
            recordings.back()->start(dir.filePath(QStringLiteral("cam%1.mp4").arg(c)));
        }
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            lateness.push_back(std::max(0.0, (now - last) / 1e6 - 1.0));
            last = now;
        });
        probe.start(1);
        QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();

        int stopped = 0;
        for (auto& r : recordings) {
            ticks += r->ticks;
            sent += r->sent;
            r->stop([&](qlonglong frames) {
                accepted += frames;
                if (++stopped == cameras) loop.quit();
            });
        }
        if (cameras > 0) loop.exec();
    }
    const LagFigures lag = figures(lateness);
    state.counters["lag_p50_ms"] = lag.p50;
    state.counters["lag_p99_ms"] = lag.p99;
    state.counters["lag_max_ms"] = lag.max;
    state.counters["samples"] = static_cast<double>(lateness.size());
    if (cameras > 0) {
        // What reached the files, against the pump's ticks: below 1 when the encoders fall behind.
        state.counters["frames_per_tick"] = ticks ? static_cast<double>(accepted) / ticks : 0;
        state.counters["fps_per_camera"] = static_cast<double>(accepted) / cameras / kSeconds / state.iterations();
    }
}
BENCHMARK(BM_MainThreadLag)->Arg(0)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orvanta.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
