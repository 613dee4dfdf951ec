#pragma once

#include "rtc/gst/gst_ptr.h"

#include <QImage>
#include <QSize>

#include <gst/video/video.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace orvanta::rtc {
class VideoSink;
}

namespace orvanta::rtc::gst {

// Where the raw frames of one video track meet their consumers: it keeps the newest frame for
// PNG capture, and converts frames to QImage for sinks, once per frame however many sinks
// there are and only while there is one. `push` runs on a streaming thread; the rest is
// thread-safe.
class FrameHub {
public:
    FrameHub() = default;
    ~FrameHub();
    FrameHub(const FrameHub&) = delete;
    FrameHub& operator=(const FrameHub&) = delete;

    void push(GstSample* sample);

    SampleRef lastSample() const;
    QSize frameSize() const;
    quint64 framesSeen() const { return _framesSeen.load(); }

    void addSink(VideoSink* sink);
    // Waits for a delivery in progress; afterwards the sink is never called again.
    void removeSink(VideoSink* sink);

    // Converts a raw video sample to an RGB32 image of the same size (null on failure).
    static QImage toImage(GstSample* sample);

private:
    QImage convert(GstSample* sample);

    mutable std::mutex _lastMutex;
    SampleRef _last;
    QSize _size;
    std::atomic<quint64> _framesSeen{0};

    std::mutex _sinkMutex;  // held while delivering
    std::vector<VideoSink*> _sinks;
    GstVideoConverter* _converter = nullptr;  // owned; used under _sinkMutex
    GstVideoInfo _converterIn{};
};

}  // namespace orvanta::rtc::gst
