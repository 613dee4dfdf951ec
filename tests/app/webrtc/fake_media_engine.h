#pragma once

// A scripted stand-in for the WebRTC layer: it records what the controller asks of it and lets
// a test play the connection's side (ICE states, candidates, remote tracks, statistics).

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>
#include <rtc/peer_connection.h>
#include <rtc/rtc_error.h>
#include <rtc/rtp_sender.h>
#include <rtc/video_sink.h>

#include "core/lifetime.h"

#include <QImage>
#include <QList>

#include <functional>
#include <memory>
#include <vector>

namespace orvanta::test {

class FakeTrack final : public rtc::MediaStreamTrack {
public:
    FakeTrack(QString id, Kind kind) : _id(std::move(id)), _kind(kind) {}
    QString id() const override { return _id; }
    Kind kind() const override { return _kind; }
    bool isRemote() const override { return false; }
    QString peerConnectionId() const override { return {}; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool e) override { _enabled = e; }
    void setMicrophoneMute(bool m) override {
        _muted = m;
        _enabled = !m;
    }
    bool microphoneMuted() const override { return _muted; }
    QCoro::Task<bool> switchCamera() override {
        ++lensSwitches;
        co_return lensSwitches % 2 == 1;
    }
    bool hasTorch() const override { return torchWorks; }
    QCoro::Task<> setTorch(bool on) override {
        if (!torchWorks) throw rtc::RtcError("no torch");
        torch = on;
        co_return;
    }
    // The picture captureFrame() gives (PNG bytes); none: no frame has arrived yet.
    std::optional<QByteArray> frame;
    // How often the picture was asked for as PNG.
    int pngCaptures = 0;
    QCoro::Task<QByteArray> captureFrame() override {
        ++pngCaptures;
        if (!frame) throw rtc::RtcError("no frame");
        co_return QByteArray(*frame);
    }
    // The picture captureImage() gives as the media layer decoded it; none: `frame`, decoded.
    std::optional<QImage> picture;
    QCoro::Task<QImage> captureImage() override {
        if (picture) co_return QImage(*picture);
        if (!frame) throw rtc::RtcError("no frame");
        co_return QImage::fromData(*frame);
    }
    QSize frameSize() const override { return {}; }
    void addVideoSink(rtc::VideoSink* sink) override { _sinks.push_back(sink); }
    void removeVideoSink(rtc::VideoSink* sink) override { std::erase(_sinks, sink); }
    void addAudioSink(rtc::AudioSink*) override {}
    void removeAudioSink(rtc::AudioSink*) override {}
    void stop() override { _ended = true; }
    bool ended() const override { return _ended; }
    QString endedReason() const override { return _endedReason; }
    // A local microphone's loudness as the capture measures it; none: not a local audio track.
    std::optional<double> level;
    std::optional<double> soundLevel() const override { return level; }

    // A frame as the media layer delivers it to every sink.
    void pushFrame(const QImage& frame) {
        // Sinks run synchronously inside this loop, so onFrame() must not add or remove sinks,
        // which would invalidate the iteration.
        for (auto* sink : _sinks) sink->onFrame(frame);
    }
    // The capture device fails: the track ends by itself, with a reason.
    void fail(const QString& reason) {
        // Both fields are set before the signal, so a slot that reads ended() and endedReason()
        // sees the final values.
        _ended = true;
        _endedReason = reason;
        Q_EMIT endedChanged();
    }

    bool torchWorks = true;
    bool torch = false;
    int lensSwitches = 0;

private:
    QString _id;
    Kind _kind;
    bool _enabled = true;
    bool _muted = false;
    bool _ended = false;
    QString _endedReason;
    // Not owned: a sink has to be removed before it is destroyed.
    std::vector<rtc::VideoSink*> _sinks;
};

// How loud the room is for every microphone of a stream this fake opened.
inline void setCaptureLevel(const rtc::MediaStream& stream, double level) {
    for (const auto& track : stream.audioTracks()) static_cast<FakeTrack&>(*track).level = level;
}

class FakeSender final : public rtc::RtpSender {
public:
    explicit FakeSender(std::shared_ptr<rtc::MediaStreamTrack> t) : _track(std::move(t)) {}
    // Built from the current track, so it changes with replaceTrack(): "sender-video1" becomes
    // "sender-video2".
    QString id() const override { return QStringLiteral("sender-") + _track->id(); }
    std::shared_ptr<rtc::MediaStreamTrack> track() const override { return _track; }
    rtc::RtpParameters parameters() const override { return params; }
    QCoro::Task<> setParameters(rtc::RtpParameters p) override {
        // Replaces the whole set without checking or merging, so params shows exactly what was
        // written last.
        params = std::move(p);
        ++writes;
        co_return;
    }
    QCoro::Task<> replaceTrack(std::shared_ptr<rtc::MediaStreamTrack> t) override {
        // Checked before anything changes, so a refused swap keeps the old track and is not
        // counted. The new track must not be null.
        if (t->kind() != _track->kind()) throw rtc::RtcError("track of another kind");
        _track = std::move(t);
        ++replacements;
        co_return;
    }
    rtc::RtpParameters params;
    int writes = 0;
    int replacements = 0;

private:
    std::shared_ptr<rtc::MediaStreamTrack> _track;
};

class FakePeerConnection final : public rtc::PeerConnection {
public:
    explicit FakePeerConnection(QString id, rtc::PeerConnectionConfig config)
        : configuration(std::move(config)), _id(std::move(id)) {}

    QString id() const override { return _id; }
    QCoro::Task<rtc::SessionDescription> createOffer(rtc::OfferOptions options) override {
        offerOptions.append(options);
        co_return rtc::SessionDescription{
            QStringLiteral("v=0 offer %1 #%2").arg(_id).arg(offerOptions.size()),
            QStringLiteral("offer")};
    }
    QCoro::Task<rtc::SessionDescription> createAnswer() override {
        ++answers;
        if (answersOfTheEngine) ++*answersOfTheEngine;
        co_return rtc::SessionDescription{QStringLiteral("v=0 answer %1").arg(_id), QStringLiteral("answer")};
    }
    QCoro::Task<> setLocalDescription(rtc::SessionDescription d) override {
        const bool offer = d.type == QLatin1String("offer");
        if (!offer && _signaling != rtc::SignalingState::HaveRemoteOffer) throw rtc::RtcError("answer in wrong state");
        _local = d;
        _signaling = offer ? rtc::SignalingState::HaveLocalOffer : rtc::SignalingState::Stable;
        co_return;
    }
    QCoro::Task<> setRemoteDescription(rtc::SessionDescription d) override {
        if (rejectRemote) throw rtc::RtcError("bad description");
        if (remoteGate) co_await untilClosed(_lifetime.token(), remoteGate());
        const bool offer = d.type == QLatin1String("offer");
        if (!offer && _signaling != rtc::SignalingState::HaveLocalOffer) throw rtc::RtcError("answer in wrong state");
        _remote = d;
        _signaling = offer ? rtc::SignalingState::HaveRemoteOffer : rtc::SignalingState::Stable;
        ++remoteDescriptions;
    }
    std::optional<rtc::SessionDescription> localDescription() const override { return _local; }
    std::optional<rtc::SessionDescription> remoteDescription() const override { return _remote; }
    QCoro::Task<> addCandidate(rtc::IceCandidate c) override {
        if (c.candidate.contains(QStringLiteral("reject"))) throw rtc::RtcError("bad candidate");
        candidates.append(c);
        co_return;
    }
    rtc::RtpSender* addTrack(std::shared_ptr<rtc::MediaStreamTrack> track, QStringList) override {
        _senders.push_back(std::make_unique<FakeSender>(std::move(track)));
        return _senders.back().get();
    }
    QList<rtc::RtpSender*> senders() const override {
        QList<rtc::RtpSender*> out;
        for (const auto& s : _senders) out.append(s.get());
        return out;
    }
    QList<rtc::RtpReceiver*> receivers() const override { return {}; }
    // A copy: QCoro moves from a named value given to co_return, which would empty the member.
    QCoro::Task<QList<rtc::StatsReport>> getStats() override {
        ++statsReads;
        co_return QList<rtc::StatsReport>(stats);
    }
    rtc::IceConnectionState iceConnectionState() const override { return _ice; }
    rtc::SignalingState signalingState() const override { return _signaling; }
    QCoro::Task<> close() override {
        closed = true;
        _lifetime.end();
        co_return;
    }

    void setIce(rtc::IceConnectionState s) {
        _ice = s;
        Q_EMIT iceConnectionStateChanged(s);
    }
    FakeSender* videoSender() const {
        for (const auto& s : _senders)
            if (s->track()->kind() == rtc::MediaStreamTrack::Kind::Video) return s.get();
        return nullptr;
    }
    int restartOffers() const {
        int n = 0;
        for (const auto& o : offerOptions) n += o.iceRestart ? 1 : 0;
        return n;
    }

    rtc::PeerConnectionConfig configuration;
    QList<rtc::OfferOptions> offerOptions;
    QList<rtc::IceCandidate> candidates;
    QList<rtc::StatsReport> stats;
    int statsReads = 0;  // getStats calls
    int answers = 0;
    int* answersOfTheEngine = nullptr;  // the engine's count, which outlives this connection
    int remoteDescriptions = 0;
    bool rejectRemote = false;
    bool closed = false;
    // When set, applying a remote description waits for it (to interleave handlers).
    std::function<QCoro::Task<>()> remoteGate;

private:
    // Like every wait of the real connection, a gate ends when the connection is closed or
    // destroyed, so none of its code after the gate runs on a connection that has gone.
    // Parameters go into locals first (GCC 12, see core/lifetime.h).
    static QCoro::Task<> untilClosed(LifetimeToken owner, QCoro::Task<> gate) {
        const LifetimeToken token = std::move(owner);
        QCoro::Task<> wait = std::move(gate);
        try {
            co_await guarded(token, std::move(wait));
        } catch (const OwnerGone&) {
            throw rtc::RtcError("Peer connection closed");
        }
    }

    Lifetime _lifetime;
    QString _id;
    std::optional<rtc::SessionDescription> _local, _remote;
    rtc::SignalingState _signaling = rtc::SignalingState::Stable;
    std::vector<std::unique_ptr<FakeSender>> _senders;
    rtc::IceConnectionState _ice = rtc::IceConnectionState::New;
};

class FakeMediaEngine final : public rtc::MediaEngine {
public:
    QCoro::Task<std::shared_ptr<rtc::MediaStream>> getUserMedia(
        rtc::CaptureConstraints constraintsArg) override {
        // Moved into a local: GCC 12 destroys a by-value parameter twice when the coroutine
        // throws before it first suspends.
        const rtc::CaptureConstraints constraints = std::move(constraintsArg);
        captures.append(constraints);
        if (captureGate) co_await captureGate();
        if (failCapture) throw rtc::RtcError("capture refused");
        const int n = ++_streams;
        auto stream = std::make_shared<rtc::MediaStream>(QStringLiteral("stream%1").arg(n));
        if (constraints.audio) {
            auto audio = std::make_shared<FakeTrack>(QStringLiteral("audio%1").arg(n), rtc::MediaStreamTrack::Kind::Audio);
            audio->level = 0.0;  // a microphone in a quiet room
            stream->addTrack(std::move(audio));
        }
        if (constraints.video) {
            auto video = std::make_shared<FakeTrack>(QStringLiteral("video%1").arg(n), rtc::MediaStreamTrack::Kind::Video);
            videoTracks.push_back(video);
            stream->addTrack(std::move(video));
        }
        co_return stream;
    }
    std::unique_ptr<rtc::PeerConnection> createPeerConnection(
        rtc::PeerConnectionConfig configuration) override {
        auto pc = std::make_unique<FakePeerConnection>(QStringLiteral("pc%1").arg(++_pcs), configuration);
        pc->remoteGate = remoteGate;
        pc->answersOfTheEngine = &answers;
        created.push_back(pc.get());
        return pc;
    }
    void setMicrophoneMuted(bool m) override { _micMuted = m; }
    bool microphoneMuted() const override { return _micMuted; }
    QCoro::Task<> setMicrophoneMuteMode(QString mode) override {
        muteModes.append(mode);
        co_return;
    }
    void setSyntheticToneLevel(double) override {}
    QList<rtc::PeerConnection*> peerConnections() const override { return {}; }
    rtc::PeerConnection* peerConnection(const QString&) const override { return nullptr; }
    std::shared_ptr<rtc::MediaStreamTrack> findTrack(const QString&, const QString&) const override { return nullptr; }
    const rtc::MediaSettings& settings() const override { return _settings; }

    // The last video track opened (the camera).
    FakeTrack* lastVideoTrack() const { return videoTracks.empty() ? nullptr : videoTracks.back().get(); }

    QList<rtc::CaptureConstraints> captures;
    std::vector<std::shared_ptr<FakeTrack>> videoTracks;  // every camera track opened, kept alive
    // When set, opening a capture waits for it (a slow or busy device).
    std::function<QCoro::Task<>()> captureGate;
    std::function<QCoro::Task<>()> remoteGate;  // given to every connection made
    int answers = 0;  // made by every connection, also by those already destroyed
    QStringList muteModes;
    std::vector<FakePeerConnection*> created;  // not owned; valid while the controller holds them
    bool failCapture = false;

private:
    int _streams = 0;
    int _pcs = 0;
    bool _micMuted = false;
    rtc::MediaSettings _settings;
};

}  // namespace orvanta::test
