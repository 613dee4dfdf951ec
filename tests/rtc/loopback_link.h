#pragma once

// Two peer connections of one engine joined by an in-memory signaling bridge: candidates are
// handed over as they appear, descriptions by the test's negotiate() calls.

#include "rtc/media_engine.h"
#include "rtc/media_stream.h"
#include "rtc/peer_connection.h"
#include "rtc/rtp_receiver.h"
#include "rtc/rtp_sender.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

namespace orvanta::rtc::test {

// Settings every loopback test starts from: synthetic capture, ICE on 127.0.0.1 only, no sound
// card, a liveness watch quick enough for tests.
MediaSettings loopbackSettings();

// The "camera" end offers, the "viewer" end answers.
class LoopbackLink : public QObject {
public:
    explicit LoopbackLink(MediaEngine& engine);
    ~LoopbackLink() override;

    PeerConnection& camera() { return *_camera; }
    PeerConnection& viewer() { return *_viewer; }

    // Offer from `offerer` (one of this link's ends), answer from the other end.
    QCoro::Task<> negotiate(PeerConnection& offerer, OfferOptions offerOptions = {});
    QCoro::Task<> closeBoth();

    // Track events seen by each end, in order.
    QList<TrackEvent> cameraTracks;
    QList<TrackEvent> viewerTracks;
    // ICE states seen by each end, in order.
    QList<IceConnectionState> cameraStates;
    QList<IceConnectionState> viewerStates;

    // The first remote track of `kind` seen by the viewer / the camera.
    std::shared_ptr<MediaStreamTrack> viewerRemote(MediaStreamTrack::Kind kind) const;
    std::shared_ptr<MediaStreamTrack> cameraRemote(MediaStreamTrack::Kind kind) const;

private:
    enum class End { Camera, Viewer };
    // The coroutine takes which end by value: a reference would not outlive its caller's
    // statement while the exchange is suspended.
    QCoro::Task<> negotiateFrom(End offerer, OfferOptions offerOptions);
    void bridge(PeerConnection& from, PeerConnection& to, QList<TrackEvent>& tracks,
                QList<IceConnectionState>& states);

    std::unique_ptr<PeerConnection> _camera;
    std::unique_ptr<PeerConnection> _viewer;
};

}  // namespace orvanta::rtc::test
