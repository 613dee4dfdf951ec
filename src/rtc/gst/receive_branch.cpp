#include "rtc/gst/receive_branch.h"

#include "rtc/gst/frame_hub.h"
#include "rtc/gst/level_meter.h"
#include "rtc/gst/media_format.h"
#include "rtc/gst/pcm_hub.h"
#include "rtc/gst/pipeline_util.h"
#include "rtc/gst/receive_hubs.h"
#include "rtc/rtc_error.h"

#include <QLoggingCategory>

#include <optional>
#include <vector>

Q_LOGGING_CATEGORY(lcRtcReceive, "orvanta.rtc.receive", QtInfoMsg)

namespace orvanta::rtc::gst {

namespace {

void setIfExists(GstElement* element, const char* property, int value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property)) g_object_set(element, property, value, nullptr);
}

QString midOfPad(GstPad* pad, guint* mline) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    QString mid;
    if (transceiver) {
        gchar* raw = nullptr;
        g_object_get(transceiver, "mid", &raw, "mlineindex", mline, nullptr);
        mid = QString::fromUtf8(raw ? raw : "");
        g_free(raw);
        gst_object_unref(transceiver);
    }
    return mid;
}

// The RTP source a received pad carries, from its caps.
std::optional<quint32> ssrcOf(const GstStructure* caps) {
    guint ssrc = 0;
    if (!caps || !gst_structure_get_uint(caps, "ssrc", &ssrc)) return std::nullopt;
    return ssrc;
}

// The elements of one branch: `chain` runs from the pad's peer in order; `extra` hang off
// the chain's tail through `links` (pairs of elements linked after the chain).
struct Branch {
    std::vector<ElementRef> chain;
    std::vector<ElementRef> extra;
    std::vector<std::pair<GstElement*, GstElement*>> links;
    GstElement* volume = nullptr;  // audio: the playback volume

    std::vector<GstElement*> all() const {
        std::vector<GstElement*> out;
        for (const auto& e : chain) out.push_back(e.get());
        for (const auto& e : extra) out.push_back(e.get());
        return out;
    }
};

// What a received pad carries, when we can decode it: Opus, VP8 or H.264.
std::optional<MediaFormat> decodableFormat(const QString& media, const QString& encoding) {
    const std::optional<MediaStreamTrack::Kind> kind = mediaKindFromName(media);
    if (kind == MediaStreamTrack::Kind::Audio && encoding == MediaFormat::audio().encodingName()) {
        return MediaFormat::audio();
    }
    if (kind == MediaStreamTrack::Kind::Video) {
        if (const auto codec = videoCodecFromName(encoding)) return MediaFormat::video(*codec);
    }
    return std::nullopt;
}

Branch videoBranch(VideoCodec codec, std::shared_ptr<FrameHub> hub) {
    Branch b;
    if (codec == VideoCodec::VP8) {
        b.chain.push_back(makeElement("rtpvp8depay"));
        b.chain.push_back(makeElement("vp8dec"));
    } else {
        b.chain.push_back(makeElement("rtph264depay"));
        b.chain.push_back(makeElement("h264parse"));
        b.chain.push_back(makeElement("avdec_h264"));
    }
    setIfExists(b.chain.front().get(), "request-keyframe", TRUE);
    setIfExists(b.chain.front().get(), "wait-for-keyframe", TRUE);
    // A decoder that meets a broken frame waits for the next key frame instead of failing the
    // pipeline.
    setIfExists(b.chain.back().get(), "max-errors", -1);
    b.chain.push_back(makeElement("videoconvert"));
    b.chain.push_back(makeCapsFilter(QStringLiteral("video/x-raw,format=I420")));
    ElementRef sink = makeElement("appsink");
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "max-buffers", 2u, "drop",
                 TRUE, nullptr);
    setSampleHandler(sink.get(), [hub = std::move(hub)](GstSample* sample) { hub->push(sample); });
    b.chain.push_back(std::move(sink));
    return b;
}

// Where received sound plays (MediaSettings::audioOutput): the default output, nowhere, or the
// sink a GStreamer description names.
// Sound waiting for a playback device; what a stalled device has not taken by then is dropped.
constexpr GstClockTime kPlaybackBacklogNs = 500 * GST_MSECOND;

ElementRef makePlaybackSink(const QString& output) {
    if (output == QLatin1String("none")) {
        ElementRef sink = makeElement("fakesink");
        g_object_set(sink.get(), "sync", FALSE, nullptr);
        return sink;
    }
    if (output == QLatin1String("auto")) return makeElement("autoaudiosink");
    GError* error = nullptr;
    GstElement* parsed = gst_parse_bin_from_description(output.toUtf8().constData(), TRUE, &error);
    const GErrorRef errorRef(error);
    if (!parsed) {
        throw RtcError(QStringLiteral("audio output \"%1\" cannot be made: %2")
                           .arg(output, QString::fromUtf8(error ? error->message : "unknown error")));
    }
    return ElementRef(GST_ELEMENT(gst_object_ref_sink(parsed)));
}

Branch audioBranch(const std::shared_ptr<PcmHub>& hub, const QString& output) {
    Branch b;
    b.chain.push_back(makeElement("rtpopusdepay"));
    ElementRef dec = makeElement("opusdec");
    g_object_set(dec.get(), "plc", TRUE, nullptr);
    b.chain.push_back(std::move(dec));
    b.chain.push_back(makeElement("audioconvert"));
    b.chain.push_back(makeElement("audioresample"));
    b.chain.push_back(makeCapsFilter(QStringLiteral("audio/x-raw,format=S16LE,rate=48000,layout=interleaved")));
    // The received level, measured as a capture's is and ahead of the playback volume, so a
    // viewer that mutes playback still sees the camera's sound.
    b.chain.push_back(makeLevelMeter(hub->level()));
    b.chain.push_back(makeElement("tee"));
    GstElement* tee = b.chain.back().get();

    // PCM for the host's tap.
    ElementRef pcmQueue = makeElement("queue");
    ElementRef pcmSink = makeElement("appsink");
    g_object_set(pcmSink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    setSampleHandler(pcmSink.get(), [hub](GstSample* sample) { hub->push(sample); });
    // Playback, muted while the track is disabled. A device that stops taking sound (unplugged,
    // suspended, a sound server that hangs) must not hold up the taps beside it nor make the jitter
    // buffer in front keep every packet: its queue lets go of the oldest sound instead of waiting.
    ElementRef playQueue = makeElement("queue");
    g_object_set(playQueue.get(), "leaky", 2 /* downstream */, "max-size-buffers", 0u, "max-size-bytes", 0u,
                 "max-size-time", static_cast<guint64>(kPlaybackBacklogNs), nullptr);
    ElementRef volume = makeElement("volume");
    ElementRef out = makePlaybackSink(output);
    // A sink joins the running pipeline without a preroll; a described bin handles its own.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(out.get()), "async"))
        g_object_set(out.get(), "async", FALSE, nullptr);
    b.volume = volume.get();
    b.links = {{tee, pcmQueue.get()}, {pcmQueue.get(), pcmSink.get()}, {tee, playQueue.get()},
               {playQueue.get(), volume.get()}, {volume.get(), out.get()}};
    for (ElementRef* e : {&pcmQueue, &pcmSink, &playQueue, &volume, &out}) b.extra.push_back(std::move(*e));
    return b;
}

// Puts a built branch into the running pipeline and links `pad` to its head.
void install(GstElement* pipeline, GstPad* pad, const Branch& b) {
    std::vector<GstElement*> chain;
    for (const auto& e : b.chain) chain.push_back(e.get());
    try {
        addAndLink(pipeline, chain);
        for (const auto& e : b.extra) {
            if (!gst_bin_add(GST_BIN(pipeline), e.get())) {
                throw RtcError(QStringLiteral("cannot add %1 to %2").arg(nameOf(e.get()), nameOf(pipeline)));
            }
        }
        for (const auto& [from, to] : b.links) {
            if (!gst_element_link(from, to)) throw RtcError(QStringLiteral("cannot link %1 to %2").arg(nameOf(from), nameOf(to)));
        }
        // Sinks first: the extra elements are the far end of the branch.
        std::vector<GstElement*> startOrder = chain;
        for (const auto& e : b.extra) startOrder.push_back(e.get());
        syncWithParent(startOrder);
        PadRef head(gst_element_get_static_pad(chain.front(), "sink"));
        linkPads(pad, head.get());
    } catch (const RtcError&) {
        dropFromBin(pipeline, b.all());
        throw;
    }
}

void discard(GstElement* pipeline, GstPad* pad) {
    try {
        ElementRef sink = makeElement("fakesink");
        g_object_set(sink.get(), "sync", FALSE, "async", FALSE, nullptr);
        addAndLink(pipeline, {sink.get()});
        try {
            syncWithParent({sink.get()});
            PadRef sinkPad(gst_element_get_static_pad(sink.get(), "sink"));
            linkPads(pad, sinkPad.get());
        } catch (const RtcError&) {
            dropFromBin(pipeline, {sink.get()});
            throw;
        }
    } catch (const RtcError& e) {
        qCCritical(lcRtcReceive).noquote() << "cannot discard what arrives on" << nameOf(pad) << ":" << e.what();
    }
}

}  // namespace

void attachReceiveBranch(const ReceiveTarget& target, GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    CapsRef caps(gst_pad_get_current_caps(pad));
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure* s = caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const QString media = QString::fromUtf8(s ? gst_structure_get_string(s, "media") : "");
    const QString encoding = QString::fromUtf8(s ? gst_structure_get_string(s, "encoding-name") : "").toUpper();
    guint mline = 0;
    QString mid = midOfPad(pad, &mline);
    if (mid.isEmpty()) mid = QStringLiteral("m%1").arg(mline);
    qCDebug(lcRtcReceive) << "receiving" << media << encoding << "on m-line" << mline << mid;

    const std::optional<MediaFormat> format = decodableFormat(media, encoding);
    if (!format) {
        qCInfo(lcRtcReceive) << "no decoder for" << media << encoding << "- discarding";
        discard(target.pipeline, pad);
        return;
    }
    try {
        if (!format->isAudio()) {
            install(target.pipeline, pad, videoBranch(format->videoCodec, target.hubs->video(mid)));
        } else {
            auto hub = target.hubs->audio(mid, QString());
            Branch branch = audioBranch(hub, target.audioOutput);
            install(target.pipeline, pad, branch);
            hub->setPlaybackVolume(branch.volume);
            if (const auto ssrc = ssrcOf(s)) hub->setSsrc(*ssrc);
        }
    } catch (const RtcError& e) {
        qCCritical(lcRtcReceive).noquote() << "cannot receive" << media << encoding << "on m-line" << mline << mid << ":"
                                           << e.what() << "- discarding it";
        discard(target.pipeline, pad);
    }
}

}  // namespace orvanta::rtc::gst
