#include "services/security/motion_detector.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"

#include <rtc/pixel_layout.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdlib>

namespace orvanta {

MotionDetector::MotionDetector(Clock& clock, QObject* parent) : QObject(parent), _clock(clock) {}

MotionDetector::~MotionDetector() { dispose(); }

std::vector<std::uint8_t> MotionDetector::sampleGray(const QImage& image) {
    std::vector<std::uint8_t> samples;
    if (image.isNull()) return samples;
    // Frames come as 4-byte pixels (RGB32 or RGBX): read as they are, else converted once.
    const auto order = rtc::rgbByteOrder(image.format());
    const QImage pixels = order ? image : image.convertToFormat(QImage::Format_RGBA8888);
    const rtc::RgbByteOrder at = order.value_or(rtc::RgbByteOrder{0, 1, 2});
    // Rows of 4-byte pixels have no padding, so the bytes are the pixels in reading order.
    const auto* bytes = pixels.constBits();
    const auto size = static_cast<std::size_t>(pixels.sizeInBytes());
    samples.reserve(size / 16 + 1);
    for (std::size_t i = 0; i + 4 <= size; i += 16) {
        samples.push_back(static_cast<std::uint8_t>(
            (30 * bytes[i + at.red] + 59 * bytes[i + at.green] + 11 * bytes[i + at.blue]) / 100));
    }
    return samples;
}

std::vector<std::uint8_t> MotionDetector::sampleGray(const QByteArray& encoded) {
    return sampleGray(QImage::fromData(encoded));
}

double MotionDetector::meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.empty() || a.size() != b.size()) return 0.0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
    return static_cast<double>(sum) / static_cast<double>(a.size());
}

QCoro::Task<std::vector<std::uint8_t>> MotionDetector::_sampleOffThread(QImage imageArg, QByteArray pngArg) {
    const QImage image = std::move(imageArg);
    const QByteArray png = std::move(pngArg);
    using Samples = std::vector<std::uint8_t>;
    Pending<Samples> done(_lifetime.token());
    // A 720p PNG takes tens of milliseconds to decode, and sampling a raw frame a few: never on
    // the event loop. The worker hands its copy of the result slot back with the samples, so the
    // slot is only ever touched on the event loop's thread.
    QThreadPool::globalInstance()->start([image, png, done]() mutable {
        auto samples = std::make_shared<Samples>(image.isNull() ? sampleGray(png) : sampleGray(image));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [slot = std::move(done), samples] { slot.resolve(std::move(*samples)); }, Qt::QueuedConnection);
    });
    Samples samples = co_await done;
    co_return samples;
}

QCoro::Task<> MotionDetector::processPng(QByteArray png) {
    if (png.size() < kMinBytes) return _process(QImage(), QByteArray());
    return _process(QImage(), std::move(png));
}

QCoro::Task<> MotionDetector::processImage(QImage image) { return _process(std::move(image), QByteArray()); }

QCoro::Task<> MotionDetector::_process(QImage imageArg, QByteArray pngArg) {
    const QImage image = std::move(imageArg);
    const QByteArray png = std::move(pngArg);
    if (image.isNull() && png.isEmpty()) co_return;
    if (_busy || _lifetime.ended()) co_return;
    _busy = true;
    try {
        auto sampling = _sampleOffThread(image, png);
        auto samples = co_await std::move(sampling);
        _busy = false;
        _analyse(std::move(samples));
    } catch (const OwnerGone&) {
        // Disposed while the frame was decoded: nothing is left to update.
    } catch (const std::exception& e) {
        _busy = false;
        qCDebug(lcSecurity).noquote() << QStringLiteral("MotionDetector: ") + errorText(e);
    }
}

void MotionDetector::_analyse(std::vector<std::uint8_t> samples) {
    if (samples.empty()) return;
    const qint64 now = _clock.elapsedMs();
    if (!_startedAt) _startedAt = now;
    if (now - *_startedAt < kWarmupMs) {
        _previous = std::move(samples);
        return;
    }
    auto old = std::exchange(_previous, std::move(samples));
    if (!old || old->size() != _previous->size()) return;
    if (meanDifference(*old, *_previous) < kThreshold) return;
    if (_active) return;
    if (_lastTriggerAt && now - *_lastTriggerAt < kCooldownMs) return;
    _active = true;
    _lastTriggerAt = now;
    Q_EMIT alert(true);
    _holdTimer = _clock.singleShot(kHoldMs, [this] {
        _holdTimer.reset();
        if (!_active) return;
        _active = false;
        Q_EMIT alert(false);
    });
}

void MotionDetector::reset() {
    _previous.reset();
    _startedAt = _clock.elapsedMs();
    _lastTriggerAt.reset();
    _active = false;
    _holdTimer.reset();
}

void MotionDetector::dispose() {
    _holdTimer.reset();
    _lifetime.end();
    blockSignals(true);
}

}  // namespace orvanta
