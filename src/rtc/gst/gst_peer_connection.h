#pragma once

#include "rtc/gst/lifetime.h"
#include "rtc/gst/liveness_watch.h"
#include "rtc/gst/pending_result.h"
#include "rtc/gst/peer_transport.h"
#include "rtc/gst/remote_candidate_gate.h"
#include "rtc/gst/sdp_info.h"
#include "rtc/media_settings.h"
#include "rtc/peer_connection.h"

#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvanta::rtc::gst {

class GstMediaTrack;
class GstRtpReceiver;
class GstRtpSender;
class MainThreadGate;
class PeerRegistry;
class Reaper;
class ReceiveHubs;
class TimeSource;

// RTCPeerConnection over webrtcbin. The object the app holds stays the same for the life of the
// link; the webrtcbin underneath (a PeerTransport) is replaced on an ICE restart, because
// webrtcbin 1.22 cannot restart ICE in place:
//  - offering side: createOffer with iceRestart builds a fresh transport with the same
//    senders and m-lines, whose offer carries new ICE credentials (and a new DTLS fingerprint);
//  - answering side: a remote offer whose ice-ufrag differs from the current remote description
//    is a restart; the connection builds a fresh transport and answers from it.
// Remote tracks keep feeding the same objects across the swap. A media watchdog reports
// "disconnected" and then "failed" when a connected transport stops receiving anything, which
// webrtcbin itself does not notice.
class GstPeerConnection : public PeerConnection {
    Q_OBJECT
public:
    // `time` drives the liveness watch.
    GstPeerConnection(QString id, IceServerConfig ice, const MediaSettings& settings, std::shared_ptr<Reaper> reaper,
                      std::shared_ptr<PeerRegistry> registry, std::shared_ptr<TimeSource> time);
    ~GstPeerConnection() override;

    QString id() const override { return _id; }
    QCoro::Task<SessionDescription> createOffer(OfferOptions options) override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<> setLocalDescription(SessionDescription description) override;
    QCoro::Task<> setRemoteDescription(SessionDescription description) override;
    std::optional<SessionDescription> localDescription() const override { return _local; }
    std::optional<SessionDescription> remoteDescription() const override { return _remote; }
    QCoro::Task<> addCandidate(IceCandidate candidate) override;
    RtpSender* addTrack(std::shared_ptr<MediaStreamTrack> track, QStringList streamIds) override;
    QList<RtpSender*> senders() const override;
    QList<RtpReceiver*> receivers() const override;
    QCoro::Task<QList<StatsReport>> getStats() override;
    IceConnectionState iceConnectionState() const override { return _reported; }
    SignalingState signalingState() const override { return _signaling; }
    QCoro::Task<> close() override;

    // Cuts the current transport off the network in both directions (tests of recovery).
    void simulateNetworkCut(bool cut);
    // How many transports this connection has built (1 + ICE restarts).
    int transportGeneration() const { return _generation; }
    std::shared_ptr<MediaStreamTrack> remoteTrack(const QString& trackId) const;

private:
    using Reply = std::shared_ptr<GstStructure>;
    enum class Role { Offerer, Answerer };

    void buildTransport(Role role, const SdpInfo* plan);
    void dropTransport();
    // Starts a webrtcbin call and returns what to await for its reply: bound to the current
    // transport (replaced or closed, the wait ends with an error) and bounded in time. Callers
    // build the request in a statement of its own: GCC 12 destroys the captures of a lambda
    // temporary twice when it is created inside a co_await expression.
    PendingResult<Reply> call(const QString& what, const std::function<void(PeerTransport&, PeerTransport::Reply)>& op);
    QCoro::Task<> applyRemoteToTransport(SessionDescription description);
    void alignPayloadTypes(const SdpInfo& offer);
    void applyRemoteCandidates(const QList<IceCandidate>& candidates);
    void syncReceivers(const SdpInfo& remote);
    void assignSenderMids(const SdpInfo& local);
    void setSignaling(SignalingState state);
    QCoro::Task<> waitForSendersFlowing();
    // Which m-line each sender takes in `info` (by mid, else the first free sending m-line of
    // its kind), in sender order; -1 for none.
    std::vector<int> senderMlines(const SdpInfo& info, bool sendingOnly) const;
    // A description webrtcbin made, with what it leaves out or gets wrong: every sending
    // m-line's msid, and the fingerprint of the transport's own DTLS certificate.
    SessionDescription completedLocal(SessionDescription description) const;

    void onIceCandidate(unsigned mline, const QString& candidate);
    void releaseCandidate(unsigned mline, const QString& candidate);
    void onTransportIceState(GstWebRTCICEConnectionState state);
    void checkLiveness();
    PacketCounts packetCounts() const;
    void updateReportedState();

    const QString _id;
    const IceServerConfig _ice;
    const MediaSettings _settings;
    std::shared_ptr<Reaper> _reaper;
    std::shared_ptr<PeerRegistry> _registry;
    std::shared_ptr<ReceiveHubs> _hubs;

    std::unique_ptr<PeerTransport> _transport;
    std::shared_ptr<MainThreadGate> _gate;
    int _generation = 0;

    std::vector<std::unique_ptr<GstRtpSender>> _senders;
    std::vector<std::unique_ptr<GstRtpReceiver>> _receivers;
    std::map<QString, std::shared_ptr<MediaStream>> _remoteStreams;

    std::optional<SessionDescription> _local;
    std::optional<SessionDescription> _remote;
    std::optional<SdpInfo> _remoteInfo;
    std::optional<SdpInfo> _localInfo;
    std::optional<SessionDescription> _deferredOffer;  // applied to webrtcbin at createAnswer
    RemoteCandidateGate _candidateGate;  // one per transport

    // Every wait of this connection ends when it closes or is destroyed; every webrtcbin call
    // also when its transport is replaced.
    Lifetime _lifetime;
    std::unique_ptr<Lifetime> _transportLifetime;

    GstWebRTCICEConnectionState _transportState = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    IceConnectionState _reported = IceConnectionState::New;
    SignalingState _signaling = SignalingState::Stable;
    bool _closed = false;
    // Local candidates of a fresh transport wait until its local description has been set, so
    // that they reach the peer after the description they belong to.
    bool _holdCandidates = false;
    QList<QPair<unsigned, QString>> _heldCandidates;  // m-line, candidate
    // The mids of the session a restart rebuilt, by m-line index, for the new offer.
    QStringList _restartMids;

    // Media liveness, checked every 250 ms.
    std::shared_ptr<TimeSource> _time;
    QTimer _watchdog;
    LivenessWatch _liveness;
    // A transport rebuilt for a restart nudges the peer (PeerTransport::nudgePeer) until the
    // first packet arrives. When we are the DTLS server we send nothing of our own before the
    // peer's handshake, and a browser keeps sending that handshake over its previous path,
    // towards the transport we dropped, until data shows it the new one; its retransmissions
    // meanwhile back off to seconds apart.
    bool _nudging = false;
};

}  // namespace orvanta::rtc::gst
