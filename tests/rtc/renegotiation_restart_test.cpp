// Changes on a live link: the viewer's talk-back microphone (in the first answer, or added by a
// renegotiation), a vanished peer seen by the media watch, and recovery of a broken transport
// through an ICE restart on the same connection objects.

#include "loopback_link.h"

#include "rtc/audio_sink.h"
#include "rtc/gst/gst_peer_connection.h"
#include "rtc/media_stream_track.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

struct PeakPcm : AudioSink {
    void onPcm(const AudioPcmBuffer& buffer) override {
        int peak = 0;
        for (int i = 0; i < buffer.frames * buffer.channels; ++i) peak = std::max<int>(peak, std::abs(buffer.int16Data()[i]));
        lastPeak = peak;
        ++buffers;
    }
    std::atomic<int> lastPeak{0};
    std::atomic<int> buffers{0};
};

// The value of the first "a=<name>:" line.
QString attribute(const std::optional<SessionDescription>& description, const QString& name) {
    const QString prefix = QStringLiteral("a=") + name + QLatin1Char(':');
    for (const QString& line : description.value_or(SessionDescription{}).sdp.split(QRegularExpression("\r?\n"))) {
        if (line.startsWith(prefix)) return line.mid(prefix.size());
    }
    return {};
}

// The fingerprints of the "certificate" reports in `pc`'s statistics.
QStringList certificateFingerprints(PeerConnection& pc) {
    QStringList out;
    for (const StatsReport& r : runTask(pc.getStats())) {
        if (r.type == QLatin1String("certificate")) out << r.values.value(QStringLiteral("fingerprint")).toString();
    }
    return out;
}

bool isUp(IceConnectionState s) { return s == IceConnectionState::Connected || s == IceConnectionState::Completed; }

class LiveLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = createMediaEngine(loopbackSettings());
        link = std::make_unique<LoopbackLink>(*engine);
        camera = runTask(
            engine->getUserMedia(CaptureConstraints{AudioConstraints{}, VideoConstraints{}}));
        for (const auto& t : camera->tracks()) link->camera().addTrack(t, {camera->id()});
    }
    void TearDown() override {
        runTask(link->closeBoth());
        camera->dispose();
        if (mic) mic->dispose();
    }
    std::shared_ptr<MediaStream> openMic() {
        mic = runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, std::nullopt}));
        return mic;
    }
    bool bothUp(int timeoutMs = 20000) {
        return waitUntil([&] { return isUp(link->camera().iceConnectionState()) && isUp(link->viewer().iceConnectionState()); },
                         timeoutMs);
    }

    std::unique_ptr<MediaEngine> engine;
    std::unique_ptr<LoopbackLink> link;
    std::shared_ptr<MediaStream> camera;
    std::shared_ptr<MediaStream> mic;
};

// The viewer's muted microphone rides on the camera's audio m-line in the very first answer.
TEST_F(LiveLinkTest, MicrophoneAttachedBeforeTheAnswerReachesTheCameraAndMutes) {
    auto offer = runTask(link->camera().createOffer());
    runTask(link->camera().setLocalDescription(offer));
    runTask(link->viewer().setRemoteDescription(offer));
    auto micTrack = openMic()->audioTracks().first();
    micTrack->setMicrophoneMute(true);
    EXPECT_FALSE(micTrack->enabled());
    link->viewer().addTrack(micTrack, {mic->id()});
    auto answer = runTask(link->viewer().createAnswer());
    EXPECT_EQ(answer.sdp.count(QStringLiteral("m=")), 2) << "no extra m-line for the microphone";
    runTask(link->viewer().setLocalDescription(answer));
    runTask(link->camera().setRemoteDescription(answer));

    ASSERT_TRUE(waitUntil([&] { return link->cameraRemote(MediaStreamTrack::Kind::Audio) != nullptr; }, 10000));
    auto heard = link->cameraRemote(MediaStreamTrack::Kind::Audio);
    EXPECT_EQ(heard->id(), micTrack->id());
    PeakPcm pcm;
    heard->addAudioSink(&pcm);
    ASSERT_TRUE(waitUntil([&] { return pcm.buffers > 50; }, 30000));
    EXPECT_LT(pcm.lastPeak, 50) << "a muted microphone sends silence";

    micTrack->setMicrophoneMute(false);
    EXPECT_TRUE(waitUntil([&] { return pcm.lastPeak > 400; }, 20000)) << "peak " << pcm.lastPeak;
    engine->setMicrophoneMuted(true);
    EXPECT_TRUE(waitUntil([&] { return pcm.lastPeak < 50; }, 20000)) << "device mute, peak " << pcm.lastPeak;
    heard->removeAudioSink(&pcm);
}

// A viewer that had no microphone in its answer adds one and offers on the connected link.
TEST_F(LiveLinkTest, RenegotiationAddsTheViewersMicrophone) {
    runTask(link->negotiate(link->camera()));
    ASSERT_TRUE(bothUp());
    ASSERT_EQ(link->cameraRemote(MediaStreamTrack::Kind::Audio), nullptr);

    auto micTrack = openMic()->audioTracks().first();
    link->viewer().addTrack(micTrack, {mic->id()});
    runTask(link->negotiate(link->viewer()));

    ASSERT_TRUE(waitUntil([&] { return link->cameraRemote(MediaStreamTrack::Kind::Audio) != nullptr; }, 10000));
    auto heard = link->cameraRemote(MediaStreamTrack::Kind::Audio);
    PeakPcm pcm;
    heard->addAudioSink(&pcm);
    EXPECT_TRUE(waitUntil([&] { return pcm.buffers > 20 && pcm.lastPeak > 400; }, 30000))
        << "buffers " << pcm.buffers << " peak " << pcm.lastPeak;
    heard->removeAudioSink(&pcm);
    // The camera's picture keeps flowing on the same connection.
    EXPECT_TRUE(isUp(link->viewer().iceConnectionState()));
    EXPECT_EQ(link->viewerTracks.size(), 2);
}

// webrtcbin keeps "connected" when its peer vanishes; the media watch reports what a browser
// would: disconnected, then failed.
TEST_F(LiveLinkTest, AVanishedPeerIsReportedDisconnectedThenFailed) {
    runTask(link->negotiate(link->camera()));
    ASSERT_TRUE(bothUp());
    runTask(link->viewer().close());
    ASSERT_TRUE(waitUntil([&] { return link->camera().iceConnectionState() == IceConnectionState::Failed; }, 20000));
    const auto& states = link->cameraStates;
    const auto disconnected = states.indexOf(IceConnectionState::Disconnected);
    const auto failed = states.indexOf(IceConnectionState::Failed);
    ASSERT_GE(disconnected, 0);
    EXPECT_LT(disconnected, failed);
}

// A cut network: both sides fail; an offer with IceRestart rebuilds the transport under the
// same connection objects on both sides, and the same remote track and renderer show pictures
// again.
TEST_F(LiveLinkTest, ABrokenTransportRecoversThroughTheRestartPath) {
    runTask(link->negotiate(link->camera()));
    ASSERT_TRUE(bothUp());
    VideoRenderer renderer;
    auto remoteVideo = link->viewerRemote(MediaStreamTrack::Kind::Video);
    ASSERT_TRUE(remoteVideo);
    renderer.setSrcObject(link->viewerTracks.first().streams.first());
    ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() > 5; }, 30000));

    auto* camera = dynamic_cast<gst::GstPeerConnection*>(&link->camera());
    auto* viewer = dynamic_cast<gst::GstPeerConnection*>(&link->viewer());
    ASSERT_TRUE(camera && viewer);
    camera->simulateNetworkCut(true);
    ASSERT_TRUE(waitUntil([&] {
        return link->camera().iceConnectionState() == IceConnectionState::Failed &&
               link->viewer().iceConnectionState() == IceConnectionState::Failed;
    }, 30000));

    const QString oldUfrag = attribute(link->camera().localDescription(), QStringLiteral("ice-ufrag"));
    const QString oldCameraCert = attribute(link->camera().localDescription(), QStringLiteral("fingerprint"));
    const QString oldViewerCert = attribute(link->viewer().localDescription(), QStringLiteral("fingerprint"));
    QStringList candidatesAfterRestart;
    QObject scope;
    QObject::connect(&link->camera(), &PeerConnection::iceCandidate, &scope,
                     [&](const IceCandidate& c) { candidatesAfterRestart << c.candidate; });

    // A plain re-offer keeps the dead transport; the restart replaces it.
    runTask(link->negotiate(link->camera(), OfferOptions{true}));
    EXPECT_EQ(camera->transportGeneration(), 2);
    EXPECT_EQ(viewer->transportGeneration(), 2);
    ASSERT_TRUE(bothUp(30000));

    // New credentials and a new certificate on both ends. Candidates of the new transport
    // name its ufrag, so a peer that still holds the old one cannot pair them with it.
    const QString newUfrag = attribute(link->camera().localDescription(), QStringLiteral("ice-ufrag"));
    EXPECT_NE(newUfrag, oldUfrag);
    EXPECT_NE(attribute(link->camera().localDescription(), QStringLiteral("fingerprint")), oldCameraCert);
    EXPECT_NE(attribute(link->viewer().localDescription(), QStringLiteral("fingerprint")), oldViewerCert);
    ASSERT_FALSE(candidatesAfterRestart.isEmpty());
    for (const QString& c : candidatesAfterRestart) EXPECT_TRUE(c.endsWith(QStringLiteral(" ufrag ") + newUfrag)) << c.toStdString();
    // The handshake used the certificates the descriptions name: the viewer reports its own
    // and the one the camera presented.
    const QString cameraCert = attribute(link->camera().localDescription(), QStringLiteral("fingerprint")).section(' ', 1);
    const QString viewerCert = attribute(link->viewer().localDescription(), QStringLiteral("fingerprint")).section(' ', 1);
    QStringList seen;
    ASSERT_TRUE(waitUntil([&] { return (seen = certificateFingerprints(link->viewer())).size() == 2; }, 20000));
    EXPECT_TRUE(seen.contains(viewerCert) && seen.contains(cameraCert)) << seen.join(' ').toStdString();
    const auto before = renderer.framesRendered();
    EXPECT_TRUE(waitUntil([&] { return renderer.framesRendered() > before + 10; }, 30000));
    // Same objects: no new track events, the renderer's track is the one from before.
    EXPECT_EQ(link->viewerTracks.size(), 2);
    EXPECT_EQ(renderer.videoTrack(), remoteVideo);
}

}  // namespace
}  // namespace orvanta::rtc::test
