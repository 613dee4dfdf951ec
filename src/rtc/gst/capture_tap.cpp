/*
 * Builds a queue and an appsink, hangs them on a capture's tee and hands them over for removal in
 * the destructor. Samples pass from the tee through the queue to the handler. The elements and the
 * tee pad stay members because the removal needs them.
 */
#include "rtc/gst/capture_tap.h"

#include "rtc/gst/pipeline_util.h"
#include "rtc/gst/reaper.h"

namespace orvanta::rtc::gst {

CaptureTap::CaptureTap(GstElement* pipeline, GstElement* tee, unsigned queuedBuffers, TapHandler handler,
                       std::shared_ptr<Reaper> reaper)
    : _reaper(std::move(reaper)), _pipeline(ref(pipeline)), _tee(ref(tee)) {
    ElementRef queue = makeElement("queue");
    // Zero turns off the byte and time limits, so only the buffer count bounds the queue: with 4,
    // a fifth waiting buffer pushes out the oldest.
    g_object_set(queue.get(), "max-size-buffers", queuedBuffers, "max-size-bytes", 0u, "max-size-time",
                 static_cast<guint64>(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue.get()), "leaky", "downstream");
    ElementRef sink = makeElement("appsink");
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstElement* sinkElement = sink.get();
    setSampleHandler(sinkElement, [sinkElement, handler = std::move(handler)](GstSample* sample) {
        handler(sample, gst_element_get_base_time(sinkElement));
    });
    _elements.push_back(std::move(queue));
    _elements.push_back(std::move(sink));
    _teePad = attachTeeBranch(pipeline, tee, {_elements[0].get(), _elements[1].get()});
}

CaptureTap::~CaptureTap() {
    // Taking the elements out of the running pipeline blocks until the tee pad is idle.
    reapTeeBranch(*_reaper, std::move(_pipeline), std::move(_tee), std::move(_teePad), std::move(_elements));
}

}  // namespace orvanta::rtc::gst
