#pragma once

#include "rtc/rtc_types.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace orvanta::rtc {

class MediaStream;
class MediaStreamTrack;
class RtpReceiver;
class RtpSender;

// A remote track has arrived, with the streams it belongs to (from the SDP msid).
struct TrackEvent {
    RtpReceiver* receiver = nullptr;
    std::shared_ptr<MediaStreamTrack> track;
    QList<std::shared_ptr<MediaStream>> streams;
};

// One peer connection, shaped like the browser's RTCPeerConnection. Lives on the main thread;
// every signal is emitted there. An ICE restart (an offer with OfferOptions::iceRestart, or a
// remote offer with new ICE credentials) keeps this object, its senders,
// receivers and remote tracks: only the transport underneath is rebuilt.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString id() const = 0;

    virtual QCoro::Task<SessionDescription> createOffer(OfferOptions options = {}) = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<> setRemoteDescription(SessionDescription description) = 0;
    virtual std::optional<SessionDescription> localDescription() const = 0;
    virtual std::optional<SessionDescription> remoteDescription() const = 0;
    // A candidate that arrives before the remote description is kept and applied with it.
    virtual QCoro::Task<> addCandidate(IceCandidate candidate) = 0;

    // Adds a local track with the ids of the streams it belongs to. A track added after a
    // remote offer and before the answer rides on that offer's m-line of its kind when one is
    // free (as in a browser); otherwise it needs a new offer (renegotiation).
    virtual RtpSender* addTrack(std::shared_ptr<MediaStreamTrack> track, QStringList streamIds) = 0;
    virtual QList<RtpSender*> senders() const = 0;
    virtual QList<RtpReceiver*> receivers() const = 0;

    virtual QCoro::Task<QList<StatsReport>> getStats() = 0;

    virtual IceConnectionState iceConnectionState() const = 0;
    virtual SignalingState signalingState() const = 0;

    // Releases the transport and every element, pad and thread under it. Completes when all of
    // that is gone. Remote tracks end; local tracks stay with their owner.
    virtual QCoro::Task<> close() = 0;

Q_SIGNALS:
    void iceCandidate(const orvanta::rtc::IceCandidate& candidate);
    void iceConnectionStateChanged(orvanta::rtc::IceConnectionState state);
    void signalingStateChanged(orvanta::rtc::SignalingState state);
    void track(const orvanta::rtc::TrackEvent& event);
};

}  // namespace orvanta::rtc
