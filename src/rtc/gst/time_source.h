#pragma once

#include <QtGlobal>

#include <memory>

namespace orvanta::rtc::gst {

// Where the layer's timed logic reads the time: the synthetic script, the media liveness watch.
// The engine owns one and hands it to its connections; tests give them one they move by hand.
// Main thread.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Milliseconds on a monotonic scale (only differences mean anything).
    virtual qint64 nowMs() const = 0;
};

// The steady clock of the process.
std::shared_ptr<TimeSource> steadyTimeSource();

// A time that moves only when told to (tests).
class ManualTimeSource final : public TimeSource {
public:
    qint64 nowMs() const override { return _now; }
    void advance(qint64 ms) { _now += ms; }
    void set(qint64 ms) { _now = ms; }

private:
    qint64 _now = 0;
};

}  // namespace orvanta::rtc::gst
