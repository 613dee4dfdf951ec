#include "rtc/gst/audio_capture.h"

#include "rtc/gst/pipeline_util.h"
#include "rtc/gst/reaper.h"
#include "rtc/rtc_error.h"

#include <cmath>

namespace orvanta::rtc::gst {

namespace {

// The largest channel peak of a "level" message, as a linear amplitude; -1 for other messages.
double peakOf(GstMessage* message) {
    const GstStructure* s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "level")) return -1;
    const GValue* peaks = gst_structure_get_value(s, "peak");
    if (!peaks) return -1;
    double best = 0;
    auto consider = [&](const GValue* v) { best = std::max(best, std::pow(10.0, g_value_get_double(v) / 20.0)); };
    if (GST_VALUE_HOLDS_ARRAY(peaks)) {
        for (guint i = 0; i < gst_value_array_get_size(peaks); ++i) consider(gst_value_array_get_value(peaks, i));
    } else {
        // The level element still reports a GValueArray.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!G_VALUE_HOLDS(peaks, g_value_array_get_type())) return -1;
        auto* array = static_cast<GValueArray*>(g_value_get_boxed(peaks));
        for (guint i = 0; array && i < array->n_values; ++i) consider(g_value_array_get_nth(array, i));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return std::clamp(best, 0.0, 1.0);
}

}  // namespace

AudioCapture::AudioCapture(const AudioCaptureConfig& config, std::shared_ptr<Reaper> reaper)
    : _config(config),
      _reaper(std::move(reaper)),
      _failure(std::make_shared<CaptureFailure>(
          _config.synthetic ? QStringLiteral("synthetic microphone")
                            : QStringLiteral("microphone %1")
                                  .arg(_config.device.isEmpty() ? QStringLiteral("(default)") : _config.device))) {
    _pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("audio-capture"))));
    useSystemClock(_pipeline.get());
    BusHandlers bus;
    bus.onElement = [level = _level](GstMessage* message) {
        const double peak = peakOf(message);
        if (peak >= 0) level->store(peak);
    };
    bus.onError = [failure = _failure](const PipelineError& error) { failure->report(error.message); };
    prepareBus(_pipeline.get(), QStringLiteral("audio capture"), std::move(bus));

    if (_config.synthetic) {
        _source = makeElement("audiotestsrc", "s-asrc");
        g_object_set(_source.get(), "is-live", TRUE, "freq", _config.toneFrequency, "volume",
                     std::clamp(_config.toneLevel, 0.0, 1.0), "samplesperbuffer", 480, nullptr);
    } else {
        _source = makeElement("pulsesrc", "s-asrc");
        if (!_config.device.isEmpty()) g_object_set(_source.get(), "device", _config.device.toUtf8().constData(), nullptr);
    }
    ElementRef convert = makeElement("audioconvert");
    ElementRef resample = makeElement("audioresample");
    ElementRef caps = makeCapsFilter(QStringLiteral("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"));
    ElementRef level = makeElement("level");
    g_object_set(level.get(), "interval", static_cast<guint64>(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
    _volume = makeElement("volume");
    ElementRef encoder = makeElement("opusenc");
    g_object_set(encoder.get(), "bitrate", 32000, "frame-size", 20, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "audio-type", "voice");
    ElementRef sink = makeElement("appsink");
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    _encoded->attach(sink.get(), encoder.get());

    const bool processVoice = !_config.synthetic &&
                              (_config.echoCancellation || _config.noiseSuppression || _config.autoGainControl);
    ElementRef dsp;
    if (processVoice) {
        if (GstElement* found = gst_element_factory_make("webrtcdsp", nullptr)) {
            dsp.reset(GST_ELEMENT(gst_object_ref_sink(found)));
            // Echo cancellation needs a playback probe in this process; without one the
            // element refuses to run, so only noise suppression and gain control are used.
            g_object_set(dsp.get(), "echo-cancel", FALSE, "noise-suppression", _config.noiseSuppression,
                         "gain-control", _config.autoGainControl, nullptr);
        }
    }
    if (dsp) {
        addAndLink(_pipeline.get(), {_source.get(), convert.get(), resample.get(), caps.get(), dsp.get(), level.get(),
                                     _volume.get(), encoder.get(), sink.get()});
    } else {
        addAndLink(_pipeline.get(), {_source.get(), convert.get(), resample.get(), caps.get(), level.get(),
                                     _volume.get(), encoder.get(), sink.get()});
    }
}

AudioCapture::~AudioCapture() { stop(); }

void AudioCapture::start() {
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stopPipeline(_pipeline.get());
        throw RtcError(_failure->reason().value_or(QStringLiteral("%1: cannot be opened").arg(_failure->device())));
    }
}

void AudioCapture::postDeviceError(const QString& message) { postSourceError(_source.get(), message); }

void AudioCapture::stop() {
    if (_stopped) return;
    _stopped = true;
    auto pipeline = std::shared_ptr<GstElement>(GST_ELEMENT(gst_object_ref(_pipeline.get())), GstObjectUnref{});
    _reaper->run([pipeline] { stopPipeline(pipeline.get()); });
}

void AudioCapture::setMuted(bool muted) { g_object_set(_volume.get(), "mute", muted, nullptr); }

void AudioCapture::setToneLevel(double level) {
    _config.toneLevel = std::clamp(level, 0.0, 1.0);
    if (_config.synthetic) g_object_set(_source.get(), "volume", _config.toneLevel, nullptr);
}

}  // namespace orvanta::rtc::gst
