// The synthetic script's loud and motion windows, judged the way the camera's detectors judge
// real sound and motion: the microphone track's soundLevel() (and the same level as the camera's
// "media-source" audioLevel, and what a viewer receives as "inbound-rtp" audioLevel), and the mean
// grey difference of two PNG captures 800 ms apart.

#include "loopback_link.h"

#include "rtc/gst/audio_capture.h"
#include "rtc/gst/frame_hub.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/gst_media_engine.h"
#include "rtc/gst/time_source.h"
#include "rtc/media_stream_track.h"
#include "rtc/motion_patchwork.h"
#include "rtc/time_code.h"
#include "support/coro_test.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

// What the camera's detectors act on.
constexpr double kSoundAlertLevel = 0.12;  // a loud sample
constexpr double kSoundQuietLevel = 0.072;  // a sample that ends the alert
constexpr double kMotionThreshold = 14;     // mean grey difference of frames 800 ms apart
constexpr qint64 kMotionLagMs = 800;
// How far past those thresholds the script must reach, so a detector cannot sit on the edge.
constexpr double kLoudAtLeast = 0.3;
constexpr double kMovingAtLeast = 30;
// The plain picture's difference is mostly the time code's flipped bits (0.35 each; the ball is
// 0.7 at most): typically 2.5-4, above 7 in 2 of 10,000 pairs (a carry through many bits),
// above 10 in one of a million.
constexpr double kStillAtMost = 10;
static_assert(kLoudAtLeast > 2 * kSoundAlertLevel && kMovingAtLeast > 2 * kMotionThreshold &&
              kStillAtMost < kMotionThreshold);

// The motion detector's sampling: the picture as RGBA bytes, one grey value at every 4th pixel
// in reading order.
std::vector<int> greySamples(const QImage& picture) {
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    const uchar* bytes = rgba.constBits();
    const qsizetype size = rgba.sizeInBytes();
    std::vector<int> grey;
    for (qsizetype i = 0; size - i >= 4; i += 16) {
        grey.push_back((30 * bytes[i] + 59 * bytes[i + 1] + 11 * bytes[i + 2]) / 100);
    }
    return grey;
}

double meanGreyDifference(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

// The patchwork alone, through the conversion the PNG capture uses, at every phase: a small
// frame drawn every 20 ms over 30 s against the frame `lag` earlier. Lags other than the
// detector's 800 ms guard against a picture that repeats itself at some period (a detector
// whose capture comes late compares frames further apart).
TEST(MotionPatchworkTest, FramesApartDifferFarAboveTheThresholdAtEveryPhase) {
    constexpr int kWidth = 160, kHeight = 90, kStepMs = 20, kSpanMs = 30000;
    const std::vector<qint64> lags{400, 800, 1600, 2300, 3100, 4700, 6900};
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);  // no engine here to do it
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, kWidth, kHeight);
    gst::CapsRef caps(gst_video_info_to_caps(&info));
    const qint64 start = 1'767'225'600'000;  // an epoch time, as the capture paints with

    auto frameAt = [&](qint64 epochMs) {
        gst::BufferRef buffer(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr));
        GstVideoFrame frame;
        EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer.get(), GST_MAP_WRITE));
        auto plane = [&](int i) { return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i)); };
        auto stride = [&](int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i); };
        // Black (the plain picture's background) where the patchwork does not reach.
        for (int row = 0; row < kHeight; ++row) std::fill_n(plane(0) + row * stride(0), kWidth, std::uint8_t{16});
        for (int i : {1, 2}) {
            for (int row = 0; row < (kHeight + 1) / 2; ++row) {
                std::fill_n(plane(i) + row * stride(i), (kWidth + 1) / 2, std::uint8_t{128});
            }
        }
        MotionPatchwork::paintI420(plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), kWidth, kHeight,
                                   TimeCode::bandHeight(kHeight), epochMs);
        gst_video_frame_unmap(&frame);
        gst::SampleRef sample(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
        return greySamples(gst::FrameHub::toImage(sample.get()));
    };

    const qint64 longest = *std::max_element(lags.begin(), lags.end());
    std::vector<std::vector<int>> frames;  // frames[k] drawn at start + k * kStepMs
    for (qint64 t = 0; t <= kSpanMs + longest; t += kStepMs) frames.push_back(frameAt(start + t));
    ASSERT_FALSE(frames.front().empty());

    for (const qint64 lag : lags) {
        double least = 1e9, most = 0;
        for (size_t k = static_cast<size_t>(lag / kStepMs); k < frames.size(); ++k) {
            const double d = meanGreyDifference(frames[k], frames[k - static_cast<size_t>(lag / kStepMs)]);
            least = std::min(least, d);
            most = std::max(most, d);
        }
        EXPECT_GE(least, kMovingAtLeast) << "frames " << lag << " ms apart";
        RecordProperty(("grey_difference_min_" + std::to_string(lag) + "ms").c_str(), std::to_string(least));
        RecordProperty(("grey_difference_max_" + std::to_string(lag) + "ms").c_str(), std::to_string(most));
    }
}

// An engine on a time source the test moves, as the script's outage tests do.
class ScriptedEngineTest : public ::testing::Test {
protected:
    void makeEngine(const QString& script) {
        MediaSettings settings = loopbackSettings();
        settings.syntheticScript = script;
        engine = std::make_unique<gst::GstMediaEngine>(settings, nullptr, clock);
    }
    // Moves the engine's time to `ms` after its creation and lets the script act.
    void at(qint64 ms) {
        clock->set(ms);
        engine->runSyntheticScript();
    }
    std::shared_ptr<gst::ManualTimeSource> clock = std::make_shared<gst::ManualTimeSource>();
    std::unique_ptr<gst::GstMediaEngine> engine;
};

struct Frame {
    std::vector<int> grey;
    qint64 stampedMs = 0;  // the time code painted into it
};

// The first captured frame painted at `epochMs` or later, as PNG through captureFrame, with its
// time code read back. Real frames take real time: polled, with a bound.
std::optional<Frame> frameStampedFrom(MediaStreamTrack& track, qint64 epochMs) {
    if (!waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() >= epochMs; }, 10000)) return std::nullopt;
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 20000) {
        const QImage image = QImage::fromData(runTask(track.captureFrame()), "PNG");
        const auto code = TimeCode::decode(image);
        if (!code) return std::nullopt;  // the time code must stay readable
        if (*code >= epochMs) return Frame{greySamples(image), *code};
    }
    return std::nullopt;
}

struct FramePair {
    double greyDifference = -1;
    qint64 lagMs = 0;
};

// Two captures of `track` at least 800 ms apart by their time codes, both painted from now on.
std::optional<FramePair> capturesApart(MediaStreamTrack& track) {
    const auto first = frameStampedFrom(track, QDateTime::currentMSecsSinceEpoch());
    if (!first) return std::nullopt;
    const auto second = frameStampedFrom(track, first->stampedMs + kMotionLagMs);
    if (!second) return std::nullopt;
    return FramePair{meanGreyDifference(first->grey, second->grey), second->stampedMs - first->stampedMs};
}

TEST_F(ScriptedEngineTest, TheMotionWindowMovesThePictureForTheDetectorAndOnlyThere) {
    makeEngine(QStringLiteral("motion@10-20"));
    auto stream =
        runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, VideoConstraints{}}));
    auto video = stream->videoTracks().first();
    ASSERT_TRUE(waitUntil([&] { return video->frameSize() == QSize(1280, 720); }, 20000));

    const struct {
        const char* phase;
        qint64 atMs;
        bool moving;
    } phases[] = {{"before: the ball", 5000, false}, {"inside", 10000, true}, {"late inside", 19000, true},
                  {"after: the ball again", 20000, false}};
    for (const auto& p : phases) {
        SCOPED_TRACE(p.phase);
        at(p.atMs);
        const auto pair = capturesApart(*video);
        ASSERT_TRUE(pair) << "no pair of frames with a readable time code";
        // The detector's timer may fire late; a pair much further apart would judge another case.
        EXPECT_LT(pair->lagMs, kMotionLagMs + 1000);
        if (p.moving) {
            EXPECT_GE(pair->greyDifference, kMovingAtLeast) << "lag " << pair->lagMs << " ms";
        } else {
            EXPECT_LT(pair->greyDifference, kStillAtMost) << "lag " << pair->lagMs << " ms";
        }
        RecordProperty((std::string("grey_difference_") + p.phase).c_str(), std::to_string(pair->greyDifference));
    }
    stream->dispose();
}

struct Levels {
    std::optional<double> capture;  // the camera's microphone track, what its detector reads
    std::optional<double> local;    // the camera's "media-source" audioLevel
    std::optional<double> inbound;  // the viewer's "inbound-rtp" audioLevel
};

std::optional<double> audioLevelOf(const QList<StatsReport>& reports, const QString& type) {
    for (const auto& r : reports) {
        if (r.type == type && r.values.value(QStringLiteral("kind")) == QLatin1String("audio") &&
            r.values.contains(QStringLiteral("audioLevel"))) {
            return r.values.value(QStringLiteral("audioLevel")).toDouble();
        }
    }
    return std::nullopt;
}

Levels levelsOf(LoopbackLink& link, const MediaStreamTrack& microphone) {
    return {microphone.soundLevel(),
            audioLevelOf(runTask(link.camera().getStats()), QStringLiteral("media-source")),
            audioLevelOf(runTask(link.viewer().getStats()), QStringLiteral("inbound-rtp"))};
}

struct Span {
    double least = 1e9, most = -1;
    void add(double v) {
        least = std::min(least, v);
        most = std::max(most, v);
    }
    std::string text() const { return std::to_string(least) + ".." + std::to_string(most); }
};

struct Spans {
    Span capture, local, inbound;
};

// Waits (bounded) until every level satisfies `holds`, then reads them for a second of real time
// (ten of the meters' 100 ms periods): a window must hold throughout, not at one reading.
template <typename Pred>
std::optional<Spans> levelsOnceSettled(LoopbackLink& link, const MediaStreamTrack& microphone,
                                       Pred holds) {
    Levels l;
    if (!waitUntil(
            [&] {
                l = levelsOf(link, microphone);
                return l.capture && l.local && l.inbound && holds(*l.capture) && holds(*l.local) &&
                       holds(*l.inbound);
            },
            15000)) {
        ADD_FAILURE() << "levels never settled: capture " << l.capture.value_or(-1) << ", local "
                      << l.local.value_or(-1) << ", inbound " << l.inbound.value_or(-1);
        return std::nullopt;
    }
    Spans spans;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < 1000) {
        l = levelsOf(link, microphone);
        if (l.capture) spans.capture.add(*l.capture);
        if (l.local) spans.local.add(*l.local);
        if (l.inbound) spans.inbound.add(*l.inbound);
    }
    return spans;
}

TEST_F(ScriptedEngineTest, TheLoudWindowRaisesTheSentAndTheReceivedLevelAndNothingElse) {
    makeEngine(QStringLiteral("loud@10-20"));
    LoopbackLink link(*engine);
    auto microphone =
        runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, std::nullopt}));
    const MediaStreamTrack& mic = *microphone->audioTracks().first();
    link.camera().addTrack(microphone->audioTracks().first(), {microphone->id()});
    runTask(link.negotiate(link.camera()));
    ASSERT_TRUE(waitUntil([&] { return link.viewerRemote(MediaStreamTrack::Kind::Audio) != nullptr; }, 20000));
    const auto isQuiet = [](double v) { return v > 0.02 && v < kSoundQuietLevel; };  // the tone, not silence
    const auto isLoud = [](double v) { return v >= kLoudAtLeast; };

    at(5000);
    const auto before = levelsOnceSettled(link, mic, isQuiet);
    ASSERT_TRUE(before);
    EXPECT_LT(before->capture.most, kSoundQuietLevel);
    EXPECT_LT(before->local.most, kSoundQuietLevel);
    EXPECT_LT(before->inbound.most, kSoundQuietLevel);

    // The viewer stops playing the sound; the level is measured ahead of playback, so it still
    // follows what arrives.
    link.viewerRemote(MediaStreamTrack::Kind::Audio)->setEnabled(false);
    at(10000);
    const auto loud = levelsOnceSettled(link, mic, isLoud);
    ASSERT_TRUE(loud);
    EXPECT_GE(loud->capture.least, kLoudAtLeast);
    EXPECT_GE(loud->local.least, kLoudAtLeast);
    EXPECT_GE(loud->inbound.least, kLoudAtLeast);
    EXPECT_LE(std::max({loud->capture.most, loud->local.most, loud->inbound.most}), 1.0);

    // A level set meanwhile is what the tone returns to.
    engine->setSyntheticToneLevel(0.03);
    at(15000);
    const auto stillLoud = levelsOnceSettled(link, mic, isLoud);
    ASSERT_TRUE(stillLoud);
    EXPECT_GE(
        std::min({stillLoud->capture.least, stillLoud->local.least, stillLoud->inbound.least}),
        kLoudAtLeast);

    // A microphone opened inside the window starts loud and leaves the window with the others.
    auto late = runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, std::nullopt}));
    const auto lateCapture = std::dynamic_pointer_cast<gst::GstMediaTrack>(late->audioTracks().first())->audioCapture();
    EXPECT_TRUE(waitUntil([&] { return lateCapture->level() >= kLoudAtLeast; })) << lateCapture->level();

    at(20000);
    EXPECT_TRUE(waitUntil([&] { return lateCapture->level() > 0.015 && lateCapture->level() < 0.045; }))
        << lateCapture->level();
    late->dispose();
    const auto after =
        levelsOnceSettled(link, mic, [](double v) { return v > 0.015 && v < 0.045; });
    ASSERT_TRUE(after);
    EXPECT_LT(std::max({after->capture.most, after->local.most, after->inbound.most}),
              kSoundAlertLevel / 2);

    RecordProperty("level_quiet_capture", before->capture.text());
    RecordProperty("level_quiet_local", before->local.text());
    RecordProperty("level_quiet_inbound", before->inbound.text());
    RecordProperty("level_loud_capture", loud->capture.text());
    RecordProperty("level_loud_local", loud->local.text());
    RecordProperty("level_loud_inbound", loud->inbound.text());
    RecordProperty("level_003_capture", after->capture.text());
    RecordProperty("level_003_local", after->local.text());
    RecordProperty("level_003_inbound", after->inbound.text());
    runTask(link.closeBoth());
    microphone->dispose();
}

}  // namespace
}  // namespace orvanta::rtc::test
