#pragma once

#include "models/alert_sensitivity.h"

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace orvanta {

class Clock;

// The loudness detector of a camera: fed the microphone level (0..1) four times a second, it
// starts an alert when the level stays at or above the start level for 0.9 s, and ends it at the
// first sample clearly below (0.6 of the start level). Times are measured on the clock's
// monotonic time, so a wall-clock step neither fires nor swallows an alert.
class VadService final : public QObject {
    Q_OBJECT
public:
    // Start levels of the three sensitivities; medium is the tuned default, the others scale it
    // (and the release level with it).
    static constexpr double kMediumThreshold = 0.12;
    static constexpr double kMediumRelease = 0.072;  // 0.6 of the start level
    static constexpr qint64 kSustainMs = 900;

    // Factor on both levels: low needs half as loud again, high two thirds of medium.
    static double scaleFor(AlertSensitivity sensitivity);

    // `sensitivity` is read on every sample, so a changed setting applies at once.
    VadService(Clock& clock, std::function<AlertSensitivity()> sensitivity, QObject* parent = nullptr);

    void pushLevel(double level);

    double threshold() const { return kMediumThreshold * scale(); }
    double releaseLevel() const { return kMediumRelease * scale(); }
    bool active() const { return _active; }

Q_SIGNALS:
    // true when an alert starts, false when it ends. Listeners connect queued: the event reaches
    // them after the step that produced it.
    void alert(bool active);

private:
    double scale() const;

    Clock& _clock;
    std::function<AlertSensitivity()> _sensitivity;
    std::optional<qint64> _loudSince;
    bool _active = false;
};

}  // namespace orvanta
