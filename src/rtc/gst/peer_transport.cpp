/*
 * Wraps one webrtcbin in its own pipeline and turns its signals, promises and packets into calls
 * and counters the owner can use from the main thread. Encoded media goes from an appsrc through a
 * payloader and a capsfilter into webrtcbin, while each pad webrtcbin adds is handed to
 * attachReceiveBranch. Signal handlers and promise replies run on GStreamer's threads, so they
 * copy what they need and post it through the gate. The signal handlers share ownership of one
 * Core, which therefore outlives the transport object until its pipeline is gone. Handlers that
 * must see webrtcbin's inner elements are connected before start(), and the destructor leaves
 * stopping to the reaper.
 */
#include "rtc/gst/peer_transport.h"

#include "rtc/gst/dtls_identity.h"
#include "rtc/gst/ice_agent.h"
#include "rtc/gst/level_meter.h"
#include "rtc/gst/main_thread_gate.h"
#include "rtc/gst/packet_kind.h"
#include "rtc/gst/pipeline_util.h"
#include "rtc/gst/reaper.h"
#include "rtc/gst/receive_branch.h"
#include "rtc/gst/receive_hubs.h"
#include "rtc/gst/transport_stats.h"
#include "rtc/rtc_error.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <agent.h>
#include <gst/app/gstappsrc.h>

#include <mutex>
#include <set>

Q_LOGGING_CATEGORY(lcRtcTransport, "orvanta.rtc.transport", QtInfoMsg)

namespace orvanta::rtc::gst {

// State shared between the main thread and GStreamer's threads. Signal closures each hold a
// shared_ptr to it and pad probes a raw pointer. The pipeline pointer stays borrowed because an
// owning one would form a cycle: the pipeline's closures already own the Core.
struct PeerTransport::Core {
    std::shared_ptr<MainThreadGate> gate;
    TransportEvents events;
    std::shared_ptr<ReceiveHubs> hubs;
    MediaSettings settings;
    GstElement* pipeline = nullptr;  // borrowed: outlives every callback of its elements
    // The counters and the blackhole flag are atomic because probes on streaming threads use them
    // while the main thread reads or sets them without taking the mutex.
    std::atomic<quint64> packets{0};
    std::atomic<quint64> mediaPackets{0};  // RTP and DTLS (see packet_kind.h)
    std::atomic<bool> blackhole{false};
    std::mutex mutex;
    // Guarded by the mutex. The pointers serve only as identities of elements that already carry a
    // probe and are not dereferenced.
    std::set<GstElement*> instrumented;
    DtlsIdentity dtls;  // this transport's own DTLS certificate and key
};

namespace {

using CorePtr = std::shared_ptr<PeerTransport::Core>;

constexpr const char* kInterrupted = PeerTransport::kInterruptedReply;

// Connects a webrtcbin/rtpbin signal to a handler that shares ownership of the core.
template <typename Handler>
void connectShared(gpointer instance, const char* signal, Handler handler, const CorePtr& core) {
    // Each connection gets its own heap-allocated CorePtr, which the closure's destroy notify
    // deletes when the handler is disconnected or the instance dies. The Core thus lives at least
    // as long as any handler that can still run.
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new CorePtr(core),
                          [](gpointer data, GClosure*) { delete static_cast<CorePtr*>(data); }, GConnectFlags(0));
}

// The reference points into the closure's own allocation, so it is good for the length of the
// handler; work posted for later has to copy what it uses.
const CorePtr& coreOf(gpointer data) { return *static_cast<CorePtr*>(data); }

// These caps pin the RTP format both in a send port's capsfilter and as the codec of a
// receive-only transceiver. VP8 with payload type 96, for example, gives
// encoding-name=VP8,payload=96,clock-rate=90000; audio returns early, so its videoCodec is never
// looked at.
QString payloaderCaps(const MediaFormat& format, int pt) {
    if (format.isAudio()) {
        return QStringLiteral("application/x-rtp,media=audio,encoding-name=OPUS,payload=%1,clock-rate=48000").arg(pt);
    }
    switch (format.videoCodec) {
        case VideoCodec::H264:
            return QStringLiteral(
                       "application/"
                       "x-rtp,media=video,encoding-name=H264,payload=%1,clock-rate=90000,"
                       "packetization-mode=(string)1,profile-level-id=(string)42e01f")
                .arg(pt);
        case VideoCodec::VP8:
            break;
    }
    return QStringLiteral("application/x-rtp,media=video,encoding-name=VP8,payload=%1,clock-rate=90000").arg(pt);
}

// This is what the code pushing into a send port's appsrc must deliver. H264 has to come as a byte
// stream with one whole access unit per buffer, as the caps promise that to the payloader.
QString encodedCapsOf(const MediaFormat& format) {
    if (format.isAudio()) return QStringLiteral("audio/x-opus");
    switch (format.videoCodec) {
        case VideoCodec::H264:
            return QStringLiteral("video/x-h264,stream-format=byte-stream,alignment=au");
        case VideoCodec::VP8:
            break;
    }
    return QStringLiteral("video/x-vp8");
}

ElementRef makePayloader(const MediaFormat& format, int pt) {
    ElementRef pay;
    if (format.isAudio()) {
        pay = makeElement("rtpopuspay");
    } else if (format.videoCodec == VideoCodec::H264) {
        pay = makeElement("rtph264pay");
        // -1 repeats the H264 parameter sets with every IDR frame, so a receiver that joins late
        // or lost the first ones can start decoding at the next key frame.
        g_object_set(pay.get(), "config-interval", -1, nullptr);
        gst_util_set_object_arg(G_OBJECT(pay.get()), "aggregate-mode", "zero-latency");
    } else {
        pay = makeElement("rtpvp8pay");
        gst_util_set_object_arg(G_OBJECT(pay.get()), "picture-id-mode", "15-bit");
    }
    // 1200 bytes per RTP packet leaves room for the SRTP, UDP, IP and relay overhead within a
    // usual 1500-byte network MTU, which avoids IP fragmentation.
    g_object_set(pay.get(), "pt", static_cast<guint>(pt), "mtu", 1200u, nullptr);
    return pay;
}

// GStreamer emits pad-added for every new pad, so the sink pads addSendPort requests pass through
// here as well as the source pads of incoming media. The hubs pointer is borrowed from the Core,
// which the closure keeps alive.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    const CorePtr& core = coreOf(data);
    attachReceiveBranch(ReceiveTarget{core->pipeline, core->hubs.get(), core->settings.audioOutput},
                        pad);
}

// The candidate string belongs to the signal emission and is gone by the time the main thread runs
// the posted call, hence the QString copy. A null candidate is passed on as an empty string.
void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    const CorePtr& core = coreOf(data);
    const QString line = QString::fromUtf8(candidate ? candidate : "");
    auto events = core->events;
    core->gate->post([events, mline, line] {
        if (events.iceCandidate) events.iceCandidate(mline, line);
    });
}

// A notify signal carries no value, so the state is read back here. When two changes follow each
// other quickly, both notifications may read the later state, and the receiver has to cope with a
// repeated one.
void onIceStateNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
    const CorePtr& core = coreOf(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    auto events = core->events;
    core->gate->post([events, state] {
        if (events.iceConnectionState) events.iceConnectionState(state);
    });
}

// webrtcbin makes its DTLS elements when it first needs a transport; they get this transport's
// own certificate before they start (and before webrtcbin reads the fingerprint from them).
void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // The signal is connected on the pipeline and fires for elements at any depth, so everything
    // except the DTLS decoder is passed over by its factory name.
    if (!factory || !g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "dtlssrtpdec")) return;
    const CorePtr& core = coreOf(data);
    gchar* current = nullptr;
    // g_object_get hands out a copy of the string, freed after the comparison. An element without
    // a certificate yields null and counts as not ours.
    g_object_get(element, "pem", &current, nullptr);
    const bool ours = current && core->dtls.pem == current;
    g_free(current);
    // Once only: a second certificate would replace the DTLS connection its encoder shares.
    if (!ours) g_object_set(element, "pem", core->dtls.pem.constData(), nullptr);
}

void onNewSsrc(GstElement* rtpbin, guint session, guint, gpointer) {
    // RTCP at least every second: the peer's liveness watch sees a link that carries no media
    // (a viewer without a microphone) as alive.
    GObject* internal = nullptr;
    // The signal returns a new reference to the session object, released below. It may run again
    // for later sources of the same session, which just sets the same interval once more.
    g_signal_emit_by_name(rtpbin, "get-internal-session", session, &internal);
    if (internal) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(internal), "rtcp-min-interval")) {
            g_object_set(internal, "rtcp-min-interval", static_cast<guint64>(GST_SECOND), nullptr);
        }
        g_object_unref(internal);
    }
}

// Runs on a streaming thread for each datagram. Bytes 0x80 and 111 (Opus) classify as RTP and
// raise both counters; 0x80 and 200 classify as RTCP and raise only the total. With the marker bit
// set, 111 becomes 239, which is above the RTCP range of 192 to 223 and so still RTP.
void countPacket(PeerTransport::Core& core, GstBuffer* buffer) {
    ++core.packets;
    std::uint8_t head[2] = {0, 0};
    // Copies at most two bytes and returns how many there were, so an empty or one-byte buffer is
    // classified by its real size and not by the zeros in head.
    const gsize size = gst_buffer_extract(buffer, 0, head, sizeof head);
    if (isMediaProgress(packetKind(head, size))) ++core.mediaPackets;
}

GstPadProbeReturn countIncoming(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* core = static_cast<PeerTransport::Core*>(data);
    // Tested before counting, so both counters stand still during a simulated cut, just as they
    // would if the network were gone.
    if (core->blackhole) return GST_PAD_PROBE_DROP;
    // A buffer list carries several datagrams in one probe call; each is counted by itself,
    // otherwise the totals would depend on how the source batches them.
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) countPacket(*core, gst_buffer_list_get(list, i));
    } else {
        countPacket(*core, GST_PAD_PROBE_INFO_BUFFER(info));
    }
    return GST_PAD_PROBE_OK;
}

// A buffer dropped by a probe still counts as a successful push for the element upstream, so the
// sending side keeps running during the cut and does not stop with a flow error.
GstPadProbeReturn dropOutgoing(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* core = static_cast<PeerTransport::Core*>(data);
    return core->blackhole ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Completes a promise on the main thread, through the gate, with a copy of its reply.
GstPromise* makePromise(const CorePtr& core, PeerTransport::Reply reply) {
    // Holds its own gate and reply, so a promise can be answered after the transport object is
    // gone. It is freed together with the promise.
    struct Pending {
        std::shared_ptr<MainThreadGate> gate;
        PeerTransport::Reply reply;
    };
    // The change function runs on whichever thread settles the promise, and the wait inside it
    // returns at once because the result is already known. The caller owns the returned promise
    // and must drop its reference after emitting the signal.
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            // webrtcbin answers a successful set-description with no structure at all; a promise
            // that was interrupted (webrtcbin closing) gets a marker instead.
            const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
            const GstStructure* s = replied ? gst_promise_get_reply(promise) : nullptr;
            // The reply structure belongs to the promise, so it is copied. There are three
            // outcomes: a copy of the structure, null for an answer without one, and the empty
            // marker structure for a promise that was interrupted or expired.
            GstStructure* raw = s ? gst_structure_copy(s) : replied ? nullptr : gst_structure_new_empty(kInterrupted);
            std::shared_ptr<GstStructure> copy(raw, [](GstStructure* p) {
                if (p) gst_structure_free(p);
            });
            // Copied out of Pending, which may be freed with the promise before the main thread
            // gets to the posted call.
            auto reply = pending->reply;
            pending->gate->post([reply, copy] { reply(copy); });
        },
        new Pending{core->gate, std::move(reply)}, [](gpointer p) { delete static_cast<Pending*>(p); });
}

// Throws on text that does not parse and on types other than offer, answer and pranswer,
// "rollback" included. The callers run it before they make a promise, so after a throw the reply
// is never called.
SessionDescriptionRef makeDescription(const QString& type, const QString& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), static_cast<guint>(text.size()),
                                     message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        throw RtcError("Malformed session description");
    }
    GstWebRTCSDPType sdpType = GST_WEBRTC_SDP_TYPE_OFFER;
    if (type == QLatin1String("answer")) {
        sdpType = GST_WEBRTC_SDP_TYPE_ANSWER;
    } else if (type == QLatin1String("pranswer")) {
        sdpType = GST_WEBRTC_SDP_TYPE_PRANSWER;
    } else if (type != QLatin1String("offer")) {
        gst_sdp_message_free(message);
        throw RtcError(QStringLiteral("Unknown session description type %1").arg(type));
    }
    // The description takes ownership of the message, which is why only the two failing paths
    // above free it.
    return SessionDescriptionRef(gst_webrtc_session_description_new(sdpType, message));
}

}  // namespace

// Builds everything but starts nothing. The Core has to be filled in before the first signal is
// connected, since the handlers read the gate, events, hubs and certificate from it.
PeerTransport::PeerTransport(const IceServerConfig& ice, const MediaSettings& settings,
                             std::shared_ptr<MainThreadGate> gate, TransportEvents events,
                             std::shared_ptr<ReceiveHubs> hubs, std::shared_ptr<Reaper> reaper)
    : _core(std::make_shared<Core>()), _reaper(std::move(reaper)) {
    _core->gate = std::move(gate);
    _core->events = std::move(events);
    _core->hubs = std::move(hubs);
    _core->settings = settings;
    _core->dtls = makeDtlsIdentity();

    // A new pipeline has a floating reference; sinking it makes _pipeline a real owner that can
    // later hand its reference to the reaper.
    _pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("peer-connection"))));
    _core->pipeline = _pipeline.get();
    useSystemClock(_pipeline.get());
    BusHandlers bus;
    bus.onElement = &storeLevelReading;  // the received sound levels (receive_branch.h)
    prepareBus(_pipeline.get(), QStringLiteral("peer connection"), std::move(bus));

    _webrtc = makeElement("webrtcbin");
    // With max-bundle all m-lines share a single transport, and so one ICE connection and one DTLS
    // handshake.
    gst_util_set_object_arg(G_OBJECT(_webrtc.get()), "bundle-policy", "max-bundle");
    g_object_set(_webrtc.get(), "latency", static_cast<guint>(settings.jitterBufferMs), nullptr);
    if (!ice.stunServer.isEmpty()) g_object_set(_webrtc.get(), "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (const QString& turn : ice.turnServers) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(_webrtc.get(), "add-turn-server", turn.toUtf8().constData(), &ok);
        // A refused server is skipped and the others are still tried. The message leaves out the
        // URL because that contains the user name and credential.
        if (!ok) qCWarning(lcRtcTransport) << "TURN server refused";
    }
    if (ice.relayOnly) gst_util_set_object_arg(G_OBJECT(_webrtc.get()), "ice-transport-policy", "relay");

    // Applied while the pipeline has not started, so candidate gathering already sees the
    // restriction.
    if (!settings.iceLocalAddresses.isEmpty()) {
        restrictToAddresses(niceAgentOf(_webrtc.get()).get(), settings.iceLocalAddresses);
    }

    // Connected before webrtcbin joins the pipeline, so no DTLS element it creates there can
    // appear unnoticed and keep a certificate other than the one dtlsFingerprint() reports.
    connectShared(_pipeline.get(), "deep-element-added", &onDeepElementAdded, _core);
    addAndLink(_pipeline.get(), {_webrtc.get()});
    connectShared(_webrtc.get(), "pad-added", &onPadAdded, _core);
    connectShared(_webrtc.get(), "on-ice-candidate", &onIceCandidate, _core);
    connectShared(_webrtc.get(), "notify::ice-connection-state", &onIceStateNotify, _core);
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(_webrtc.get()), "rtpbin")) {
        connectShared(rtpbin, "on-new-ssrc", &onNewSsrc, _core);
        gst_object_unref(rtpbin);
    }
}

PeerTransport::~PeerTransport() {
    // Stopping a webrtcbin joins its threads; never do that here (this may run inside a
    // queued webrtcbin callback) nor on the UI thread.
    auto pipeline = std::shared_ptr<GstElement>(_pipeline.release(), GstObjectUnref{});
    auto webrtc = std::shared_ptr<GstElement>(_webrtc.release(), GstObjectUnref{});
    // The lambda takes over both references, so the elements stay valid until the reaper has
    // stopped the pipeline. Dropping them then destroys the elements with their signal closures,
    // and those release the last shares of the Core. Until the stop, handlers can still post to
    // the gate.
    _reaper->run([pipeline, webrtc]() mutable {
        stopPipeline(pipeline.get());
        webrtc.reset();
        pipeline.reset();
    });
}

void PeerTransport::start() {
    try {
        setState(_pipeline.get(), GST_STATE_PLAYING);
    } catch (const RtcError& e) {
        throw RtcError(QStringLiteral("Cannot start the peer connection: %1").arg(QString::fromUtf8(e.what())));
    }
}

GstElement* PeerTransport::addSendPort(const MediaFormat& format, int payloadType,
                                       const QString& streamId) {
    // Named "s-send<n>": its thread payloads, encrypts and sends (see video_capture.cpp).
    static std::atomic<unsigned> counter{0};
    // The counter is shared by all transports and wraps after 999. A thread name such as
    // "s-send999:src" has 13 characters and fits the 15 that Linux allows.
    const QByteArray srcName = QByteArray("s-send") + QByteArray::number(counter++ % 1000);
    ElementRef src = makeElement("appsrc", srcName.constData());
    // With do-timestamp off, whoever pushes buffers must stamp them. 4 << 20 is 4,194,304 bytes,
    // the queue level at which appsrc reports that it has enough data.
    g_object_set(src.get(), "is-live", TRUE, "do-timestamp", FALSE, "max-bytes", static_cast<guint64>(4 << 20),
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(src.get()), "format", "time");
    CapsRef encoded = capsFromString(encodedCapsOf(format));
    g_object_set(src.get(), "caps", encoded.get(), nullptr);
    ElementRef pay = makePayloader(format, payloadType);
    ElementRef rtpCaps = makeCapsFilter(payloaderCaps(format, payloadType));
    const std::vector<GstElement*> branch{src.get(), pay.get(), rtpCaps.get()};
    PadRef sink;
    try {
        // The order matters: elements must be in the pipeline before they can link to webrtcbin,
        // and they are brought to its state only once the whole chain is linked, so that no data
        // meets an unlinked pad.
        addAndLink(_pipeline.get(), branch);
        // Requesting the pad makes webrtcbin create or pick the transceiver behind it, which
        // becomes an m-line in a later description.
        sink.reset(gst_element_request_pad_simple(_webrtc.get(), "sink_%u"));
        if (!sink) throw RtcError(QStringLiteral("%1 refused a send pad").arg(nameOf(_webrtc.get())));
        if (!streamId.isEmpty()) g_object_set(sink.get(), "msid", streamId.toUtf8().constData(), nullptr);
        PadRef out(gst_element_get_static_pad(rtpCaps.get(), "src"));
        linkPads(out.get(), sink.get());
        syncWithParent(branch);
    } catch (const RtcError& e) {
        // Undoes a half-built branch, so a failed call leaves neither stray elements in the
        // pipeline nor a requested pad on webrtcbin.
        dropFromBin(_pipeline.get(), branch);
        if (sink) gst_element_release_request_pad(_webrtc.get(), sink.get());
        throw RtcError(QStringLiteral("Cannot send %1: %2")
                           .arg(mediaKindName(format.kind), QString::fromUtf8(e.what())));
    }
    return src.get();  // the pipeline holds it
}

// Follows the links from the appsrc to the payloader and on to the capsfilter, because the number
// is held in both. If an offer uses 120 where the port was made with 96, pt and the caps field
// payload both become 120; changing just one would leave them contradicting each other. An
// unlinked port is left as it is.
void PeerTransport::setPayloadType(GstElement* appsrc, int payloadType) {
    PadRef srcPad(gst_element_get_static_pad(appsrc, "src"));
    PadRef payPad(gst_pad_get_peer(srcPad.get()));
    if (!payPad) return;
    GstElement* pay = gst_pad_get_parent_element(payPad.get());
    if (!pay) return;
    ElementRef payRef(pay);
    g_object_set(pay, "pt", static_cast<guint>(payloadType), nullptr);
    PadRef paySrc(gst_element_get_static_pad(pay, "src"));
    PadRef capsPad(gst_pad_get_peer(paySrc.get()));
    if (!capsPad) return;
    ElementRef capsfilter(gst_pad_get_parent_element(capsPad.get()));
    if (!capsfilter) return;
    GstCaps* current = nullptr;
    g_object_get(capsfilter.get(), "caps", &current, nullptr);
    // Caps can be shared and may only be changed while writable, so the field is set on a copy
    // that then replaces the filter's caps.
    CapsRef updated(gst_caps_copy(current));
    gst_caps_unref(current);
    gst_caps_set_simple(updated.get(), "payload", G_TYPE_INT, payloadType, nullptr);
    g_object_set(capsfilter.get(), "caps", updated.get(), nullptr);
}

// The caps tell webrtcbin which codec and payload type to offer for the line. The signal returns a
// reference of our own, dropped at the end, while webrtcbin keeps the transceiver.
void PeerTransport::addReceiveOnly(const MediaFormat& format, int payloadType) {
    CapsRef caps = capsFromString(payloaderCaps(format, payloadType));
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(_webrtc.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(),
                          &transceiver);
    if (!transceiver) {
        throw RtcError(QStringLiteral("%1 refused a receive-only %2 m-line")
                           .arg(nameOf(_webrtc.get()), mediaKindName(format.kind)));
    }
    gst_object_unref(transceiver);
}

// The promise calls below share this pattern: webrtcbin takes its own reference to the promise
// during the emission, so ours is dropped right after it, and the reply comes later through the
// gate.
void PeerTransport::createOffer(Reply reply) {
    GstPromise* promise = makePromise(_core, std::move(reply));
    g_signal_emit_by_name(_webrtc.get(), "create-offer", nullptr, promise);
    gst_promise_unref(promise);
}

void PeerTransport::createAnswer(Reply reply) {
    GstPromise* promise = makePromise(_core, std::move(reply));
    g_signal_emit_by_name(_webrtc.get(), "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void PeerTransport::setLocalDescription(const QString& type, const QString& sdp, Reply reply) {
    // Parsed first, so that a malformed description throws to the caller before webrtcbin or the
    // promise is involved.
    SessionDescriptionRef description = makeDescription(type, sdp);
    GstPromise* promise = makePromise(_core, std::move(reply));
    g_signal_emit_by_name(_webrtc.get(), "set-local-description", description.get(), promise);
    gst_promise_unref(promise);
}

void PeerTransport::setRemoteDescription(const QString& type, const QString& sdp, Reply reply) {
    SessionDescriptionRef description = makeDescription(type, sdp);
    GstPromise* promise = makePromise(_core, std::move(reply));
    g_signal_emit_by_name(_webrtc.get(), "set-remote-description", description.get(), promise);
    gst_promise_unref(promise);
}

void PeerTransport::getStats(Reply reply) {
    GstPromise* promise = makePromise(_core, std::move(reply));
    // The null pad asks for the statistics of the whole webrtcbin instead of those of one pad.
    g_signal_emit_by_name(_webrtc.get(), "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

// No promise is involved here, so the caller gets no word about a candidate webrtcbin cannot use.
void PeerTransport::addIceCandidate(unsigned mlineIndex, const QString& candidate) {
    g_signal_emit_by_name(_webrtc.get(), "add-ice-candidate", mlineIndex, candidate.toUtf8().constData());
}

QList<StatsReport> PeerTransport::statsReports() const {
    // One timestamp serves all the reports, so rates computed from two calls use the same interval
    // for each of them.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    const auto levelOf = [hubs = _core->hubs](quint32 ssrc) { return hubs->audioLevelOfSsrc(ssrc); };
    return selectedPairReports(_webrtc.get(), _core->packets.load(), now) +
           inboundRtpReports(_webrtc.get(), levelOf, now) +
           certificateReports(_webrtc.get(), _core->dtls.fingerprint, now);
}

void PeerTransport::nudgePeer() {
    const NiceAgentRef agent = niceAgentOf(_webrtc.get());
    const std::optional<SelectedPair> pair = selectedPair(agent.get());
    // Before ICE has selected a pair there is no path to send on, and the call does nothing.
    if (!pair) return;
    // First byte 0xFF: outside every range a WebRTC endpoint demultiplexes (STUN 0-3, DTLS
    // 20-63, RTP/RTCP 128-191), so it is dropped as unknown wherever it lands.
    static const gchar packet[4] = {'\xff', 0, 0, 0};
    nice_agent_send(agent.get(), pair->stream, 1, sizeof packet, packet);
}

QString PeerTransport::dtlsFingerprint() const { return _core->dtls.fingerprint; }

// The transceiver and the mid string both come back owned by us and are released here. A missing
// transceiver and a mid that is not yet assigned both give an empty string.
QString PeerTransport::midOfMline(unsigned mlineIndex) const {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(_webrtc.get(), "get-transceiver", static_cast<gint>(mlineIndex), &transceiver);
    if (!transceiver) return {};
    gchar* mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    QString out = QString::fromUtf8(mid ? mid : "");
    g_free(mid);
    gst_object_unref(transceiver);
    return out;
}

namespace {

// appsrc -> payloader -> capsfilter -> the webrtcbin sink pad it feeds.
PadRef webrtcSinkPadOf(GstElement* appsrc) {
    GstElement* element = appsrc;
    std::vector<ElementRef> hold;
    // Hop 0 goes from the appsrc to the payloader and hop 1 on to the capsfilter, whose peer is
    // the webrtcbin pad. hold keeps the references of the elements passed on the way; a missing
    // link at any step ends in null.
    for (int hop = 0; hop < 2 && element; ++hop) {
        PadRef src(gst_element_get_static_pad(element, "src"));
        PadRef peer(src ? gst_pad_get_peer(src.get()) : nullptr);
        element = peer ? gst_pad_get_parent_element(peer.get()) : nullptr;
        if (element) hold.emplace_back(element);
    }
    if (!element) return nullptr;
    PadRef src(gst_element_get_static_pad(element, "src"));
    return PadRef(src ? gst_pad_get_peer(src.get()) : nullptr);
}

}  // namespace

// A pad has no current caps until the caps event ahead of the first data has reached it, and the
// ssrc field is added by the payloader. Its presence therefore shows that media got all the way
// through the branch.
bool PeerTransport::sendPortFlowing(GstElement* appsrc) const {
    PadRef sinkPad = webrtcSinkPadOf(appsrc);
    if (!sinkPad) return false;
    CapsRef caps(gst_pad_get_current_caps(sinkPad.get()));
    return caps && !gst_caps_is_empty(caps.get()) &&
           gst_structure_has_field(gst_caps_get_structure(caps.get(), 0), "ssrc");
}

QString PeerTransport::midOfSendPort(GstElement* appsrc) const {
    PadRef sinkPad = webrtcSinkPadOf(appsrc);
    if (!sinkPad) return {};
    guint mline = 0;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sinkPad.get(), "transceiver", &transceiver, nullptr);
    if (!transceiver) return {};
    gchar* mid = nullptr;
    g_object_get(transceiver, "mid", &mid, "mlineindex", &mline, nullptr);
    QString out = QString::fromUtf8(mid ? mid : "");
    g_free(mid);
    gst_object_unref(transceiver);
    return out;
}

// webrtcbin creates its network elements only when it needs a transport, so the public methods
// below repeat this search on each call. An element found before is skipped, as a second probe
// would count its packets twice.
void PeerTransport::instrumentNetworkElements() {
    const std::vector<ElementRef> found = findElements(_webrtc.get(), {"nicesrc", "nicesink"});
    std::lock_guard lock(_core->mutex);
    for (const auto& element : found) {
        if (!_core->instrumented.insert(element.get()).second) continue;
        GstElementFactory* factory = gst_element_get_factory(element.get());
        const bool incoming = g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "nicesrc");
        // Incoming data is seen where nicesrc hands it on, outgoing data just before nicesink
        // would send it.
        PadRef pad(gst_element_get_static_pad(element.get(), incoming ? "src" : "sink"));
        if (!pad) continue;
        // The core outlives the pads: the pipeline (and so every pad) goes before the last
        // reference to the core, which its signal handlers hold.
        gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          incoming ? &countIncoming : &dropOutgoing, _core.get(), nullptr);
    }
}

// Counting begins when a call finds the network elements and attaches the probes, so a caller
// watching for progress should compare successive values and poll from early on.
quint64 PeerTransport::packetsReceived() {
    instrumentNetworkElements();
    return _core->packets.load();
}

quint64 PeerTransport::mediaPacketsReceived() {
    instrumentNetworkElements();
    return _core->mediaPackets.load();
}

// The probes read the flag for every buffer, so it takes effect at once and also holds for
// elements that a later call instruments.
void PeerTransport::setBlackhole(bool on) {
    instrumentNetworkElements();
    _core->blackhole = on;
}

}  // namespace orvanta::rtc::gst
