/*
 * Runs a peer connection whose senders, receivers, hubs and session descriptions outlive the
 * webrtcbin transport underneath, so an ICE restart can swap in a fresh PeerTransport and attach
 * the same senders to it. Requests go through call(), which turns the transport's reply callback
 * into something a coroutine can await. Transport events come back through a gate, tagged with the
 * transport's generation. Remote candidates wait for the descriptions they depend on, and local
 * ones are held until a local description is set. The reported ICE state combines the transport's
 * own state with the verdict of a packet watchdog.
 */
#include "rtc/gst/gst_peer_connection.h"

#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/gst_rtp_receiver.h"
#include "rtc/gst/gst_rtp_sender.h"
#include "rtc/gst/main_thread_gate.h"
#include "rtc/gst/peer_registry.h"
#include "rtc/gst/pending_result.h"
#include "rtc/gst/reaper.h"
#include "rtc/gst/receive_hubs.h"
#include "rtc/gst/stats_normalizer.h"
#include "rtc/gst/time_source.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream.h"
#include "rtc/rtc_error.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QUuid>

// Info is the default threshold, so the debug lines below, which print whole descriptions and
// candidates, stay silent until debug is enabled for this category.
Q_LOGGING_CATEGORY(lcRtcPeer, "orvanta.rtc.peer", QtInfoMsg)

namespace orvanta::rtc::gst {

namespace {

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

constexpr const char* kClosed = "Peer connection closed";
// webrtcbin answers in milliseconds, but on a loaded two-core machine the first offer of a
// process has taken 9 s (and its answer is slow to arrive, not lost): half a minute means stuck.
constexpr int kCallTimeoutMs = 30000;
// Only a logging threshold: an answer after 1500 ms is reported as slow and still delivered.
constexpr int kSlowCallMs = 1000;
constexpr int kCloseTimeoutMs = 10000;

// The format of an m-line we rebuild to receive on: the offer's video codec, ours preferred.
MediaFormat receiveFormat(MediaStreamTrack::Kind kind, const SdpMedia& m) {
    if (kind == MediaStreamTrack::Kind::Audio) return MediaFormat::audio();
    // H264 is also the result for an m-line that lists neither codec; buildTransport then finds no
    // payload type for it there and uses the format's default.
    return MediaFormat::video(m.payloadTypes.contains(videoCodecName(VideoCodec::VP8))
                                  ? VideoCodec::VP8
                                  : VideoCodec::H264);
}

IceConnectionState fromGst(GstWebRTCICEConnectionState state) {
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
    }
    // Reached only by a value outside the cases above.
    return IceConnectionState::New;
}

// The error webrtcbin put in a promise reply, if any.
void throwIfFailed(const std::shared_ptr<GstStructure>& reply, const char* what) {
    // No reply counts as success here, which suits the set-description calls. descriptionFrom
    // needs content and rejects a null reply itself.
    if (!reply) return;
    if (gst_structure_has_name(reply.get(), PeerTransport::kInterruptedReply)) {
        throw RtcError(QStringLiteral("%1: webrtcbin was closed").arg(what));
    }
    if (gst_structure_has_field(reply.get(), "error")) {
        // gst_structure_get hands out a copy of the GError, so it is freed here once its text has
        // been taken. It stays null if the field holds something else, hence the "unknown error"
        // text.
        GError* error = nullptr;
        gst_structure_get(reply.get(), "error", G_TYPE_ERROR, &error, nullptr);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
        if (error) g_error_free(error);
        throw RtcError(QStringLiteral("%1: %2").arg(what, text));
    }
}

// `field` serves three purposes: the name of the reply's field, the type of the returned
// description ("offer" or "answer") and the prefix of error messages.
SessionDescription descriptionFrom(const std::shared_ptr<GstStructure>& reply, const char* field) {
    throwIfFailed(reply, field);
    if (!reply) throw RtcError(QStringLiteral("%1: webrtcbin gave no description").arg(field));
    GstWebRTCSessionDescription* raw = nullptr;
    gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    if (!raw) throw RtcError(QStringLiteral("%1: webrtcbin gave no description").arg(field));
    // The getter returned a copy of the boxed description; the ref owns it from here, so a throw
    // further down does not leak it.
    SessionDescriptionRef description(raw);
    GCharRef text(gst_sdp_message_as_text(description->sdp));
    return SessionDescription{QString::fromUtf8(text.get()), QString::fromUtf8(field)};
}

}  // namespace

// The first transport is built right away, so tracks can be attached as soon as the constructor
// returns. It has no plan because there is no earlier session whose m-lines would have to be
// matched.
GstPeerConnection::GstPeerConnection(QString id, IceServerConfig ice, const MediaSettings& settings,
                                     std::shared_ptr<Reaper> reaper, std::shared_ptr<PeerRegistry> registry,
                                     std::shared_ptr<TimeSource> time)
    : _id(std::move(id)),
      _ice(std::move(ice)),
      _settings(settings),
      _reaper(std::move(reaper)),
      _registry(std::move(registry)),
      _hubs(std::make_shared<ReceiveHubs>()),
      _lifetime(QString::fromLatin1(kClosed)),
      _time(std::move(time)),
      _liveness(settings.livenessDisconnectMs, settings.livenessFailMs) {
    _registry->add(this);
    _watchdog.setInterval(250);
    connect(&_watchdog, &QTimer::timeout, this, &GstPeerConnection::checkLiveness);
    buildTransport(Role::Offerer, nullptr);
}

GstPeerConnection::~GstPeerConnection() {
    // First: a wait of this connection that is about to be resumed must see it gone.
    _lifetime.end();
    _registry->remove(this);
    // After close() the transport is gone and the tracks are marked ended, so only a connection
    // that was never closed has work left. Unlike close(), this path does not wait for the reaper.
    if (!_closed) {
        _closed = true;
        dropTransport();
        for (const auto& r : _receivers) r->gstTrack()->markEnded();
    }
}

void GstPeerConnection::buildTransport(Role role, const SdpInfo* plan) {
    dropTransport();
    _gate = MainThreadGate::create(this);
    TransportEvents events;
    // Calls an old transport queued before its gate closed are dropped by generation.
    const int generation = _generation + 1;
    events.iceCandidate = [this, generation](unsigned mline, QString candidate) {
        if (generation == _generation) onIceCandidate(mline, candidate);
    };
    events.iceConnectionState = [this, generation](GstWebRTCICEConnectionState state) {
        if (generation == _generation) onTransportIceState(state);
    };
    // Waits made in call() hang on this token, so replacing the transport ends them with this
    // reason while the connection itself lives on.
    _transportLifetime =
        std::make_unique<Lifetime>(QStringLiteral("Peer connection transport was replaced"), _lifetime.token());
    // The same hubs go to each new transport, so remote tracks created from them in syncReceivers
    // keep their source across a rebuild.
    _transport = std::make_unique<PeerTransport>(_ice, _settings, _gate, std::move(events), _hubs, _reaper);
    // Now the generation captured by the two callbacks matches. If _generation was 1, they hold 2
    // and it becomes 2; the next rebuild makes it 3 and their late events are ignored.
    ++_generation;
    // Neither description has been applied to the new transport, so remote candidates have to
    // queue afresh.
    _candidateGate = {};
    // Like a browser's, a fresh transport's candidates go out only once its local description
    // is set: they then carry the mid and ufrag the peer knows them by (see releaseCandidate).
    _holdCandidates = true;
    _heldCandidates.clear();
    _transportState = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    _liveness.reset();
    _nudging = false;

    // Recreate the m-lines in the order the session already has them, so the new offer (or the
    // answer to a restart offer) matches the old one line by line.
    std::vector<bool> attached(_senders.size(), false);
    if (plan) {
        for (const SdpMedia& m : plan->media) {
            const std::optional<MediaStreamTrack::Kind> kind = mediaKindFromName(m.kind);
            if (!kind) continue;
            bool found = false;
            for (size_t i = 0; i < _senders.size(); ++i) {
                // An empty mid must never count as a match, or a sender not yet negotiated would
                // pair up with any line that has no mid. `attached` keeps a sender from taking two
                // lines.
                if (attached[i] || _senders[i]->mid() != m.mid || m.mid.isEmpty()) continue;
                // The plan's number for the sender's codec wins. If the plan lists VP8 as 100 and
                // the sender used 96, it is attached with 100; if the codec is not listed, 96
                // stays.
                const int pt = m.payloadTypes.value(_senders[i]->format().encodingName(),
                                                    _senders[i]->payloadType());
                _senders[i]->attach(*_transport, pt);
                attached[i] = found = true;
                break;
            }
            // Only an offer has to bring along the lines it merely receives on. When answering,
            // the remote offer supplies them.
            if (!found && role == Role::Offerer) {
                const MediaFormat format = receiveFormat(*kind, m);
                _transport->addReceiveOnly(
                    format,
                    m.payloadTypes.value(format.encodingName(), format.defaultPayloadType()));
            }
        }
    }
    // Senders the plan has no line for come last, so they cannot shift the position of the lines
    // rebuilt above.
    for (size_t i = 0; i < _senders.size(); ++i) {
        if (!attached[i]) _senders[i]->attach(*_transport, _senders[i]->payloadType());
    }
    _transport->start();
    _watchdog.start();
    // The transport state was reset above, so a connection last reported as Connected can go back
    // to New, and listeners learn of it here.
    updateReportedState();
}

// Takes the transport down in a fixed order: the gate first, so no queued event or reply gets
// through, then the waits, then the senders, and the transport itself last.
void GstPeerConnection::dropTransport() {
    if (_gate) _gate->close();
    // Calls still waiting for this transport's replies end now: the gate drops the replies.
    _transportLifetime.reset();
    // Senders let go of the transport before it is destroyed. They stay in _senders so that
    // buildTransport can attach them to the next one.
    for (const auto& s : _senders) s->detach();
    _transport.reset();
    _gate.reset();
}

// Runs `op` on the transport and returns a result that its reply resolves. The callback and the
// caller hold copies of one PendingResult that share its outcome. Without a transport the result
// comes back already failed, so the caller meets the error at its co_await, the same place as any
// other failure.
PendingResult<GstPeerConnection::Reply> GstPeerConnection::call(
    const QString& what, const std::function<void(PeerTransport&, PeerTransport::Reply)>& op) {
    if (_closed || !_transport) {
        PendingResult<Reply> closed(_lifetime.token(), what, 0);
        closed.fail(std::make_exception_ptr(RtcError(kClosed)));
        return closed;
    }
    PendingResult<Reply> result(_transportLifetime->token(), what, kCallTimeoutMs);
    QElapsedTimer started;
    started.start();
    // The callback captures the id by value and nothing else of this connection, so it does not
    // depend on the object still existing.
    op(*_transport, [result, what, started, id = _id](Reply reply) {
        // A slow webrtcbin is what the time-out guards against; say how close it came.
        if (started.elapsed() > kSlowCallMs) {
            qCWarning(lcRtcPeer).noquote() << id << what << "answered after" << started.elapsed() << "ms";
        }
        result.resolve(std::move(reply));
    });
    return result;
}

QCoro::Task<SessionDescription> GstPeerConnection::createOffer(OfferOptions options) {
    if (_closed) throw RtcError(kClosed);
    // Without a remote description there is no session to restart, so the option is ignored and
    // the current transport makes an ordinary offer.
    if (options.iceRestart && _remote) {
        // webrtcbin ignores the restart option and keeps its ICE credentials; a fresh transport
        // with the same m-lines gives the offer new ones.
        qCInfo(lcRtcPeer).noquote() << "ICE restart: new transport for" << _id;
        const std::optional<SdpInfo> plan = _localInfo;
        buildTransport(Role::Offerer, plan ? &*plan : nullptr);
        // Entry i is the mid of the session's m-line i, which works because the rebuild keeps the
        // line order. The list lasts until setLocalDescription succeeds, so a second createOffer
        // before that is renamed too.
        _restartMids.clear();
        if (plan) {
            for (const SdpMedia& m : plan->media) _restartMids.append(m.mid);
        }
    }
    // Tasks awaited here are named (GCC 12 destroys a temporary one twice when the coroutine
    // throws later, as it does when the connection closes).
    auto senders = waitForSendersFlowing();
    co_await std::move(senders);
    auto pending = call(QStringLiteral("createOffer"),
                        [](PeerTransport& t, PeerTransport::Reply r) { t.createOffer(std::move(r)); });
    const Reply reply = co_await pending;
    // The description is completed before the mids are rewritten, because senders are matched to
    // m-lines by the mids the transport itself uses or, failing that, by kind.
    SessionDescription offer = completedLocal(descriptionFrom(reply, "offer"));
    // The fresh webrtcbin numbers its m-lines its own way; a peer expects the session's mids
    // (a browser refuses a subsequent offer whose mids differ).
    if (!_restartMids.isEmpty()) offer.sdp = SdpInfo::withMids(offer.sdp, _restartMids);
    qCDebug(lcRtcPeer).noquote() << _id << "offer:" << offer.sdp;
    co_return offer;
}

QCoro::Task<> GstPeerConnection::waitForSendersFlowing() {
    // A freshly added track needs a moment (one encoded frame) before webrtcbin knows its SSRC;
    // an offer made earlier would leave the receiver guessing which m-line it belongs to.
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms for at most 2 seconds. Running out of time is not an error: the offer is
    // then made with what webrtcbin knows.
    while (_transport && waited.elapsed() < 2000) {
        // Senders without an appsrc, with an inactive encoding or with an ended track count as
        // ready. No frame is due from them, so waiting would use up the full 2 seconds.
        const bool allFlowing = std::all_of(_senders.begin(), _senders.end(), [&](const auto& s) {
            return !s->appsrc() || !s->parameters().encodings.value(0).active || s->track()->ended() ||
                   _transport->sendPortFlowing(s->appsrc());
        });
        if (allFlowing) co_return;
        auto tick = delay(_lifetime.token(), 20);
        co_await tick;
    }
}

QCoro::Task<SessionDescription> GstPeerConnection::createAnswer() {
    if (_closed) throw RtcError(kClosed);
    if (_deferredOffer) {
        // Taken out before it is applied, so a repeated createAnswer does not apply the same offer
        // twice.
        const SessionDescription offer = *std::exchange(_deferredOffer, std::nullopt);
        // Must come before the offer reaches webrtcbin: a track added since setRemoteDescription
        // still has the payload type chosen in addTrack, not the one this offer uses.
        if (_remoteInfo) alignPayloadTypes(*_remoteInfo);
        auto applied = applyRemoteToTransport(offer);
        co_await std::move(applied);
    }
    if (_signaling != SignalingState::HaveRemoteOffer) throw RtcError("No remote offer to answer");
    auto pending = call(QStringLiteral("createAnswer"),
                        [](PeerTransport& t, PeerTransport::Reply r) { t.createAnswer(std::move(r)); });
    const Reply reply = co_await pending;
    const SessionDescription answer = completedLocal(descriptionFrom(reply, "answer"));
    qCDebug(lcRtcPeer).noquote() << _id << "answer:" << answer.sdp;
    co_return answer;
}

// Parsed up front but stored only after webrtcbin has accepted it, so a failed or timed-out call
// leaves the previous local description in force.
QCoro::Task<> GstPeerConnection::setLocalDescription(SessionDescription description) {
    if (_closed) throw RtcError(kClosed);
    SdpInfo info = SdpInfo::parse(description.sdp);
    auto pending = call(QStringLiteral("setLocalDescription"), [description](PeerTransport& t, PeerTransport::Reply r) {
        t.setLocalDescription(description.type, description.sdp, std::move(r));
    });
    const Reply reply = co_await pending;
    throwIfFailed(reply, "setLocalDescription");
    _local = description;
    _localInfo = std::move(info);
    // Mids are read back at this point, and buildTransport later relies on them to match senders
    // to m-lines.
    assignSenderMids(*_localInfo);
    _restartMids.clear();
    applyRemoteCandidates(_candidateGate.localDescriptionApplied());
    // True only for the first local description on a transport. Candidates that turn up after a
    // later renegotiation go straight out.
    if (_holdCandidates) {
        _holdCandidates = false;
        // After the caller has had the chance to send the description.
        QTimer::singleShot(0, this, [this, held = std::exchange(_heldCandidates, {}), generation = _generation] {
            if (generation != _generation || _closed) return;
            for (const auto& [mline, candidate] : held) releaseCandidate(mline, candidate);
        });
    }
    setSignaling(description.type == QLatin1String("offer") ? SignalingState::HaveLocalOffer : SignalingState::Stable);
}

// An answer is applied to the transport at once, while an offer is only recorded and its tracks
// announced; createAnswer applies it.
QCoro::Task<> GstPeerConnection::setRemoteDescription(SessionDescription description) {
    if (_closed) throw RtcError(kClosed);
    SdpInfo info = SdpInfo::parse(description.sdp);
    if (description.type == QLatin1String("offer")) {
        // A restart shows as a changed ufrag. An offer that goes from "abcd" to "wxyz" gets a new
        // transport; one that repeats "abcd", or has no session ufrag, is an ordinary
        // renegotiation on the current one. The first offer has nothing to compare with.
        const bool restart = _remoteInfo && !info.iceUfrag.isEmpty() && info.iceUfrag != _remoteInfo->iceUfrag;
        if (restart) {
            // The other side restarted ICE; this webrtcbin cannot follow in place, so the
            // answer comes from a fresh transport with the same senders.
            qCInfo(lcRtcPeer).noquote() << "remote ICE restart: new transport for" << _id;
            buildTransport(Role::Answerer, &info);
        }
        // Applied at createAnswer, so a track added in between rides on this offer's m-line.
        _deferredOffer = description;
        _remote = description;
        _remoteInfo = std::move(info);
        _liveness.setExpectsMedia(_remoteInfo->peerSendsMedia());
        setSignaling(SignalingState::HaveRemoteOffer);
        syncReceivers(*_remoteInfo);
        co_return;
    }
    if (description.type != QLatin1String("answer")) throw RtcError("Unsupported description type");
    if (_signaling != SignalingState::HaveLocalOffer) throw RtcError("No local offer to apply an answer to");
    auto applied = applyRemoteToTransport(description);
    co_await std::move(applied);
    // Reached only if the transport accepted the answer; otherwise the exception leaves the stored
    // remote description and the signaling state as they were.
    _remote = description;
    _remoteInfo = std::move(info);
    _liveness.setExpectsMedia(_remoteInfo->peerSendsMedia());
    if (_localInfo) assignSenderMids(*_localInfo);
    // Set before the receivers are synced, so handlers of the track signal already see a stable
    // connection.
    setSignaling(SignalingState::Stable);
    syncReceivers(*_remoteInfo);
}

// Shared by answers and deferred offers. The candidate gate is told only after success, so a
// rejected description does not let queued candidates through.
QCoro::Task<> GstPeerConnection::applyRemoteToTransport(SessionDescription description) {
    auto pending = call(QStringLiteral("setRemoteDescription"), [description](PeerTransport& t, PeerTransport::Reply r) {
        t.setRemoteDescription(description.type, description.sdp, std::move(r));
    });
    const Reply reply = co_await pending;
    throwIfFailed(reply, "setRemoteDescription");
    applyRemoteCandidates(_candidateGate.remoteDescriptionApplied());
}

std::vector<int> GstPeerConnection::senderMlines(const SdpInfo& info, bool sendingOnly) const {
    std::vector<int> out(_senders.size(), -1);
    std::vector<bool> claimed(static_cast<size_t>(info.media.size()), false);
    for (size_t i = 0; i < _senders.size(); ++i) {
        if (const SdpMedia* m = _senders[i]->mid().isEmpty() ? nullptr : info.byMid(_senders[i]->mid())) {
            out[i] = m->index;
            claimed[static_cast<size_t>(m->index)] = true;
        }
    }
    for (size_t i = 0; i < _senders.size(); ++i) {
        if (out[i] >= 0) continue;
        for (const SdpMedia& m : info.media) {
            const bool sends = m.direction == QLatin1String("sendrecv") || m.direction == QLatin1String("sendonly");
            // `sendingOnly` looks at the direction from the describing side. It fits our own
            // description; for the peer's offer it would test whether the peer sends, so
            // alignPayloadTypes passes false.
            if (claimed[static_cast<size_t>(m.index)] ||
                mediaKindFromName(m.kind) != _senders[i]->kind() || (sendingOnly && !sends)) {
                continue;
            }
            out[i] = m.index;
            claimed[static_cast<size_t>(m.index)] = true;
            break;
        }
    }
    return out;
}

// Adds what identifies our tracks to the peer, the stream and track ids of each sending line, and
// then the fingerprint of the transport's DTLS certificate.
SessionDescription GstPeerConnection::completedLocal(SessionDescription description) const {
    const SdpInfo info = SdpInfo::parse(description.sdp);
    const std::vector<int> mlines = senderMlines(info, true);
    QMap<int, QPair<QString, QString>> msids;
    for (size_t i = 0; i < _senders.size(); ++i) {
        if (mlines[i] < 0) continue;
        // "-" is the msid notation for a track that belongs to no stream.
        const QString stream = _senders[i]->streamIds().value(0, QStringLiteral("-"));
        msids.insert(mlines[i], {stream, _senders[i]->msidTrackId()});
    }
    description.sdp = SdpInfo::withMsid(description.sdp, msids);
    if (_transport) {
        description.sdp = SdpInfo::withFingerprint(description.sdp, QStringLiteral("sha-256 ") + _transport->dtlsFingerprint());
    }
    return description;
}

// Moves senders to the numbers the offer uses. If a sender has VP8 on 96 and its line in the offer
// lists VP8 as 120, both the appsrc's payload type and the sender's record change to 120. A line
// without the sender's codec changes nothing.
void GstPeerConnection::alignPayloadTypes(const SdpInfo& offer) {
    const std::vector<int> mlines = senderMlines(offer, false);
    for (size_t i = 0; i < _senders.size(); ++i) {
        if (mlines[i] < 0) continue;
        const auto& sender = _senders[i];
        const SdpMedia& target = offer.media[mlines[i]];
        const int pt = target.payloadTypes.value(sender->format().encodingName(), -1);
        if (pt >= 0 && pt != sender->payloadType() && sender->appsrc()) {
            _transport->setPayloadType(sender->appsrc(), pt);
            sender->setPayloadType(pt);
        }
    }
}

void GstPeerConnection::applyRemoteCandidates(const QList<IceCandidate>& candidates) {
    for (const IceCandidate& c : candidates) {
        int mline = c.sdpMLineIndex.value_or(-1);
        if (mline < 0 && c.sdpMid && _remoteInfo) {
            if (const SdpMedia* m = _remoteInfo->byMid(*c.sdpMid)) mline = m->index;
        }
        qCDebug(lcRtcPeer).noquote() << _id << "remote candidate" << mline << c.candidate;
        _transport->addIceCandidate(static_cast<unsigned>(std::max(0, mline)), c.candidate);
    }
}

QCoro::Task<> GstPeerConnection::addCandidate(IceCandidate candidate) {
    if (_closed) throw RtcError(kClosed);
    if (candidate.candidate.trimmed().isEmpty()) co_return;  // end of candidates
    // The gate returns the candidates that may be applied now, and the others stay queued inside
    // it until the descriptions are in.
    applyRemoteCandidates(_candidateGate.add(candidate));
}

void GstPeerConnection::assignSenderMids(const SdpInfo&) {
    if (!_transport) return;
    for (const auto& s : _senders) {
        if (!s->appsrc()) continue;
        const QString mid = _transport->midOfSendPort(s->appsrc());
        // An unknown mid does not overwrite one learned earlier, because a rebuild needs the old
        // value to find the sender's line.
        if (!mid.isEmpty()) s->setMid(mid);
    }
}

// Adds a receiver for each sending m-line that has none yet; existing receivers are left alone.
// After an ICE restart with the same mids no track is announced again, and the old ones go on
// reading from their hubs.
void GstPeerConnection::syncReceivers(const SdpInfo& remote) {
    for (const SdpMedia& m : remote.media) {
        if (!m.sendsMedia()) continue;
        // A line without a mid is known by position, for example "m1" for index 1. The same key
        // selects the hub and later recognises the receiver.
        const QString key = m.mid.isEmpty() ? QStringLiteral("m%1").arg(m.index) : m.mid;
        const bool known = std::any_of(_receivers.begin(), _receivers.end(), [&](const auto& r) { return r->mid() == key; });
        if (known) continue;
        const QString trackId = m.trackId.isEmpty() ? newId() : m.trackId;
        std::shared_ptr<GstMediaTrack> track =
            mediaKindFromName(m.kind) == MediaStreamTrack::Kind::Video
                ? GstMediaTrack::remoteVideo(trackId, _id, _hubs->video(key))
                : GstMediaTrack::remoteAudio(trackId, _id, _hubs->audio(key, trackId));
        // Without an msid a browser puts the track in a stream of its own; so do we.
        const QString streamId = m.streamId.isEmpty() ? QStringLiteral("default") : m.streamId;
        // Lines that name the same stream id share one MediaStream, so a peer's audio and video
        // arrive together.
        auto& stream = _remoteStreams[streamId];
        if (!stream) stream = std::make_shared<MediaStream>(streamId);
        stream->addTrack(track);
        // Stored before the signal is emitted, so a handler already finds the track through
        // receivers() and remoteTrack().
        _receivers.push_back(std::make_unique<GstRtpReceiver>(newId(), key, track));
        TrackEvent event;
        event.receiver = _receivers.back().get();
        event.track = track;
        event.streams = {stream};
        Q_EMIT this->track(event);
        // A handler may have closed the connection from within the signal; no further tracks are
        // announced then.
        if (_closed) return;
    }
}

// Attaches the track to the current transport; the peer sees it with the next offer or answer. The
// returned pointer belongs to this connection and dies with the sender when close() clears the
// list.
RtpSender* GstPeerConnection::addTrack(std::shared_ptr<MediaStreamTrack> track, QStringList streamIds) {
    if (_closed) throw RtcError(kClosed);
    auto gstTrack = std::dynamic_pointer_cast<GstMediaTrack>(track);
    if (!gstTrack || gstTrack->isRemote()) throw RtcError("Only local tracks of this engine can be sent");
    for (const auto& s : _senders) {
        if (s->track() == track) throw RtcError("Track is already sent on this connection");
    }
    auto sender =
        std::make_unique<GstRtpSender>(newId(), gstTrack, streamIds, _settings.videoCodec);
    // A new m-line on a negotiated session gets a payload type of its own: bundled m-lines
    // are told apart by payload type, and a second audio line on 111 would feed the first.
    QSet<int> used;
    for (const auto* info : {_localInfo ? &*_localInfo : nullptr, _remoteInfo ? &*_remoteInfo : nullptr}) {
        if (!info) continue;
        for (const SdpMedia& m : info->media) {
            for (int pt : m.payloadTypes) used.insert(pt);
        }
    }
    // Counts up from the codec's default to the first free number: with 111 and 112 in use, an
    // audio line gets 113. Before any negotiation nothing is in use and the default stands. The
    // search ends at 127, the highest value RTP's 7-bit field can hold.
    int pt = sender->format().defaultPayloadType();
    while (used.contains(pt) && pt < 127) ++pt;
    sender->attach(*_transport, pt);
    _senders.push_back(std::move(sender));
    return _senders.back().get();
}

QList<RtpSender*> GstPeerConnection::senders() const {
    QList<RtpSender*> out;
    for (const auto& s : _senders) out.append(s.get());
    return out;
}

QList<RtpReceiver*> GstPeerConnection::receivers() const {
    QList<RtpReceiver*> out;
    for (const auto& r : _receivers) out.append(r.get());
    return out;
}

std::shared_ptr<MediaStreamTrack> GstPeerConnection::remoteTrack(const QString& trackId) const {
    for (const auto& r : _receivers) {
        if (r->gstTrack()->id() == trackId) return r->gstTrack();
    }
    return nullptr;
}

// On a closed connection this throws at the co_await rather than returning an empty list.
QCoro::Task<QList<StatsReport>> GstPeerConnection::getStats() {
    auto pending =
        call(QStringLiteral("getStats"), [](PeerTransport& t, PeerTransport::Reply r) { t.getStats(std::move(r)); });
    const Reply reply = co_await pending;
    QList<StatsReport> reports =
        StatsNormalizer::normalize(reply.get(), _transport->statsReports());
    // The added entries take the timestamp of webrtcbin's own reports, so the whole list reads as
    // one snapshot.
    const double now = reports.isEmpty() ? 0 : reports.first().timestamp;
    for (const auto& s : _senders) {
        // addTrack accepts nothing but GstMediaTrack, which is what the static cast relies on.
        auto track = std::static_pointer_cast<GstMediaTrack>(s->track());
        StatsReport source = StatsReport::make(
            QStringLiteral("media-source"), QStringLiteral("media-source-") + track->id(), now,
            {{QStringLiteral("kind"), mediaKindName(track->kind())},
             {QStringLiteral("trackIdentifier"), track->id()}});
        // The microphone's own reading (before the mute), as a browser reports it here.
        if (const auto level = track->soundLevel())
            source.values.insert(QStringLiteral("audioLevel"), *level);
        if (const auto& video = track->videoCapture()) {
            source.values.insert(QStringLiteral("width"), video->width());
            source.values.insert(QStringLiteral("height"), video->height());
            source.values.insert(QStringLiteral("framesPerSecond"), video->fps());
        }
        reports.append(source);
    }
    co_return reports;
}

// A second call returns immediately, without waiting for the first one's teardown. The lifetime
// ends first so that suspended operations fail instead of resuming on a connection being
// dismantled.
QCoro::Task<> GstPeerConnection::close() {
    if (_closed) co_return;
    _lifetime.end();
    _closed = true;
    _watchdog.stop();
    _registry->remove(this);
    dropTransport();
    // Pointers handed out by addTrack() and senders() are invalid from here on.
    _senders.clear();
    for (const auto& r : _receivers) r->gstTrack()->markEnded();
    // Both states are set directly, so closing emits neither state signal; a later
    // updateReportedState would find Closed already reported.
    _reported = IceConnectionState::Closed;
    _signaling = SignalingState::Closed;
    // Completes once the reaper has taken the pipeline (and its threads) down. Not bound to
    // this connection, whose lifetime has just ended (and which its owner may destroy now).
    PendingResult<> done(LifetimeToken{}, QStringLiteral("Closing the peer connection"), kCloseTimeoutMs);
    // Copied because the connection may be destroyed during the wait below, while the warning
    // still needs its id.
    const QString id = _id;
    _reaper->run([done] {
        // The reaper's job resolves the wait through the application object's event loop, not
        // through this connection, which may no longer exist.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { done.resolve({}); }, Qt::QueuedConnection);
    });
    try {
        co_await done;
    } catch (const RtcError& e) {
        // The pipeline keeps going down on the reaper; nothing of this connection waits for it.
        qCWarning(lcRtcPeer).noquote() << id << e.what();
    }
}

// The cut belongs to the current transport; a rebuilt one starts without it.
void GstPeerConnection::simulateNetworkCut(bool cut) {
    if (_transport) _transport->setBlackhole(cut);
}

void GstPeerConnection::setSignaling(SignalingState state) {
    if (_signaling == state) return;
    _signaling = state;
    Q_EMIT signalingStateChanged(state);
}

void GstPeerConnection::onIceCandidate(unsigned mline, const QString& candidate) {
    if (_closed || candidate.trimmed().isEmpty() || !_transport) return;
    qCDebug(lcRtcPeer).noquote() << _id << "local candidate" << mline << candidate << (_holdCandidates ? "(held)" : "");
    if (_holdCandidates) {
        _heldCandidates.append({mline, candidate});
        return;
    }
    releaseCandidate(mline, candidate);
}

void GstPeerConnection::releaseCandidate(unsigned mline, const QString& candidate) {
    IceCandidate c;
    c.candidate = candidate;
    c.sdpMLineIndex = static_cast<int>(mline);
    // The mid and ufrag of the local description: after a restart the peer still holds the
    // previous session's credentials until it has applied the new description, and a candidate
    // without a ufrag that reaches it first would be checked with the old ones.
    const SdpMedia* m = _localInfo && static_cast<int>(mline) < _localInfo->media.size() ? &_localInfo->media[mline] : nullptr;
    // The local description is the first source for the mid; the transport is asked only if that
    // line is missing there or has no mid.
    const QString mid = m && !m->mid.isEmpty() ? m->mid : _transport->midOfMline(mline);
    if (!mid.isEmpty()) c.sdpMid = mid;
    // The m-line's own ufrag goes before the session-level one. With ufrag "abcd", a candidate
    // ending in "typ host" becomes "typ host ufrag abcd"; one that already names a ufrag is left
    // as it is.
    const QString ufrag = m && !m->iceUfrag.isEmpty() ? m->iceUfrag : _localInfo ? _localInfo->iceUfrag : QString();
    if (!ufrag.isEmpty() && !candidate.contains(QLatin1String(" ufrag "))) c.candidate += QStringLiteral(" ufrag ") + ufrag;
    Q_EMIT iceCandidate(c);
}

void GstPeerConnection::onTransportIceState(GstWebRTCICEConnectionState state) {
    _transportState = state;
    // Arms the watchdog once per transport: when Completed follows Connected it is already armed,
    // and its starting counts are kept.
    if ((state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) &&
        !_liveness.armed() && _transport) {
        const PacketCounts counts = packetCounts();
        _liveness.arm(_time->nowMs(), counts);
        // Nudging is only for a replacement transport that has received nothing so far; the first
        // transport, generation 1, never does it.
        _nudging = _generation > 1 && counts.any == 0;
        if (_nudging) _transport->nudgePeer();
    }
    updateReportedState();
}

// Reads straight from the transport, so callers must have checked that there is one.
PacketCounts GstPeerConnection::packetCounts() const {
    return PacketCounts{_transport->packetsReceived(), _transport->mediaPacketsReceived()};
}

void GstPeerConnection::checkLiveness() {
    if (!_transport || !_liveness.armed() || _closed) return;
    const qint64 now = _time->nowMs();
    const PacketCounts counts = packetCounts();
    if (_nudging) {
        // Nudging stops for good at the first packet of any kind, or once the silence has lasted
        // livenessFailMs. Until then it repeats on each 250 ms tick.
        _nudging = counts.any == 0 && _liveness.silentFor(now) < _settings.livenessFailMs;
        if (_nudging) _transport->nudgePeer();
    }
    _liveness.tick(now, counts);
    updateReportedState();
}

// Combines the sources in order of precedence: closed, then a Failed verdict, then a Disconnected
// verdict, then the transport's state. A Disconnected verdict only downgrades Connected or
// Completed; a transport that is still Checking is reported as Checking. The signal is emitted
// only on a change, so calling this on each tick is cheap.
void GstPeerConnection::updateReportedState() {
    IceConnectionState state = fromGst(_transportState);
    if (_closed) {
        state = IceConnectionState::Closed;
    } else if (_liveness.verdict() == LivenessWatch::Verdict::Failed) {
        state = IceConnectionState::Failed;
    } else if (_liveness.verdict() == LivenessWatch::Verdict::Disconnected &&
               (state == IceConnectionState::Connected || state == IceConnectionState::Completed)) {
        state = IceConnectionState::Disconnected;
    }
    if (state == _reported) return;
    _reported = state;
    qCDebug(lcRtcPeer).noquote() << _id << "ICE" << iceConnectionStateName(state);
    Q_EMIT iceConnectionStateChanged(state);
}

}  // namespace orvanta::rtc::gst
