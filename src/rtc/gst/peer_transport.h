#pragma once

#include "rtc/gst/gst_ptr.h"
#include "rtc/gst/media_format.h"
#include "rtc/media_settings.h"
#include "rtc/rtc_types.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace orvanta::rtc::gst {

class MainThreadGate;
class ReceiveHubs;
class Reaper;

// ICE servers in webrtcbin's terms.
struct IceServerConfig {
    QString stunServer;       // "stun://host:port", or empty
    QStringList turnServers;  // "turn(s)://user:credential@host:port?transport=udp|tcp"
    bool relayOnly = false;
};

// What a transport reports; each runs on the main thread (through the connection's gate).
struct TransportEvents {
    std::function<void(unsigned mlineIndex, QString candidate)> iceCandidate;
    std::function<void(GstWebRTCICEConnectionState state)> iceConnectionState;
};

// A webrtcbin in its own pipeline with its send branches (appsrc, payloader) and receive
// branches (depayloader, decoder, appsink into the connection's hubs). A peer connection owns
// one at a time; an ICE restart replaces it with a fresh one. Everything webrtcbin calls back
// reaches the connection only through the gate.
class PeerTransport {
public:
    // The reply structure; null when webrtcbin answered without one (a successful
    // set-description), a structure named kInterruptedReply when it never answered.
    using Reply = std::function<void(std::shared_ptr<GstStructure> reply)>;
    static constexpr const char* kInterruptedReply = "orvanta-interrupted";

    PeerTransport(const IceServerConfig& ice, const MediaSettings& settings, std::shared_ptr<MainThreadGate> gate,
                  TransportEvents events, std::shared_ptr<ReceiveHubs> hubs, std::shared_ptr<Reaper> reaper);
    // Closes nothing by itself: the pipeline goes to NULL on the reaper.
    ~PeerTransport();
    PeerTransport(const PeerTransport&) = delete;
    PeerTransport& operator=(const PeerTransport&) = delete;

    void start();

    // A sending m-line: appsrc (encoded caps) -> payloader -> webrtcbin. Returns the appsrc.
    GstElement* addSendPort(const MediaFormat& format, int payloadType, const QString& streamId);
    // A receive-only m-line (used to rebuild an m-line the remote side sends on).
    void addReceiveOnly(const MediaFormat& format, int payloadType);
    // Re-labels a send port's payload type to what the remote offer uses for its codec.
    void setPayloadType(GstElement* appsrc, int payloadType);

    // Promise-based webrtcbin calls; the reply (null when webrtcbin gave none) arrives on the
    // main thread, and not at all once the gate is closed.
    void createOffer(Reply reply);
    void createAnswer(Reply reply);
    void setLocalDescription(const QString& type, const QString& sdp, Reply reply);
    void setRemoteDescription(const QString& type, const QString& sdp, Reply reply);
    void getStats(Reply reply);
    void addIceCandidate(unsigned mlineIndex, const QString& candidate);

    // Packets that arrived over the network (DTLS, RTP, RTCP) since the start. Main thread.
    quint64 packetsReceived();
    // Of those, the ones that show the peer's media arriving: RTP, and the DTLS handshake before
    // it (packet_kind.h). Main thread.
    quint64 mediaPacketsReceived();
    // Sends one small packet that is neither STUN, DTLS nor RTP over the selected candidate
    // pair; every peer drops it. A browser on the controlled side moves its media path to the
    // pair where data last arrived, so this pulls it onto a new pair at once. Main thread.
    void nudgePeer();
    // Drops everything in and out (a network cut, for tests of the recovery path).
    void setBlackhole(bool on);

    GstElement* webrtcbin() const { return _webrtc.get(); }

    // Reports webrtcbin's own statistics lack or get wrong (transport_stats.h): the selected
    // candidate pair with its candidates, inbound-rtp per remote source, and the certificates.
    // Main thread.
    QList<StatsReport> statsReports() const;
    // "AB:CD:..." (SHA-256) of this transport's DTLS certificate; its descriptions must carry it.
    QString dtlsFingerprint() const;
    // The mid of the transceiver at an m-line, or of the transceiver a send port feeds ("" while
    // not negotiated).
    QString midOfMline(unsigned mlineIndex) const;
    QString midOfSendPort(GstElement* appsrc) const;
    // Whether media has reached webrtcbin through a send port: only then does webrtcbin know the
    // SSRC and write it into a description, and a receiver needs that SSRC to tell two m-lines
    // of one kind apart.
    bool sendPortFlowing(GstElement* appsrc) const;

    struct Core;

private:
    void instrumentNetworkElements();

    std::shared_ptr<Core> _core;
    std::shared_ptr<Reaper> _reaper;
    ElementRef _pipeline;
    ElementRef _webrtc;
};

}  // namespace orvanta::rtc::gst
