#pragma once

#include "rtc/gst/gst_ptr.h"
#include "rtc/gst/level_meter.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

namespace orvanta::rtc {
class AudioSink;
}

namespace orvanta::rtc::gst {

// Where the decoded sound of one remote audio track meets its consumers: PCM sinks (the host's
// recorder tap) and the playback branch, whose volume element follows the track's enabled flag.
// The receive branch of whichever transport currently carries the track feeds it, so sinks
// survive a transport rebuild.
class PcmHub {
public:
    explicit PcmHub(QString trackId) : _trackId(std::move(trackId)) {}
    PcmHub(const PcmHub&) = delete;
    PcmHub& operator=(const PcmHub&) = delete;

    void setTrackId(const QString& trackId);

    // Streaming thread: one buffer of interleaved S16LE or F32LE samples.
    void push(GstSample* sample);
    quint64 buffersSeen() const { return _buffersSeen.load(); }

    void addSink(AudioSink* sink);
    void removeSink(AudioSink* sink);

    // The sound level as received, measured ahead of playback (so a muted playback still
    // reads): the current receive branch's meter writes it. 0..1, as a capture's level.
    const LevelReading& level() const { return _level; }
    double audioLevel() const { return _level->load(); }
    // The RTP source the current receive branch decodes (-1 before one is known).
    void setSsrc(quint32 ssrc) { _ssrc.store(ssrc); }
    qint64 ssrc() const { return _ssrc.load(); }

    // The playback volume of the current receive branch (borrowed; cleared when it goes).
    void setPlaybackVolume(GstElement* volume);
    void clearPlaybackVolume(GstElement* volume);
    void setPlaybackEnabled(bool enabled);

private:
    QString _trackId;  // guarded by _sinkMutex
    std::atomic<quint64> _buffersSeen{0};
    LevelReading _level = std::make_shared<std::atomic<double>>(0.0);
    std::atomic<qint64> _ssrc{-1};
    std::mutex _sinkMutex;  // held while delivering
    std::vector<AudioSink*> _sinks;

    std::mutex _volumeMutex;
    GstRef<GstElement> _volume;
    bool _playbackEnabled = true;
};

}  // namespace orvanta::rtc::gst
