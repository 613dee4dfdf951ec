#include "rtc/gst/plugin_warm_up.h"

#include <gst/gst.h>

#include <mutex>
#include <string_view>
#include <thread>

namespace orvanta::rtc::gst {

namespace {

// What every VP8 connection with a synthetic or real capture loads, in the order it needs
// them. Only these: a connection made at once (the engine just created) loads them anyway, so
// the warm-up only takes work off its path. H.264 (x264, libav, whose plug-in registers every
// FFmpeg codec), PulseAudio and the voice processing would make such a connection wait for
// plug-ins it does not use (measured: 1.4-1.6 s to the first frame instead of 0.6-1.1 s on the
// loaded 2-core machine).
constexpr const char* kElements[] = {
    "webrtcbin",    "dtlssrtpenc",   "dtlssrtpdec", "nicesrc",     "nicesink",     "srtpenc",
    "srtpdec",      "rtpbin",        "rtpsession",  "rtprtxsend",  "rtprtxreceive", "rtpvp8pay",
    "rtpvp8depay",  "rtpopuspay",    "rtpopusdepay", "vp8enc",     "vp8dec",       "opusenc",
    "opusdec",      "videotestsrc",  "audiotestsrc", "videoconvert", "videoscale", "videorate",
    "audioconvert", "audioresample", "level",       "volume",      "tee",          "queue",
    "appsrc",       "appsink",       "capsfilter",  "fakesink",
};

struct WarmUp {
    std::once_flag started;
    std::thread worker;
    ~WarmUp() {
        if (worker.joinable()) worker.join();
    }
};

WarmUp& warmUp() {
    static WarmUp instance;
    return instance;
}

void makeDefaultCertificate();

void loadAll() {
    for (const char* name : kElements) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) continue;
        if (auto* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) {
            const GType type = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded));
            // The class stays referenced: plug-ins are never unloaded anyway.
            if (type) g_type_class_ref(type);
            gst_object_unref(loaded);
        }
        gst_object_unref(factory);
        if (std::string_view(name) == "dtlssrtpdec") makeDefaultCertificate();
    }
}

void makeDefaultCertificate() {
    // GStreamer's DTLS elements make the process's default certificate (an RSA key) when the
    // first of them is created, even when it is then handed a certificate of its own.
    if (GstElement* element = gst_element_factory_make("dtlssrtpdec", nullptr)) {
        gst_object_unref(gst_object_ref_sink(element));
    }
}

}  // namespace

void warmUpPlugins() {
    WarmUp& w = warmUp();
    std::call_once(w.started, [&w] { w.worker = std::thread(loadAll); });
}

void waitForPluginWarmUp() {
    WarmUp& w = warmUp();
    static std::mutex joining;
    std::lock_guard lock(joining);
    if (w.worker.joinable()) w.worker.join();
}

}  // namespace orvanta::rtc::gst
