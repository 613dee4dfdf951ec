#pragma once

#include <QtGlobal>

namespace orvanta::rtc::gst {

// What has arrived from the network on one transport since it started.
struct PacketCounts {
    quint64 any = 0;    // every packet (DTLS, RTP, RTCP)
    quint64 media = 0;  // RTP and the DTLS handshake before it (packet_kind.h)
};

// Tells a vanished peer from a quiet one, which webrtcbin does not: a connected transport that
// receives nothing that counts for `disconnectMs` is judged disconnected, for `failMs` failed
// (and stays failed until a new transport, as a browser's ICE does). What counts depends on the
// peer: one that sends media is alive while that media arrives (its RTCP continues when its
// capture has died); one that sends none has only its RTCP and handshake to show.
//
// Fed with ticks: each look at the counters comes with the time, so the judgement is a function
// of what the tests give it. Main thread.
class LivenessWatch {
public:
    enum class Verdict { Alive, Disconnected, Failed };

    LivenessWatch(int disconnectMs, int failMs) : _disconnectMs(disconnectMs), _failMs(failMs) {}

    // A new transport: nothing is judged until it connects, and an old failure is forgotten.
    void reset();
    // The transport connected: silence is measured from now.
    void arm(qint64 nowMs, PacketCounts counts);
    bool armed() const { return _armed; }
    void setExpectsMedia(bool expects) { _expectsMedia = expects; }

    // One look at the counters; returns the verdict.
    Verdict tick(qint64 nowMs, PacketCounts counts);
    Verdict verdict() const { return _verdict; }
    // How long nothing that counts has arrived (0 while not armed).
    qint64 silentFor(qint64 nowMs) const { return _armed ? nowMs - _lastActivityMs : 0; }

private:
    const int _disconnectMs;
    const int _failMs;
    bool _armed = false;
    bool _expectsMedia = false;
    PacketCounts _last;
    qint64 _lastActivityMs = 0;
    Verdict _verdict = Verdict::Alive;
};

}  // namespace orvanta::rtc::gst
