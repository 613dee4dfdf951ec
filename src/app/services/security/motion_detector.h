#pragma once

#include "core/lifetime.h"

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

class Clock;
class TimerHandle;

// Motion in the camera's own picture: each analysed frame is reduced to grey samples (every
// fourth pixel) and compared with the frame before; a mean difference of 14 grey levels or more
// starts an alert that lasts 8 s. Silent for 12 s after reset(); a new alert starts at the
// earliest 20 s after the previous one started. Elapsed time is the clock's monotonic time.
class MotionDetector final : public QObject {
    Q_OBJECT
public:
    static constexpr double kThreshold = 14.0;
    static constexpr qint64 kWarmupMs = 12'000;
    static constexpr qint64 kCooldownMs = 20'000;
    static constexpr qint64 kHoldMs = 8'000;
    // Shorter data cannot be an image.
    static constexpr int kMinBytes = 32;

    explicit MotionDetector(Clock& clock, QObject* parent = nullptr);
    ~MotionDetector() override;

    // Analyses one encoded frame (PNG). Decoding and sampling run on a worker thread; a frame
    // that arrives while another is analysed is dropped. Never fails towards the caller.
    QCoro::Task<> processPng(QByteArray png);
    // The same for a picture already decoded (the camera's raw frame): no PNG round trip, the
    // same samples. Sampling runs on a worker thread too.
    QCoro::Task<> processImage(QImage image);
    // Back to warming up: no reference, no alert (nothing emitted), no cool-down.
    void reset();
    void dispose();

    bool active() const { return _active; }
    bool busy() const { return _busy; }

    // Grey samples of RGBA bytes: one at every 16th byte while 4 bytes remain from it,
    // (30 R + 59 G + 11 B) / 100.
    static std::vector<std::uint8_t> sampleGray(const QImage& image);
    // Decodes at full size and samples; empty when the data yields no pixels.
    static std::vector<std::uint8_t> sampleGray(const QByteArray& encoded);
    // Mean absolute difference of two sample lists of the same length.
    static double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

Q_SIGNALS:
    // true when an alert starts, false when it ends (listeners connect queued).
    void alert(bool active);

private:
    // Samples `image`, or decodes `png` when there is no image.
    QCoro::Task<std::vector<std::uint8_t>> _sampleOffThread(QImage image, QByteArray png);
    QCoro::Task<> _process(QImage image, QByteArray png);
    void _analyse(std::vector<std::uint8_t> samples);

    Clock& _clock;
    std::optional<std::vector<std::uint8_t>> _previous;
    std::optional<qint64> _startedAt;
    std::optional<qint64> _lastTriggerAt;
    bool _active = false;
    bool _busy = false;
    std::unique_ptr<TimerHandle> _holdTimer;
    Lifetime _lifetime;
};

}  // namespace orvanta
