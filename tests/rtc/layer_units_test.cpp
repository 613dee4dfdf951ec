// The small pieces of the layer that need no network: reading ICE configuration, the time code,
// SDP helpers, and what local tracks refuse.

#include "loopback_link.h"

#include "rtc/gst/dtls_identity.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/ice_config.h"
#include "rtc/gst/sdp_info.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/rtc_error.h"
#include "rtc/time_code.h"
#include "support/coro_test.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <vector>

namespace orvanta::rtc::test {
namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

TEST(IceConfigurationTest, FirstStunServerAndEveryTurnUrlWithEncodedCredentials) {
    PeerConnectionConfig config;
    config.iceServers = {
        IceServer{{QStringLiteral("turn:turn.example:3478?transport=udp"),
                   QStringLiteral("turn:turn.example:3478?transport=tcp")},
                  QStringLiteral("user"),
                  QStringLiteral("p@ss:w/rd")},
        IceServer{{QStringLiteral("stun:stun1.example:19302"),
                   QStringLiteral("stun:stun2.example:19302")},
                  {},
                  {}},
        IceServer{{QStringLiteral("stun:turn.example:3478")}, {}, {}},
        // A TURN entry without a credential cannot be used.
        IceServer{{QStringLiteral("turn:other.example:3478")}, {}, {}},
    };
    config.iceTransportPolicy = IceTransportPolicy::All;
    const gst::IceServerConfig ice = gst::webrtcbinIceServers(config);
    EXPECT_EQ(ice.stunServer, QStringLiteral("stun://stun1.example:19302"));
    EXPECT_EQ(ice.turnServers,
              (QStringList{QStringLiteral("turn://user:p%40ss%3Aw%2Frd@turn.example:3478?transport=udp"),
                           QStringLiteral("turn://user:p%40ss%3Aw%2Frd@turn.example:3478?transport=tcp")}));
    EXPECT_FALSE(ice.relayOnly);
    EXPECT_TRUE(
        gst::webrtcbinIceServers(PeerConnectionConfig{{}, IceTransportPolicy::Relay}).relayOnly);
}

TEST(TimeCodeTest, StampedFramesReadBackAtSeveralSizes) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1280, 720}, Case{640, 360}, Case{960, 540}, Case{320, 180}}) {
        std::vector<std::uint8_t> y(size_t(c.width * c.height), 90), u(size_t(c.width * c.height / 4), 60),
            v(size_t(c.width * c.height / 4), 200);
        const std::int64_t ms = 1741529133127;  // 2025-03-09
        TimeCode::stampI420(y.data(), c.width, u.data(), c.width / 2, v.data(), c.width / 2, c.width, c.height, ms);
        QImage image(c.width, c.height, QImage::Format_RGBX8888);
        for (int row = 0; row < c.height; ++row) {
            for (int x = 0; x < c.width; ++x) {
                const int luma = y[size_t(row * c.width + x)];
                image.setPixel(x, row, qRgb(luma, luma, luma));
            }
        }
        EXPECT_EQ(TimeCode::decode(image), std::optional<std::int64_t>(ms)) << c.width << "x" << c.height;
        EXPECT_EQ(TimeCode::bandHeight(c.height), c.height * 48 / 720);
    }
    EXPECT_FALSE(TimeCode::decode(QImage(16, 16, QImage::Format_RGBX8888)).has_value());
}

TEST(SdpInfoTest, ReadsMediaAndAddsMissingMsids) {
    const QString sdp = QStringLiteral(
        "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\na=mid:0\r\na=sendrecv\r\n"
        "a=msid:stream-1 track-a\r\na=rtpmap:111 opus/48000/2\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96 102\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\na=mid:1\r\na=recvonly\r\n"
        "a=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\n");
    const gst::SdpInfo info = gst::SdpInfo::parse(sdp);
    EXPECT_EQ(info.iceUfrag, QStringLiteral("abcd"));
    ASSERT_EQ(info.media.size(), 2);
    EXPECT_EQ(info.media[0].streamId, QStringLiteral("stream-1"));
    EXPECT_EQ(info.media[0].trackId, QStringLiteral("track-a"));
    EXPECT_EQ(info.media[0].payloadTypes.value(QStringLiteral("OPUS")), 111);
    EXPECT_EQ(info.media[1].direction, QStringLiteral("recvonly"));
    EXPECT_EQ(info.media[1].payloadTypes.value(QStringLiteral("H264")), 102);

    const QString munged = gst::SdpInfo::withMsid(sdp, {{0, {QStringLiteral("x"), QStringLiteral("y")}},
                                                          {1, {QStringLiteral("s"), QStringLiteral("t")}}});
    const gst::SdpInfo again = gst::SdpInfo::parse(munged);
    EXPECT_EQ(again.media[0].trackId, QStringLiteral("track-a")) << "an existing msid is kept";
    EXPECT_EQ(again.media[1].streamId, QStringLiteral("s"));
    EXPECT_EQ(again.media[1].trackId, QStringLiteral("t"));
    EXPECT_THROW(gst::SdpInfo::parse(QStringLiteral("hello")), RtcError);
}

// Every transport presents a certificate of its own, and its descriptions must name that one.
TEST(DtlsIdentityTest, EachIdentityIsNewAndItsFingerprintIsTheCertificateDigest) {
    const gst::DtlsIdentity a = gst::makeDtlsIdentity();
    const gst::DtlsIdentity b = gst::makeDtlsIdentity();
    EXPECT_NE(a.fingerprint, b.fingerprint);
    EXPECT_TRUE(a.pem.contains("PRIVATE KEY-----"));
    // SHA-256 over the certificate's DER, read straight from the PEM text.
    const QByteArray begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    const qsizetype from = a.pem.indexOf(begin) + begin.size();
    QByteArray base64 = a.pem.mid(from, a.pem.indexOf(end) - from);
    base64.replace('\n', QByteArray());
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha256);
    EXPECT_EQ(a.fingerprint, QString::fromLatin1(digest.toHex(':').toUpper()));
    EXPECT_EQ(gst::certificateFingerprint(a.pem), a.fingerprint);
    EXPECT_TRUE(gst::certificateFingerprint("not a certificate").isEmpty());
}

// What a camera's constraints ask for is what its capture runs at: the size of the frames, the
// rate (1..60; nothing asked is the usual 1280 x 720 at 24), and the lens it starts on.
TEST(CaptureConstraintsTest, SizeRateAndLensReachTheCapture) {
    auto engine = createMediaEngine(loopbackSettings());
    struct Case {
        const char* name;
        VideoConstraints asked;
        QSize frames;
        int fps;
        bool front;
    };
    VideoConstraints front = VideoConstraints::sized(320, 240, 10);
    front.facingMode = FacingMode::User;
    const Case cases[] = {
        {"a tier's size and rate", VideoConstraints::sized(640, 360, 15), {640, 360}, 15, false},
        {"a rate above the most", VideoConstraints::sized(320, 240, 90), {320, 240}, 60, false},
        {"nothing asked", VideoConstraints::sized(0, 0, 0), {1280, 720}, 24, false},
        {"the front lens", front, {320, 240}, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, c.asked}));
        ASSERT_TRUE(stream->audioTracks().isEmpty()) << "no microphone was asked for";
        auto video = std::dynamic_pointer_cast<gst::GstMediaTrack>(stream->videoTracks().first());
        ASSERT_TRUE(video && video->videoCapture());
        EXPECT_EQ(video->videoCapture()->fps(), c.fps);
        EXPECT_TRUE(waitUntil([&] { return video->frameSize() == c.frames; }, 10000))
            << video->frameSize().width() << "x" << video->frameSize().height();
        // A lens switch moves to the other lens: to the front one from the back.
        EXPECT_EQ(runTask(video->switchCamera()), !c.front);
        stream->dispose();
    }
}

TEST(LocalTrackTest, TorchLensAndMuteModeOnTheSyntheticCamera) {
    auto engine = createMediaEngine(loopbackSettings());
    auto stream =
        runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, VideoConstraints{}}));
    auto video = stream->videoTracks().first();
    auto audio = stream->audioTracks().first();

    EXPECT_FALSE(video->hasTorch());
    EXPECT_THROW(runTask(video->setTorch(true)), RtcError);
    EXPECT_THROW(runTask(audio->setTorch(true)), RtcError);
    EXPECT_TRUE(runTask(video->switchCamera()));
    EXPECT_FALSE(runTask(video->switchCamera()));
    EXPECT_THROW(video->setMicrophoneMute(true), RtcError);
    EXPECT_THROW(audio->addAudioSink(nullptr), RtcError);

    EXPECT_NO_THROW(runTask(engine->setMicrophoneMuteMode(QStringLiteral("inputMixer"))));
    EXPECT_THROW(runTask(engine->setMicrophoneMuteMode(QStringLiteral("loud"))), RtcError);
    EXPECT_THROW(runTask(engine->getUserMedia(CaptureConstraints{})), RtcError);

    stream->dispose();
    EXPECT_TRUE(video->ended());
    EXPECT_THROW(runTask(video->switchCamera()), RtcError);
}

// Descriptions come from the other station: whatever arrives is refused with an error, and the
// connection stays usable for the next, sound exchange.
TEST(PeerConnectionInputTest, BadRemoteDescriptionsAreRefusedAndTheConnectionStaysUsable) {
    auto engine = createMediaEngine(loopbackSettings());
    auto pc = engine->createPeerConnection(PeerConnectionConfig{});
    const struct {
        const char* sdp;
        const char* type;
    } bad[] = {
        {"", "offer"},
        {"this is not a session description", "offer"},
        {"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n", "pranswer"},
        {"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n", "answer"},  // no offer of ours
        {"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n", "rollback"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b.type) + ": " + b.sdp);
        EXPECT_THROW(runTask(pc->setRemoteDescription({QString::fromUtf8(b.sdp), QString::fromUtf8(b.type)})), RtcError);
        EXPECT_EQ(pc->signalingState(), SignalingState::Stable);
        EXPECT_FALSE(pc->remoteDescription());
    }

    // Still a working connection: a real exchange with a second one goes through.
    auto other = engine->createPeerConnection(PeerConnectionConfig{});
    auto stream =
        runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, std::nullopt}));
    pc->addTrack(stream->audioTracks().first(), {stream->id()});
    const auto offer = runTask(pc->createOffer());
    runTask(pc->setLocalDescription(offer));
    runTask(other->setRemoteDescription(offer));
    const auto answer = runTask(other->createAnswer());
    runTask(other->setLocalDescription(answer));
    runTask(pc->setRemoteDescription(answer));
    EXPECT_EQ(pc->signalingState(), SignalingState::Stable);

    runTask(pc->close());
    EXPECT_THROW(runTask(pc->setRemoteDescription(offer)), RtcError);
    runTask(other->close());
    stream->dispose();
}

}  // namespace
}  // namespace orvanta::rtc::test
