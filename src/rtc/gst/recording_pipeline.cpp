#include "rtc/gst/recording_pipeline.h"

#include "rtc/gst/pipeline_util.h"
#include "rtc/rtc_error.h"

#include <QLoggingCategory>

#include <gst/app/gstappsrc.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcRtcRecorder, "orvanta.rtc.recorder", QtInfoMsg)

namespace orvanta::rtc::gst {

namespace {

// What a killed process loses at most, beside the picture group being collected (a second).
constexpr guint kFragmentMs = 500;

// Raw input of the pipeline. It queues at most about a second; when the encoder falls further
// behind, the oldest input goes, never the live path.
ElementRef makeInput(const char* name, guint64 maxBytes) {
    ElementRef src = makeElement("appsrc", name);
    g_object_set(src.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, "block", FALSE,
                 "max-bytes", maxBytes, nullptr);
    gst_util_set_object_arg(G_OBJECT(src.get()), "leaky-type", "downstream");
    return src;
}

ElementRef makeAacEncoder(int bitrate) {
    // voaacenc (plug-ins bad) where present, else FFmpeg's native encoder (gst-libav).
    if (GstElement* found = gst_element_factory_make("voaacenc", nullptr)) {
        ElementRef enc(GST_ELEMENT(gst_object_ref_sink(found)));
        g_object_set(enc.get(), "bitrate", bitrate, nullptr);
        return enc;
    }
    ElementRef enc = makeElement("avenc_aac");
    g_object_set(enc.get(), "bitrate", bitrate, nullptr);
    return enc;
}

}  // namespace

struct RecordingPipeline::Input {
    ElementRef appsrc;
    CapsRef caps;
    GstClockTime lastPts = GST_CLOCK_TIME_NONE;
};

RecordingPipeline::RecordingPipeline(RecordingPipelineConfig config, RecordingPipelineEvents events)
    : _config(std::move(config)), _events(std::move(events)) {
    _pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("local-recording"))));
    useSystemClock(_pipeline.get());
    BusHandlers bus;
    bus.onError = [failed = _events.failed](const PipelineError& error) {
        if (failed) failed(error.message);
    };
    bus.onEos = [this] {
        {
            std::lock_guard lock(_mutex);
            _ended = true;
        }
        _endReached.notify_all();
    };
    prepareBus(_pipeline.get(), QStringLiteral("local recording"), std::move(bus));

    ElementRef splitmux = makeElement("splitmuxsink", "r-mux");
    ElementRef muxer = makeElement("mp4mux");
    // Fragments keep an open file playable up to its last one when the process is killed.
    g_object_set(muxer.get(), "fragment-duration", kFragmentMs, nullptr);
    // Each fragment goes to the disk as it is made, not when 64 KB of them have gathered (half
    // a minute of a quiet low-quality picture).
    ElementRef file = makeElement("filesink");
    gst_util_set_object_arg(G_OBJECT(file.get()), "buffer-mode", "unbuffered");
    g_object_set(splitmux.get(), "muxer", muxer.get(), "sink", file.get(), "max-size-time",
                 static_cast<guint64>(_config.segmentMs) * GST_MSECOND, "send-keyframe-requests", TRUE, nullptr);
    g_signal_connect(splitmux.get(), "format-location", G_CALLBACK(&RecordingPipeline::onFormatLocation), this);
    PadRef fileInput(gst_element_get_static_pad(file.get(), "sink"));
    gst_pad_add_probe(fileInput.get(),
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &RecordingPipeline::onFileData, this, nullptr);

    // Names "r-…": their threads do recording work, which the benchmark tells from sending.
    _video = std::make_unique<Input>();
    const guint64 frameBytes = static_cast<guint64>(_config.width) * _config.height * 3 / 2;
    _video->appsrc = makeInput("r-vsrc", frameBytes * static_cast<guint64>(std::max(_config.fps, 1)) * 4);
    ElementRef videoQueue = makeElement("queue", "r-venc");
    ElementRef scale = makeElement("videoscale");
    ElementRef size = makeCapsFilter(QStringLiteral("video/x-raw,width=%1,height=%2,pixel-aspect-ratio=1/1")
                                         .arg(_config.width)
                                         .arg(_config.height));
    ElementRef x264 = makeElement("x264enc");
    gst_util_set_object_arg(G_OBJECT(x264.get()), "speed-preset", "veryfast");
    g_object_set(x264.get(), "bitrate", static_cast<guint>(std::max(1, _config.profile.videoBitrate / 1000)),
                 "key-int-max", static_cast<guint>(std::max(_config.fps, 1)), nullptr);
    ElementRef h264parse = makeElement("h264parse");
    addAndLink(_pipeline.get(), {_video->appsrc.get(), videoQueue.get(), scale.get(), size.get(), x264.get(),
                                 h264parse.get(), splitmux.get()});

    if (_config.audio) {
        _audio = std::make_unique<Input>();
        _audio->appsrc = makeInput("r-asrc", 48000 * 2 * 4);
        ElementRef audioQueue = makeElement("queue", "r-aenc");
        ElementRef convert = makeElement("audioconvert");
        ElementRef aac = makeAacEncoder(_config.profile.audioBitrate);
        ElementRef aacparse = makeElement("aacparse");
        addAndLink(_pipeline.get(), {_audio->appsrc.get(), audioQueue.get(), convert.get(), aac.get(), aacparse.get()});
        PadRef from(gst_element_get_static_pad(aacparse.get(), "src"));
        PadRef to(gst_element_request_pad_simple(splitmux.get(), "audio_%u"));
        if (!to) throw RtcError("splitmuxsink gives no audio pad");
        linkPads(from.get(), to.get());
    }
}

RecordingPipeline::~RecordingPipeline() {
    // Nothing writes the last segment's file any more once the pipeline is stopped.
    halt();
    std::lock_guard lock(_fileMutex);
    releaseFileLocked();
}

void RecordingPipeline::releaseFileLocked() {
    // A segment cut off inside its first fragment (the disk filled up, the pipeline failed) holds
    // nothing to watch: it is not left in the folder.
    if (_file && !_file->keepOnlyWhenPlayable()) {
        qCInfo(lcRtcRecorder).noquote() << "dropped" << _file->path() << "(no whole fragment)";
    }
    _file.reset();
}

void RecordingPipeline::start() {
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        halt();
        throw RtcError("The recording pipeline does not start");
    }
}

gchar* RecordingPipeline::onFormatLocation(GstElement*, guint fragment, gpointer data) {
    auto* self = static_cast<RecordingPipeline*>(data);
    const int segment = static_cast<int>(fragment);
    const QString name = self->_config.segmentName ? self->_config.segmentName(segment)
                                                   : QStringLiteral("recording_s%1.mp4").arg(segment);
    std::lock_guard lock(self->_fileMutex);
    // The previous segment's file is closed by now; one that never got a whole fragment goes
    // with its descriptor, nameless.
    self->releaseFileLocked();
    self->_fragmentsStarted = 0;
    try {
        self->_file = std::make_unique<DeferredNameFile>(self->_config.folder, name);
    } catch (const RtcError& e) {
        // The recording cannot go on; what the muxer writes meanwhile goes nowhere.
        qCWarning(lcRtcRecorder).noquote() << "segment" << segment << ":" << e.what();
        if (self->_events.failed) self->_events.failed(QString::fromUtf8(e.what()));
        return g_strdup("/dev/null");
    }
    qCInfo(lcRtcRecorder).noquote() << "segment" << segment << "->" << self->_file->path();
    return g_strdup(self->_file->writePath().toUtf8().constData());
}

namespace {
// Whether `buffer` begins an MP4 box of `type`.
bool beginsBox(GstBuffer* buffer, const char (&type)[5]) {
    char header[8];
    return gst_buffer_extract(buffer, 0, header, sizeof header) == sizeof header &&
           std::memcmp(header + 4, type, 4) == 0;
}
}  // namespace

GstPadProbeReturn RecordingPipeline::onFileData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<RecordingPipeline*>(data);
    // The sink writes each buffer before it takes the next one, unbuffered: when a fragment
    // begins, the one before it is on the disk; at the end of the stream, all of them are.
    int begun = 0;
    bool ended = false;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        begun = beginsBox(GST_PAD_PROBE_INFO_BUFFER(info), "moof") ? 1 : 0;
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) begun += beginsBox(gst_buffer_list_get(list, i), "moof") ? 1 : 0;
    } else {
        ended = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS;
    }
    if (begun == 0 && !ended) return GST_PAD_PROBE_OK;
    std::lock_guard lock(self->_fileMutex);
    self->nameWhenWrittenLocked();
    self->_fragmentsStarted += begun;
    return GST_PAD_PROBE_OK;
}

void RecordingPipeline::nameWhenWrittenLocked() {
    if (!_file || _file->published() || _fragmentsStarted == 0) return;
    // At the end of the stream after a failed write the fragment begun last may be cut off.
    if (!_file->holdsWholeFragment()) return;
    if (!_file->publish()) {
        qCWarning(lcRtcRecorder).noquote() << _file->error();
        if (_events.failed) _events.failed(_file->error());
        return;
    }
    qCInfo(lcRtcRecorder).noquote() << "named" << _file->path();
    if (_events.segmentNamed) _events.segmentNamed(_file->path());
}

void RecordingPipeline::pushVideo(GstSample* sample, GstClockTime captureBaseTime) {
    push(*_video, sample, captureBaseTime, true);
}

void RecordingPipeline::pushAudio(GstSample* sample, GstClockTime captureBaseTime) {
    if (_audio) push(*_audio, sample, captureBaseTime, false);
}

void RecordingPipeline::push(Input& input, GstSample* sample, GstClockTime captureBaseTime, bool video) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer))) return;
    const GstSegment* segment = gst_sample_get_segment(sample);
    const GstClockTime running =
        segment ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer)) : GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(running)) return;
    const GstClockTime captured = running + captureBaseTime;  // on the shared clock
    const GstClockTime base = gst_element_get_base_time(_pipeline.get());

    std::lock_guard lock(_mutex);
    if (_closed) return;
    if (video && !GST_CLOCK_TIME_IS_VALID(_firstVideoPts)) {
        // A source that has fallen behind the clock (the synthetic picture counts its frames on
        // a starved machine) keeps its lag: its first frame opens the recording, at no earlier
        // than the start, and both inputs move by the same amount, which keeps them in step.
        _shift = captured < base ? base - captured : 0;
        _firstVideoPts = captured + _shift - base;
    }
    if (!GST_CLOCK_TIME_IS_VALID(_firstVideoPts) || captured + _shift < base) return;
    const GstClockTime pts = captured + _shift - base;
    if (!video && pts < _firstVideoPts) return;
    // A camera that restarts (another lens) starts its times again; nothing goes back in time.
    if (GST_CLOCK_TIME_IS_VALID(input.lastPts) && pts <= input.lastPts) return;
    input.lastPts = pts;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps && (!input.caps || !gst_caps_is_equal(caps, input.caps.get()))) {
        input.caps.reset(gst_caps_ref(caps));
        gst_app_src_set_caps(GST_APP_SRC(input.appsrc.get()), caps);
    }
    // A shallow copy: the picture's memory is shared with the senders, only the times are ours.
    GstBuffer* out = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(out) = pts;
    GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(input.appsrc.get()), out);
    if (video) ++_frames;
}

void RecordingPipeline::endStreams() {
    std::lock_guard lock(_mutex);
    if (_closed) return;
    _closed = true;
    gst_app_src_end_of_stream(GST_APP_SRC(_video->appsrc.get()));
    if (_audio) gst_app_src_end_of_stream(GST_APP_SRC(_audio->appsrc.get()));
}

bool RecordingPipeline::finish(std::chrono::milliseconds timeout) {
    endStreams();
    bool ended = false;
    {
        std::unique_lock lock(_mutex);
        ended = _endReached.wait_for(lock, timeout, [this] { return _ended; });
    }
    if (!ended) qCWarning(lcRtcRecorder) << "the recording did not finish in" << timeout.count() << "ms; stopping it";
    halt();
    return ended;
}

void RecordingPipeline::halt() { stopPipeline(_pipeline.get()); }

qint64 RecordingPipeline::framesPushed() const {
    std::lock_guard lock(_mutex);
    return _frames;
}

}  // namespace orvanta::rtc::gst
