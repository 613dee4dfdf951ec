// The camera's two detectors on the manual clock: loudness (VadService) and motion
// (MotionDetector).
#include "core/clock.h"
#include "services/audio/vad_service.h"
#include "services/security/motion_detector.h"
#include "support/coro_test.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using test::runTask;

// Events a detector emitted, in order ("+" start, "-" end).
template <typename Detector>
struct Events {
    // The lambda captures this object's address and is connected without a context object, so
    // nothing disconnects it when the object goes. The detector must not emit after that, and a
    // copy of an Events would record nothing, because the signal keeps writing to the original.
    explicit Events(Detector& d) {
        QObject::connect(&d, &Detector::alert, [this](bool active) { seen += active ? "+" : "-"; });
    }
    std::string seen;
};

// --- Loudness ---

struct VadCase {
    const char* name;
    std::vector<double> samples;  // one every 250 ms
    // Expected `seen` text once the last sample is in; empty means the alert never started.
    std::string events;
};

TEST(VadServiceTest, StartsAfterASustainedRunAndEndsClearlyBelow) {
    const VadCase cases[] = {
        {"four loud samples are only 750 ms", {0.2, 0.2, 0.2, 0.2}, ""},
        {"the fifth loud sample (1000 ms) starts", {0.2, 0.2, 0.2, 0.2, 0.2}, "+"},
        {"exactly the start level counts as loud", {0.12, 0.12, 0.12, 0.12, 0.12}, "+"},
        {"a dip below the start level restarts the run", {0.2, 0.2, 0.2, 0.11, 0.2, 0.2, 0.2, 0.2}, ""},
        {"between the levels keeps the alert; below release ends it once",
         {0.2, 0.2, 0.2, 0.2, 0.2, 0.1, 0.1, 0.05, 0.01}, "+-"},
        {"exactly the release level does not end it", {0.2, 0.2, 0.2, 0.2, 0.2, 0.072}, "+"},
        {"no second start while alerting", {0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}, "+"},
        {"a new alert needs a new sustained run", {0.2, 0.2, 0.2, 0.2, 0.2, 0.0, 0.2, 0.2, 0.2, 0.2, 0.2}, "+-+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clock and service for each case, so no half-finished run or active alert leaks
        // into the next one.
        ManualClock clock;
        VadService vad(clock, [] { return AlertSensitivity::medium; });
        Events<VadService> events(vad);
        for (double level : c.samples) {
            // The level goes in before the clock moves, so sample n is judged at (n - 1) * 250 ms:
            // the fourth at 750 ms, the fifth at 1000 ms.
            vad.pushLevel(level);
            clock.advance(250);
        }
        EXPECT_EQ(events.seen, c.events);
    }
}

TEST(VadServiceTest, SensitivityScalesBothLevels) {
    ManualClock clock;
    AlertSensitivity sensitivity = AlertSensitivity::low;
    // The callback reads the variable again when the service needs it, so the assignment further
    // down changes the levels of this same service.
    VadService vad(clock, [&] { return sensitivity; });
    Events<VadService> events(vad);
    auto run = [&](double level, int samples) {
        for (int i = 0; i < samples; ++i) {
            vad.pushLevel(level);
            clock.advance(250);
        }
    };
    EXPECT_DOUBLE_EQ(vad.threshold(), 0.18);
    // Six samples span 1250 ms, longer than a start needs, so only the level can be what keeps the
    // alert from starting.
    run(0.15, 6);  // loud for medium, not for low
    EXPECT_EQ(events.seen, "");
    sensitivity = AlertSensitivity::high;
    EXPECT_DOUBLE_EQ(vad.threshold(), 0.08);
    EXPECT_DOUBLE_EQ(vad.releaseLevel(), 0.048);
    // The earlier samples were not loud under low sensitivity and count for nothing here: 0.09
    // needs its own full 1000 ms above 0.08.
    run(0.09, 5);
    EXPECT_EQ(events.seen, "+");
    run(0.05, 1);  // above high's release level: still alerting
    EXPECT_EQ(events.seen, "+");
    run(0.04, 1);
    EXPECT_EQ(events.seen, "+-");
}

TEST(VadServiceTest, AWallClockStepNeitherFiresNorSwallowsAnAlert) {
    ManualClock clock;
    VadService vad(clock, [] { return AlertSensitivity::medium; });
    Events<VadService> events(vad);
    vad.pushLevel(0.3);
    clock.setNowMs(clock.nowMs() + 3'600'000);  // NTP moves the wall clock an hour ahead
    clock.advance(250);
    vad.pushLevel(0.3);
    EXPECT_EQ(events.seen, "") << "250 ms of loudness is not a sustained run";
    // The wall clock ends up an hour before its starting point. A run timed by it would now have a
    // negative length and not start the alert; by elapsed time the next samples fall at 500, 750
    // and 1000 ms, and the last one starts it.
    clock.setNowMs(clock.nowMs() - 7'200'000);  // and back, past where the run began
    for (int i = 0; i < 3; ++i) {
        clock.advance(250);
        vad.pushLevel(0.3);
    }
    EXPECT_EQ(events.seen, "+");
}

// --- Motion ---

QByteArray png(const QImage& image) {
    // The image is encoded in memory. PNG is lossless, so the detector decodes exactly the colours
    // that the test painted.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One colour everywhere makes the mean difference of two such pictures the difference of their
// greys. The weights 30, 59 and 11 add up to 100, so QColor(100, 100, 100) samples as exactly 100.
QByteArray solid(QColor color, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return png(image);
}

// Feeds one frame and waits until the detector has analysed it.
void feed(MotionDetector& detector, const QByteArray& frame) { runTask(detector.processPng(frame)); }

TEST(MotionDetectorTest, GreySamplesAreEveryFourthPixelWeighted) {
    QImage image(5, 1, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, QColor(100, 200, 50));
    image.setPixelColor(4, 0, QColor(255, 255, 255));
    // The skipped pixels are black, so sampling one of them by mistake would add a 0 to the
    // result.
    for (int x = 1; x < 4; ++x) image.setPixelColor(x, 0, QColor(0, 0, 0));
    // Pixels 0 and 4: (30*100 + 59*200 + 11*50) / 100 = 153 (integer division), then white.
    EXPECT_EQ(MotionDetector::sampleGray(image), (std::vector<std::uint8_t>{153, 255}));
    EXPECT_TRUE(MotionDetector::sampleGray(QByteArray("not an image at all, really not")).empty());
}

TEST(MotionDetectorTest, MeanDifferenceOfFourteenIsMotionAndBelowIsNot) {
    ManualClock clock;
    MotionDetector detector(clock);
    Events<MotionDetector> events(detector);
    detector.reset();
    feed(detector, solid(QColor(100, 100, 100)));
    clock.advance(MotionDetector::kWarmupMs);
    // Grey 100 → 113 is a difference of 13; → 127 of 14.
    feed(detector, solid(QColor(100, 100, 100)));
    feed(detector, solid(QColor(113, 113, 113)));
    EXPECT_EQ(events.seen, "");
    // The reference moves on with each frame: 127 is compared with 113, giving 14, and not with
    // the first 100, which would give 27.
    feed(detector, solid(QColor(127, 127, 127)));
    QCoreApplication::processEvents();
    EXPECT_EQ(events.seen, "+");
}

TEST(MotionDetectorTest, WarmUpHoldAndCoolDown) {
    ManualClock clock;
    MotionDetector detector(clock);
    Events<MotionDetector> events(detector);
    detector.reset();
    const QByteArray dark = solid(Qt::black);
    const QByteArray light = solid(Qt::white);
    // Continuous motion, one frame every 800 ms, for 60 s.
    std::vector<std::pair<qint64, char>> timeline;
    QObject::connect(&detector, &MotionDetector::alert,
                     [&](bool active) { timeline.emplace_back(clock.elapsedMs(), active ? '+' : '-'); });
    const qint64 start = clock.elapsedMs();
    for (int i = 0; i < 75; ++i) {
        // Black and white alternate, so each frame differs from the one before by the full 255.
        // Motion never stops, and the timeline is shaped only by the warm-up, the hold and the
        // cool-down.
        feed(detector, i % 2 ? light : dark);
        clock.advance(800);
    }
    ASSERT_GE(timeline.size(), 4u);
    // Nothing during the warm-up; the first frame after it compares with the last frame in it.
    EXPECT_GE(timeline[0].first - start, MotionDetector::kWarmupMs);
    // A start needs a frame to trigger it and frames come every 800 ms, so it may lag its earliest
    // moment by less than one frame.
    EXPECT_LT(timeline[0].first - start, MotionDetector::kWarmupMs + 800);
    // Entries are read as start and end pairs; the bound leaves out a last start whose end had not
    // come when the frames stopped.
    for (std::size_t i = 0; i + 1 < timeline.size(); i += 2) {
        EXPECT_EQ(timeline[i].second, '+');
        EXPECT_EQ(timeline[i + 1].second, '-');
        EXPECT_EQ(timeline[i + 1].first - timeline[i].first, MotionDetector::kHoldMs) << "alerts last 8 s";
        if (i >= 2) {
            const qint64 gap = timeline[i].first - timeline[i - 2].first;
            EXPECT_GE(gap, MotionDetector::kCooldownMs) << "starts are 20 s apart at least";
            EXPECT_LT(gap, MotionDetector::kCooldownMs + 800);
        }
    }
}

TEST(MotionDetectorTest, NoAlertFromASizeChangeShortDataOrAfterReset) {
    ManualClock clock;
    MotionDetector detector(clock);
    Events<MotionDetector> events(detector);
    detector.reset();
    clock.advance(MotionDetector::kWarmupMs);
    feed(detector, solid(Qt::black, {64, 48}));
    feed(detector, solid(Qt::white, {32, 24}));  // another size: skipped, becomes the reference
    feed(detector, QByteArray(20, 'x'));         // too short: ignored, reference unchanged
    feed(detector, solid(Qt::white, {32, 24}));
    EXPECT_EQ(events.seen, "");
    // Black against the white 32x24 reference differs by 255. Had the reference stayed at 64x48,
    // this frame would be skipped for its size and no alert would start.
    feed(detector, solid(Qt::black, {32, 24}));
    QCoreApplication::processEvents();
    EXPECT_EQ(events.seen, "+");
    // A reset during the alert clears it without an end, and the warm-up starts again.
    detector.reset();
    // The dropped alert's hold time runs out here; an end left pending by the reset would turn the
    // record into "+-".
    clock.advance(MotionDetector::kHoldMs);
    feed(detector, solid(Qt::white, {32, 24}));
    EXPECT_EQ(events.seen, "+");
    EXPECT_FALSE(detector.active());
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

TEST(MotionDetectorTest, ARawFrameGivesTheSamplesOfItsPngAndRaisesTheSameAlert) {
    QImage frame(64, 36, QImage::Format_RGBX8888);
    // The factors keep each channel within 0 to 255 (63 * 4 = 252, 35 * 7 = 245). Red, green and
    // blue differ across the picture, so reading the channels in the wrong order would change the
    // samples.
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) frame.setPixelColor(x, y, QColor(x * 4, y * 7, (x * y) % 256));
    EXPECT_EQ(MotionDetector::sampleGray(frame), MotionDetector::sampleGray(png(frame)));
    // The engine's frames are RGB32 (blue first in memory here): read as they are, same samples.
    EXPECT_EQ(MotionDetector::sampleGray(frame.convertToFormat(QImage::Format_RGB32)), MotionDetector::sampleGray(frame));

    ManualClock clock;
    MotionDetector detector(clock);
    Events<MotionDetector> events(detector);
    detector.reset();
    clock.advance(MotionDetector::kWarmupMs);
    runTask(detector.processImage(frame));
    // Each channel v becomes 255 - v, for example the black corner pixel turns white, which lifts
    // the mean difference well over 14.
    frame.invertPixels();
    runTask(detector.processImage(frame));
    EXPECT_EQ(events.seen, "+");
}

}  // namespace
}  // namespace orvanta
