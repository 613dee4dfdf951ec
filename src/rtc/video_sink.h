#pragma once

#include <QImage>

namespace orvanta::rtc {

// Receives the decoded (remote) or captured (local) frames of a video track.
//
// `onFrame` runs on a media thread, never on the UI thread: an implementation copies or
// queues what it needs and returns quickly; it must not call back into the track. The image
// is RGB32 (0xffRRGGBB) at the track's frame size and stays valid after the call (implicitly shared).
class VideoSink {
public:
    virtual ~VideoSink() = default;
    virtual void onFrame(const QImage& frame) = 0;
};

}  // namespace orvanta::rtc
