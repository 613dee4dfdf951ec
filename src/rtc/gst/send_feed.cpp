#include "rtc/gst/send_feed.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <utility>

namespace orvanta::rtc::gst {

SendFeed::SendFeed(GstElement* appsrc, bool video) : _appsrc(ref(appsrc)), _video(video) {
    PadRef src(gst_element_get_static_pad(appsrc, "src"));
    _probe = gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &SendFeed::onUpstreamEvent, this, nullptr);
}

SendFeed::~SendFeed() {
    setSource(nullptr);
    PadRef src(gst_element_get_static_pad(_appsrc.get(), "src"));
    // Removing the probe waits for a call in progress, so `this` is not used afterwards.
    gst_pad_remove_probe(src.get(), _probe);
}

void SendFeed::setSource(std::shared_ptr<EncodedStream> stream) {
    std::shared_ptr<EncodedStream> old;
    {
        std::lock_guard lock(_sourceMutex);
        if (_source == stream) return;
        old = std::exchange(_source, stream);
    }
    if (old) old->unsubscribe(this);
    _waitingForKeyFrame = true;
    _rebase = true;
    if (stream) stream->subscribe(this);
}

GstPadProbeReturn SendFeed::onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && gst_video_event_is_force_key_unit(event)) static_cast<SendFeed*>(self)->requestKeyFrame();
    return GST_PAD_PROBE_OK;
}

void SendFeed::requestKeyFrame() {
    std::shared_ptr<EncodedStream> source;
    {
        std::lock_guard lock(_sourceMutex);
        source = _source;
    }
    if (source) source->requestKeyFrame();
}

void SendFeed::onEncoded(GstSample* sample, GstClockTime captureBaseTime) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer))) return;
    if (GST_STATE(_appsrc.get()) != GST_STATE_PLAYING) return;
    if (_video && _waitingForKeyFrame) {
        if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
            requestKeyFrame();
            return;
        }
        _waitingForKeyFrame = false;
    }
    // Capture running time -> clock time -> this transport's running time. Both pipelines run
    // on the system clock.
    const GstSegment* segment = gst_sample_get_segment(sample);
    const guint64 captureRunning =
        segment ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer)) : GST_BUFFER_PTS(buffer);
    const GstClockTime transportBase = gst_element_get_base_time(_appsrc.get());
    if (!GST_CLOCK_TIME_IS_VALID(captureRunning) || !GST_CLOCK_TIME_IS_VALID(captureBaseTime)) return;
    const GstClockTime clockTime = captureBaseTime + captureRunning;
    if (_rebase) {
        // A source's first frame goes out no earlier than this transport's start nor than the
        // frame before it (another source, before a replaceTrack). A capture that runs late
        // keeps its lag: the synthetic picture on a starved CPU stamps frames by their count and
        // falls seconds behind the clock, and a transport made later would otherwise drop every
        // frame as older than itself.
        const GstClockTime earliest = transportBase + (_pushed ? _lastPts + 1 : 0);
        _shift = clockTime < earliest ? earliest - clockTime : 0;
        _rebase = false;
    }

    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps && (!_caps || !gst_caps_is_equal(caps, _caps.get()))) {
        _caps.reset(gst_caps_ref(caps));
        gst_app_src_set_caps(GST_APP_SRC(_appsrc.get()), caps);
    }
    GstBuffer* out = gst_buffer_copy(buffer);
    _lastPts = clockTime + _shift - transportBase;
    _pushed = true;
    GST_BUFFER_PTS(out) = _lastPts;
    GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(_appsrc.get()), out);
}

}  // namespace orvanta::rtc::gst
