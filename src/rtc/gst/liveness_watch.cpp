/*
 * Judges a transport's silence by comparing packet counters between ticks, once arm() has set the
 * starting point.
 */
#include "rtc/gst/liveness_watch.h"

namespace orvanta::rtc::gst {

void LivenessWatch::reset() {
    _armed = false;
    _last = {};
    _lastActivityMs = 0;
    _verdict = Verdict::Alive;
}

void LivenessWatch::arm(qint64 nowMs, PacketCounts counts) {
    _armed = true;
    _last = counts;
    _lastActivityMs = nowMs;
}

LivenessWatch::Verdict LivenessWatch::tick(qint64 nowMs, PacketCounts counts) {
    if (!_armed) return _verdict;
    const bool activity = _expectsMedia ? counts.media != _last.media : counts.any != _last.any;
    _last = counts;
    if (activity) {
        _lastActivityMs = nowMs;
        // Only Disconnected recovers; Failed holds until reset().
        if (_verdict == Verdict::Disconnected) _verdict = Verdict::Alive;
        return _verdict;
    }
    const qint64 silent = nowMs - _lastActivityMs;
    // With limits of 5000 and 15000 ms and the last activity at 1000, a tick at 6000 gives
    // Disconnected and one at 16000 gives Failed. A late tick can go straight from Alive to
    // Failed.
    if (silent >= _failMs) {
        _verdict = Verdict::Failed;
    } else if (silent >= _disconnectMs && _verdict == Verdict::Alive) {
        _verdict = Verdict::Disconnected;
    }
    return _verdict;
}

}  // namespace orvanta::rtc::gst
