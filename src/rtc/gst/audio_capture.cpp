/*
 * Captures a microphone or a test tone and delivers it both as raw sound and as Opus. The pipeline
 * converts the source to 48 kHz mono, optionally processes the voice, then passes the level meter,
 * the volume element and a tee; one branch feeds the encoder and appsink, and taps attach further
 * ones. start() sets it playing and stop() leaves the teardown to the reaper. While muted, a probe
 * before the encoder replaces its input with ready-made silent packets.
 */
#include "rtc/gst/audio_capture.h"

#include "rtc/gst/level_meter.h"
#include "rtc/gst/pipeline_util.h"
#include "rtc/gst/reaper.h"
#include "rtc/rtc_error.h"

#include <algorithm>

namespace orvanta::rtc::gst {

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
    bus.onElement = &storeLevelReading;
    // Holds the shared failure record instead of this, because the pipeline can outlive the
    // capture until the reaper has stopped it.
    bus.onError = [failure = _failure](const PipelineError& error) { failure->report(error.message); };
    prepareBus(_pipeline.get(), QStringLiteral("audio capture"), std::move(bus));

    if (_config.synthetic) {
        // is-live makes the tone run at the pace of the clock; 480 samples are 10 ms at 48 kHz.
        _source = makeElement("audiotestsrc", "s-asrc");
        g_object_set(_source.get(), "is-live", TRUE, "freq", _config.toneFrequency, "volume", toneVolume(),
                     "samplesperbuffer", 480, nullptr);
    } else {
        _source = makeElement("pulsesrc", "s-asrc");
        if (!_config.device.isEmpty()) g_object_set(_source.get(), "device", _config.device.toUtf8().constData(), nullptr);
    }
    ElementRef convert = makeElement("audioconvert");
    ElementRef resample = makeElement("audioresample");
    ElementRef caps = makeCapsFilter(QStringLiteral("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"));
    ElementRef level = makeLevelMeter(_level);
    // The volume element comes after the meter and before the tee, so the level still follows the
    // input while muted, but taps receive silence.
    _volume = makeElement("volume");
    _tee = makeElement("tee");
    g_object_set(_tee.get(), "allow-not-linked", TRUE, nullptr);
    ElementRef encoder = makeElement("opusenc");
    // 32000 bit/s in 20 ms frames comes to about 80 bytes a packet.
    g_object_set(encoder.get(), "bitrate", 32000, "frame-size", 20, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "audio-type", "voice");
    ElementRef sink = makeElement("appsink");
    // Packets leave as soon as they are encoded, without waiting for the clock, and the state
    // change does not wait for a first one.
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    _encoded->attach(sink.get(), encoder.get());
    _silence->encoded = _encoded;
    PadRef encoderSink(gst_element_get_static_pad(encoder.get(), "sink"));
    using SilenceRef = std::shared_ptr<Silence>;
    // The probe owns a heap copy of the shared pointer, freed by the destroy callback, so the mute
    // state lives as long as the probe can run.
    gst_pad_add_probe(encoderSink.get(), GST_PAD_PROBE_TYPE_BUFFER, &AudioCapture::silenceWhileMuted,
                      new SilenceRef(_silence), [](gpointer p) { delete static_cast<SilenceRef*>(p); });

    const bool processVoice = !_config.synthetic &&
                              (_config.echoCancellation || _config.noiseSuppression || _config.autoGainControl);
    ElementRef dsp;
    if (processVoice) {
        // Returns null when the plugin is not installed; dsp then stays empty and the chain is
        // linked without it.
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
                                     _volume.get(), _tee.get(), encoder.get(), sink.get()});
    } else {
        addAndLink(_pipeline.get(), {_source.get(), convert.get(), resample.get(), caps.get(), level.get(),
                                     _volume.get(), _tee.get(), encoder.get(), sink.get()});
    }
}

AudioCapture::~AudioCapture() { stop(); }

void AudioCapture::start() {
    // Covers an immediate failure. One that turns up later arrives as a bus message and is
    // recorded in _failure.
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stopPipeline(_pipeline.get());
        throw RtcError(_failure->reason().value_or(QStringLiteral("%1: cannot be opened").arg(_failure->device())));
    }
}

void AudioCapture::postDeviceError(const QString& message) { postSourceError(_source.get(), message); }

void AudioCapture::stop() {
    // The destructor calls stop() again after an explicit stop, so the second call must do
    // nothing.
    if (_stopped) return;
    _stopped = true;
    // A reference of its own keeps the pipeline alive until the reaper's work has run, even if
    // this object is gone by then.
    auto pipeline = std::shared_ptr<GstElement>(GST_ELEMENT(gst_object_ref(_pipeline.get())), GstObjectUnref{});
    _reaper->run([pipeline] { stopPipeline(pipeline.get()); });
}

std::unique_ptr<CaptureTap> AudioCapture::addTap(unsigned queuedBuffers, TapHandler handler) {
    if (_stopped) throw RtcError(QStringLiteral("%1 is not capturing").arg(_failure->device()));
    return std::make_unique<CaptureTap>(_pipeline.get(), _tee.get(), queuedBuffers, std::move(handler), _reaper);
}

void AudioCapture::setMuted(bool muted) {
    // Two switches for two outputs: the volume element silences the raw sound for the taps, the
    // flag makes the probe replace the encoded sound.
    g_object_set(_volume.get(), "mute", muted, nullptr);
    _silence->muted = muted;
}

// Runs on the pipeline's streaming thread for each buffer about to enter the encoder. Unmuted
// buffers pass; muted ones are dropped, and where a frame is due a silent packet goes straight to
// the encoded stream, past encoder and appsink.
GstPadProbeReturn AudioCapture::silenceWhileMuted(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    Silence& silence = **static_cast<std::shared_ptr<Silence>*>(data);
    if (!silence.muted.load()) return GST_PAD_PROBE_OK;
    const std::shared_ptr<EncodedStream> encoded = silence.encoded.lock();
    if (!encoded) return GST_PAD_PROBE_DROP;
    GstBuffer* in = GST_PAD_PROBE_INFO_BUFFER(info);
    // Returns a reference of our own, so each way out below has to release it.
    GstEvent* segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!in || !segmentEvent) {
        if (segmentEvent) gst_event_unref(segmentEvent);
        return GST_PAD_PROBE_OK;
    }
    // Input comes in buffers of any length (10 ms from the synthetic tone); one 20 ms frame
    // goes out per 20 ms of input, as the encoder would send.
    constexpr GstClockTime kFrame = 20 * GST_MSECOND;
    const GstClockTime pts = GST_BUFFER_PTS(in);
    // With 10 ms buffers, pts 0 sends a frame and sets nextFrame to 20 ms, pts 10 is dropped, and
    // pts 20 sends again. If timestamps jump back by more than a frame, say to 100 with nextFrame
    // at 500, sending resumes at once instead of pausing until 500.
    if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(silence.nextFrame) && pts < silence.nextFrame &&
        silence.nextFrame - pts <= kFrame) {
        gst_event_unref(segmentEvent);
        return GST_PAD_PROBE_DROP;
    }
    silence.nextFrame = GST_CLOCK_TIME_IS_VALID(pts) ? pts + kFrame : GST_CLOCK_TIME_NONE;
    const GstSegment* segment = nullptr;
    // The segment belongs to the event, which must therefore stay referenced until the sample has
    // copied it.
    gst_event_parse_segment(segmentEvent, &segment);
    // A 20 ms CELT frame of silence (TOC 0xF8), the packet WebRTC stacks send for muted sound.
    static const guint8 kOpusSilence[] = {0xF8, 0xFF, 0xFE};
    GstBuffer* out = gst_buffer_new_memdup(kOpusSilence, sizeof kOpusSilence);
    GST_BUFFER_PTS(out) = pts;
    GST_BUFFER_DURATION(out) = kFrame;
    ElementRef encoder(gst_pad_get_parent_element(pad));
    PadRef src(encoder ? gst_element_get_static_pad(encoder.get(), "src") : nullptr);
    CapsRef caps(src ? gst_pad_get_current_caps(src.get()) : nullptr);
    // An encoder that has produced nothing yet, as when capture starts muted, has no caps on its
    // output, so equivalent ones are made up.
    if (!caps) caps = capsFromString(QStringLiteral("audio/x-opus,channel-mapping-family=0,channels=1,rate=48000"));
    GstSample* sample = gst_sample_new(out, caps.get(), segment, nullptr);
    encoded->deliver(sample);
    gst_sample_unref(sample);
    gst_buffer_unref(out);
    gst_event_unref(segmentEvent);
    // Dropping the input keeps the encoder from sending its own packet for the same time.
    return GST_PAD_PROBE_DROP;
}

double AudioCapture::toneVolume() const {
    return _config.loud ? kLoudToneLevel : std::clamp(_config.toneLevel, 0.0, 1.0);
}

void AudioCapture::setToneLevel(double level) {
    // Stored even while loud is set, when toneVolume() ignores it: a level of 0.3 set then is
    // heard after setLoud(false).
    _config.toneLevel = std::clamp(level, 0.0, 1.0);
    if (_config.synthetic) g_object_set(_source.get(), "volume", toneVolume(), nullptr);
}

void AudioCapture::setLoud(bool loud) {
    if (loud == _config.loud) return;
    _config.loud = loud;
    if (_config.synthetic) g_object_set(_source.get(), "volume", toneVolume(), nullptr);
}

}  // namespace orvanta::rtc::gst
