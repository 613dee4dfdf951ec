#pragma once

#include "rtc/gst/gst_ptr.h"

#include <functional>
#include <memory>
#include <vector>

namespace orvanta::rtc::gst {

class Reaper;

// Raw media of a capture as it leaves the capture's tee, for a consumer in another pipeline
// (the recorder). The handler runs on the tap's own streaming thread with each sample and the
// base time of the capture pipeline, so the consumer can place it on the shared clock.
using TapHandler = std::function<void(GstSample* sample, GstClockTime captureBaseTime)>;

// A branch "queue ! appsink" hanging off a running capture tee. Its leaky queue keeps a slow
// consumer from ever holding up the live path. Added live; the destructor takes it out again on
// the reaper (the tee pad is blocked until idle first), after which the handler is not called.
class CaptureTap {
public:
    // `queuedBuffers` bounds what waits between the tee and the handler.
    CaptureTap(GstElement* pipeline, GstElement* tee, unsigned queuedBuffers, TapHandler handler,
               std::shared_ptr<Reaper> reaper);
    ~CaptureTap();
    CaptureTap(const CaptureTap&) = delete;
    CaptureTap& operator=(const CaptureTap&) = delete;

private:
    std::shared_ptr<Reaper> _reaper;
    ElementRef _pipeline;
    ElementRef _tee;
    PadRef _teePad;
    std::vector<ElementRef> _elements;
};

}  // namespace orvanta::rtc::gst
