#pragma once

#include "rtc/gst/encoded_stream.h"
#include "rtc/gst/gst_ptr.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace orvanta::rtc::gst {

// Carries one encoder's output into one transport's appsrc: time stamps move from the capture
// pipeline's clock time to the transport's, video starts at a key frame, and the receiver's
// key-frame requests (PLI/FIR, arriving as upstream events) go back to the encoder.
class SendFeed : public EncodedSubscriber {
public:
    SendFeed(GstElement* appsrc, bool video);
    ~SendFeed() override;
    SendFeed(const SendFeed&) = delete;
    SendFeed& operator=(const SendFeed&) = delete;

    // Switches to another encoder (or none). Main thread.
    void setSource(std::shared_ptr<EncodedStream> stream);
    void onEncoded(GstSample* sample, GstClockTime captureBaseTime) override;

private:
    static GstPadProbeReturn onUpstreamEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void requestKeyFrame();

    ElementRef _appsrc;
    const bool _video;
    gulong _probe = 0;
    std::mutex _sourceMutex;
    std::shared_ptr<EncodedStream> _source;
    std::atomic<bool> _waitingForKeyFrame{true};
    std::atomic<bool> _rebase{true};  // the next frame pushed is a source's first
    // Streaming thread only (one source delivers at a time: setSource unsubscribes the old one,
    // waiting for its delivery in progress, before subscribing the new one).
    CapsRef _caps;
    GstClockTime _shift = 0;  // added to the source's clock time
    GstClockTime _lastPts = 0;
    bool _pushed = false;
};

}  // namespace orvanta::rtc::gst
