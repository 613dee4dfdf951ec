/*
 * Builds a pair of peer connections from one engine and plays the signaling channel between them
 * inside the process. The constructor wires both directions first, so candidates, tracks and ICE
 * states raised during a later negotiation are forwarded or logged. The lookups at the end read
 * those logs, so they find nothing until a track event has arrived.
 */
#include "loopback_link.h"

#include "rtc/media_stream_track.h"

namespace orvanta::rtc::test {

MediaSettings loopbackSettings() {
    MediaSettings s;
    s.syntheticSources = true;
    s.audioOutput = QStringLiteral("none");
    s.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    // The disconnect limit stays below the fail limit because tests expect Disconnected to be
    // logged before Failed.
    s.livenessDisconnectMs = 1500;
    s.livenessFailMs = 3000;
    return s;
}

LoopbackLink::LoopbackLink(MediaEngine& engine)
    : _camera(engine.createPeerConnection(PeerConnectionConfig{})),
      _viewer(engine.createPeerConnection(PeerConnectionConfig{})) {
    bridge(*_camera, *_viewer, cameraTracks, cameraStates);
    bridge(*_viewer, *_camera, viewerTracks, viewerStates);
}

LoopbackLink::~LoopbackLink() = default;

void LoopbackLink::bridge(PeerConnection& from, PeerConnection& to, QList<TrackEvent>& tracks,
                          QList<IceConnectionState>& states) {
    // The lambdas hold references to the other end and to this link's lists; with this as context,
    // the connections go when the link does.
    connect(&from, &PeerConnection::iceCandidate, this, [&to](const IceCandidate& c) { to.addCandidate(c); });
    connect(&from, &PeerConnection::track, this, [&tracks](const TrackEvent& e) { tracks.append(e); });
    connect(&from, &PeerConnection::iceConnectionStateChanged, this,
            [&states](IceConnectionState s) { states.append(s); });
}

QCoro::Task<> LoopbackLink::negotiate(PeerConnection& offerer, OfferOptions offerOptions) {
    // Compares addresses, so any connection other than the camera counts as the viewer.
    return negotiateFrom(&offerer == _camera.get() ? End::Camera : End::Viewer, offerOptions);
}

QCoro::Task<> LoopbackLink::negotiateFrom(End end, OfferOptions offerOptions) {
    PeerConnection& offerer = end == End::Camera ? *_camera : *_viewer;
    PeerConnection& answerer = end == End::Camera ? *_viewer : *_camera;
    auto createOffer = offerer.createOffer(offerOptions);
    const SessionDescription offer = co_await std::move(createOffer);
    auto setLocalOffer = offerer.setLocalDescription(offer);
    co_await std::move(setLocalOffer);
    // The answerer needs the remote offer before it can create an answer. With End::Viewer the
    // roles swap: the viewer offers and the camera answers.
    auto setRemoteOffer = answerer.setRemoteDescription(offer);
    co_await std::move(setRemoteOffer);
    auto createAnswer = answerer.createAnswer();
    const SessionDescription answer = co_await std::move(createAnswer);
    auto setLocalAnswer = answerer.setLocalDescription(answer);
    co_await std::move(setLocalAnswer);
    auto setRemoteAnswer = offerer.setRemoteDescription(answer);
    co_await std::move(setRemoteAnswer);
}

QCoro::Task<> LoopbackLink::closeBoth() {
    co_await _camera->close();
    co_await _viewer->close();
}

namespace {
std::shared_ptr<MediaStreamTrack> firstOfKind(const QList<TrackEvent>& events, MediaStreamTrack::Kind kind) {
    for (const auto& e : events) {
        // Events without a track are skipped, and the earliest match wins even if later
        // negotiations add more of that kind.
        if (e.track && e.track->kind() == kind) return e.track;
    }
    return nullptr;
}
}  // namespace

std::shared_ptr<MediaStreamTrack> LoopbackLink::viewerRemote(MediaStreamTrack::Kind kind) const {
    return firstOfKind(viewerTracks, kind);
}

std::shared_ptr<MediaStreamTrack> LoopbackLink::cameraRemote(MediaStreamTrack::Kind kind) const {
    return firstOfKind(cameraTracks, kind);
}

}  // namespace orvanta::rtc::test
