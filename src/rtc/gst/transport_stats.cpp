/*
 * Reads statistics from what a webrtcbin contains: the ICE agent for the selected pair, session 0
 * of its rtpbin for received streams, and the DTLS decoders for the peer's certificate. The three
 * public functions are independent of each other and keep no state. A part that is not there yet
 * shortens the list rather than raising an error. The time stamp is passed in, so reports gathered
 * in one round can share it.
 */
#include "rtc/gst/transport_stats.h"

#include "rtc/gst/dtls_identity.h"
#include "rtc/gst/gst_ptr.h"
#include "rtc/gst/ice_agent.h"
#include "rtc/gst/pipeline_util.h"

#include <agent.h>

namespace orvanta::rtc::gst {

namespace {

QString candidateTypeName(NiceCandidateType type) {
    switch (type) {
    case NICE_CANDIDATE_TYPE_HOST: return QStringLiteral("host");
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return QStringLiteral("srflx");
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return QStringLiteral("prflx");
    case NICE_CANDIDATE_TYPE_RELAYED: return QStringLiteral("relay");
    }
    // Reached only by a value outside the four listed; the report then carries an empty
    // candidateType.
    return {};
}

StatsReport candidateReport(const NiceCandidate* c, const QString& type, double now) {
    gchar address[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, address);
    const int port = static_cast<int>(nice_address_get_port(&c->addr));
    const bool udp = c->transport == NICE_CANDIDATE_TRANSPORT_UDP;
    // The id is built from role, address and port, so a candidate keeps its id from one poll to
    // the next and the pair can refer to it. It leaves out the candidate type, which
    // reportKnownType() may still change.
    return StatsReport::make(type, QStringLiteral("%1-%2-%3").arg(type, QString::fromUtf8(address)).arg(port), now,
                             {{QStringLiteral("address"), QString::fromUtf8(address)},
                              {QStringLiteral("port"), port},
                              {QStringLiteral("candidateType"), candidateTypeName(c->type)},
                              {QStringLiteral("priority"), static_cast<qulonglong>(c->priority)},
                              {QStringLiteral("protocol"), udp ? QStringLiteral("udp") : QStringLiteral("tcp")}});
}

// Reports the type of the signalled (non peer-reflexive) candidate at the same address as `c`;
// frees `known`.
void reportKnownType(GSList* known, const NiceCandidate* c, StatsReport& report,
                     gboolean (*sameAddress)(const NiceAddress*, const NiceAddress*)) {
    // The first match wins, and only the type is overwritten: address, port, priority and id stay
    // those of the candidate in use. Without a match the report keeps "prflx". An empty list is a
    // null pointer, which both the loop and the free accept.
    for (GSList* it = known; it; it = it->next) {
        auto* k = static_cast<NiceCandidate*>(it->data);
        if (k->type != NICE_CANDIDATE_TYPE_PEER_REFLEXIVE && sameAddress(&k->addr, &c->addr)) {
            report.values.insert(QStringLiteral("candidateType"), candidateTypeName(k->type));
            break;
        }
    }
    g_slist_free_full(known, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

// The algorithm is a fixed label, so the fingerprint passed in must be a SHA-256 one. With the
// fingerprint in the id, our certificate and the peer's get different ids.
StatsReport certificateReport(const QString& fingerprint, double now) {
    return StatsReport::make(QStringLiteral("certificate"), QStringLiteral("certificate-") + fingerprint, now,
                             {{QStringLiteral("fingerprint"), fingerprint},
                              {QStringLiteral("fingerprintAlgorithm"), QStringLiteral("sha-256")}});
}

}  // namespace

QList<StatsReport> selectedPairReports(GstElement* webrtc, quint64 packetsReceived, double now) {
    const NiceAgentRef agent = niceAgentOf(webrtc);
    const std::optional<SelectedPair> selected = selectedPair(agent.get());
    if (!selected) return {};
    StatsReport l = candidateReport(selected->local, QStringLiteral("local-candidate"), now);
    StatsReport r = candidateReport(selected->remote, QStringLiteral("remote-candidate"), now);
    // The remote comparison includes the port, since signalled candidates at one IP address on
    // ports 5000 and 5001 are different candidates and may differ in type.
    if (selected->remote->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) {
        // A check that arrives before the peer's candidate is learnt as peer-reflexive; once the
        // signalled candidate with the same address is known, a browser reports that one's type,
        // and so do we.
        reportKnownType(nice_agent_get_remote_candidates(agent.get(), selected->stream, 1), selected->remote, r,
                        nice_address_equal);
    }
    // Here the port must be ignored: a candidate listed with port 9 and a connection from port
    // 50123 would otherwise never match. Only the IP address ties them together.
    if (selected->local->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) {
        // An active TCP candidate (port 9) connects from an ephemeral port, which the agent
        // learns as a peer-reflexive local candidate; on one of our own addresses it is a host
        // candidate, as a browser reports it.
        reportKnownType(nice_agent_get_local_candidates(agent.get(), selected->stream, 1), selected->local, l,
                        nice_address_equal_no_port);
    }
    // Built last because it needs the ids of both candidates. Its own id comes from the stream
    // number, so it stays the same when the agent moves to another pair. The three state values
    // are constants because only a selected pair gets this far.
    const StatsReport pair = StatsReport::make(
        QStringLiteral("candidate-pair"), QStringLiteral("candidate-pair-%1").arg(selected->stream), now,
        {{QStringLiteral("localCandidateId"), l.id},
         {QStringLiteral("remoteCandidateId"), r.id},
         {QStringLiteral("selected"), true},
         {QStringLiteral("nominated"), true},
         {QStringLiteral("state"), QStringLiteral("succeeded")},
         {QStringLiteral("packetsReceived"), static_cast<qulonglong>(packetsReceived)}});
    return {pair, l, r};
}

QList<StatsReport> inboundRtpReports(GstElement* webrtc, const SsrcLevel& levelOf, double now) {
    ElementRef rtpbin(gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin"));
    if (!rtpbin) return {};
    // Stays null if the signal yields no session. A session that is returned comes with a
    // reference of our own, released as soon as the statistics have been read.
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin.get(), "get-internal-session", 0u, &session);
    if (!session) return {};
    GstStructure* stats = nullptr;
    g_object_get(session, "stats", &stats, nullptr);
    g_object_unref(session);
    if (!stats) return {};
    // Takes ownership of the structure for the rest of the function. The array and the source
    // structures below are borrowed from it, so it must outlive the loop.
    StructureRef statsRef(stats);
    QList<StatsReport> reports;
    const GValue* sources = gst_structure_get_value(stats, "source-stats");
    // The session still reports a GValueArray.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* array = sources && G_VALUE_HOLDS(sources, g_value_array_get_type())
                      ? static_cast<GValueArray*>(g_value_get_boxed(sources))
                      : nullptr;
    for (guint i = 0; array && i < array->n_values; ++i) {
        const GstStructure* src = gst_value_get_structure(g_value_array_get_nth(array, i));
        // These defaults stand when a field is missing: a source without the "internal" flag
        // counts as our own and is skipped, and one without a clock rate is reported without a
        // kind.
        gboolean internal = TRUE;
        guint ssrc = 0;
        gint clockRate = -1;
        guint64 octets = 0, packets = 0;
        gst_structure_get_boolean(src, "internal", &internal);
        gst_structure_get_uint(src, "ssrc", &ssrc);
        gst_structure_get_int(src, "clock-rate", &clockRate);
        gst_structure_get_uint64(src, "octets-received", &octets);
        gst_structure_get_uint64(src, "packets-received", &packets);
        // Internal sources are the session's own; a remote one appears only once a packet has been
        // counted for it.
        if (internal || packets == 0) continue;
        StatsReport r = StatsReport::make(QStringLiteral("inbound-rtp"), QStringLiteral("inbound-rtp-%1").arg(ssrc), now,
                                          {{QStringLiteral("ssrc"), ssrc},
                                           {QStringLiteral("bytesReceived"), static_cast<qulonglong>(octets)},
                                           {QStringLiteral("packetsReceived"), static_cast<qulonglong>(packets)}});
        // The kind is inferred from the clock rate: 90000 gives video and 48000 gives audio, while
        // a rate such as 8000 leaves the report without a kind or level. When `levelOf` has no
        // value, the key is left out rather than set to zero. `levelOf` must hold a callable, as
        // it is called without a check.
        if (clockRate == 90000) r.values.insert(QStringLiteral("kind"), QStringLiteral("video"));
        if (clockRate == 48000) {
            r.values.insert(QStringLiteral("kind"), QStringLiteral("audio"));
            if (const auto level = levelOf(ssrc)) r.values.insert(QStringLiteral("audioLevel"), *level);
        }
        reports << r;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return reports;
}

QList<StatsReport> certificateReports(GstElement* webrtc, const QString& ownFingerprint, double now) {
    QList<StatsReport> reports{certificateReport(ownFingerprint, now)};
    // A decoder has no peer certificate before its handshake, so the search goes on to the first
    // that yields a fingerprint. Stopping there keeps the list at two reports at most, ours first,
    // even with several decoders.
    for (const auto& decoder : findElements(webrtc, {"dtlssrtpdec"})) {
        gchar* pem = nullptr;
        g_object_get(decoder.get(), "peer-pem", &pem, nullptr);
        const QString fingerprint = pem ? certificateFingerprint(QByteArray(pem)) : QString();
        g_free(pem);
        if (!fingerprint.isEmpty()) {
            reports << certificateReport(fingerprint, now);
            break;
        }
    }
    return reports;
}

}  // namespace orvanta::rtc::gst
