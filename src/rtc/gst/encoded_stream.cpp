/*
 * Fans one encoder's samples out to its subscribers and sends key-frame requests back to that
 * encoder. Samples arrive through the appsink's handler in deliver, which calls the subscribers
 * under the same mutex that guards the list. A subscriber must therefore not subscribe or
 * unsubscribe from within onEncoded, which would deadlock.
 */
#include "rtc/gst/encoded_stream.h"

#include "rtc/gst/pipeline_util.h"

#include <gst/video/video.h>

#include <algorithm>

namespace orvanta::rtc::gst {

void EncodedStream::attach(GstElement* appsink, GstElement* encoder) {
    _encoder = ref(encoder);
    setSampleHandler(appsink, [self = shared_from_this()](GstSample* sample) { self->deliver(sample); });
}

void EncodedStream::deliver(GstSample* sample) {
    const GstClockTime base = gst_element_get_base_time(_encoder.get());
    std::lock_guard lock(_mutex);
    for (EncodedSubscriber* s : _subscribers) s->onEncoded(sample, base);
}

void EncodedStream::subscribe(EncodedSubscriber* subscriber) {
    {
        std::lock_guard lock(_mutex);
        if (std::find(_subscribers.begin(), _subscribers.end(), subscriber) == _subscribers.end()) {
            _subscribers.push_back(subscriber);
        }
    }
    // Clearing the time lifts the 300 ms limit, so a new subscriber need not wait out someone
    // else's recent request.
    _lastKeyRequestUs = 0;
    requestKeyFrame();
}

void EncodedStream::unsubscribe(EncodedSubscriber* subscriber) {
    std::lock_guard lock(_mutex);
    std::erase(_subscribers, subscriber);
}

std::size_t EncodedStream::subscriberCount() {
    std::lock_guard lock(_mutex);
    return _subscribers.size();
}

void EncodedStream::requestKeyFrame() {
    if (!_encoder) return;
    const std::int64_t now = g_get_monotonic_time();
    std::int64_t last = _lastKeyRequestUs.load();
    if (last != 0 && now - last < 300000) return;
    // When two threads pass the time check together, only the one that swaps in its time sends the
    // event.
    if (!_lastKeyRequestUs.compare_exchange_strong(last, now)) return;
    GstPad* src = gst_element_get_static_pad(_encoder.get(), "src");
    if (!src) return;
    gst_pad_send_event(src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(src);
}

}  // namespace orvanta::rtc::gst
