/*
 * Turns level samples into start and end alerts with hysteresis: pushLevel() compares each sample
 * with two levels scaled by the current sensitivity and remembers when the loud run began.
 */
#include "services/audio/vad_service.h"

#include "core/clock.h"
#include "core/logging.h"

namespace orvanta {

double VadService::scaleFor(AlertSensitivity sensitivity) {
    switch (sensitivity) {
        case AlertSensitivity::low: return 1.5;
        case AlertSensitivity::high: return 2.0 / 3.0;
        case AlertSensitivity::medium: break;
    }
    return 1.0;
}

VadService::VadService(Clock& clock, std::function<AlertSensitivity()> sensitivity, QObject* parent)
    : QObject(parent), _clock(clock), _sensitivity(std::move(sensitivity)) {}

double VadService::scale() const { return scaleFor(_sensitivity ? _sensitivity() : AlertSensitivity::medium); }

void VadService::pushLevel(double level) {
    const qint64 now = _clock.elapsedMs();
    // A sample between the two levels, such as 0.1 at medium, restarts the sustain count but
    // leaves a running alert on.
    if (level < threshold()) {
        _loudSince.reset();
        if (_active && level < releaseLevel()) {
            _active = false;
            Q_EMIT alert(false);
        }
        return;
    }
    if (!_loudSince) _loudSince = now;
    // At medium, 0.2 every 250 ms alerts on the fifth sample, 1000 ms in.
    if (now - *_loudSince < kSustainMs || _active) return;
    _active = true;
    Q_EMIT alert(true);
    qCDebug(lcSecurity).noquote() << QStringLiteral("VAD cry alert rms=%1").arg(level);
}

}  // namespace orvanta
