#include "rtc/gst/gst_rtp_sender.h"

#include "rtc/gst/audio_capture.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/peer_transport.h"
#include "rtc/gst/send_feed.h"
#include "rtc/gst/video_capture.h"
#include "rtc/gst/video_encoder_branch.h"
#include "rtc/rtc_error.h"

#include <cmath>

namespace orvanta::rtc::gst {

namespace {

int evenRound(double v) { return std::max(2, static_cast<int>(std::lround(v / 2.0)) * 2); }

// Without a cap the encoder aims at what a browser would send for the size on a good network.
int defaultBitrate(int width, int height) {
    const int pixels = width * height;
    if (pixels >= 1280 * 720) return 2500000;
    if (pixels >= 960 * 540) return 1200000;
    return 600000;
}

}  // namespace

GstRtpSender::GstRtpSender(QString id, std::shared_ptr<GstMediaTrack> track, QStringList streamIds,
                           VideoCodec videoCodec)
    : _id(std::move(id)),
      _track(std::move(track)),
      _msidTrackId(_track->id()),
      _streamIds(std::move(streamIds)),
      _format(_track->kind() == MediaStreamTrack::Kind::Audio ? MediaFormat::audio()
                                                              : MediaFormat::video(videoCodec)) {
    _parameters.encodings.append(RtpEncodingParameters{});
}

GstRtpSender::~GstRtpSender() { detach(); }

std::shared_ptr<MediaStreamTrack> GstRtpSender::track() const { return _track; }

MediaStreamTrack::Kind GstRtpSender::kind() const {
    return _track->kind();
}

QCoro::Task<> GstRtpSender::setParameters(RtpParameters parameters) {
    if (parameters.encodings.size() > 1) throw RtcError("Only one encoding is supported");
    if (parameters.encodings.isEmpty()) parameters.encodings.append(RtpEncodingParameters{});
    const auto& e = parameters.encodings.first();
    if (e.scaleResolutionDownBy && *e.scaleResolutionDownBy < 1.0) throw RtcError("scaleResolutionDownBy below 1");
    if (e.maxBitrate && *e.maxBitrate <= 0) throw RtcError("maxBitrate must be positive");
    if (e.maxFramerate && *e.maxFramerate <= 0) throw RtcError("maxFramerate must be positive");
    _parameters = std::move(parameters);
    applyEncoding();
    co_return;
}

QCoro::Task<> GstRtpSender::replaceTrack(std::shared_ptr<MediaStreamTrack> track) {
    auto next = std::dynamic_pointer_cast<GstMediaTrack>(track);
    if (!next || next->isRemote()) throw RtcError("replaceTrack needs a local track of this engine");
    if (next->kind() != _track->kind()) {
        throw RtcError(QStringLiteral("replaceTrack needs a %1 track, not %2").arg(_track->kindName(), next->kindName()));
    }
    if (next == _track) co_return;
    // The send port (m-line, payloader, transport) stays; only the encoder feeding it changes.
    // The feed waits for the new encoder's key frame, and the encoder is chosen by this
    // sender's parameters against the new capture.
    _track = std::move(next);
    _encoder.reset();
    applyEncoding();
    co_return;
}

void GstRtpSender::attach(PeerTransport& transport, int payloadType) {
    detach();
    _payloadType = payloadType;
    _appsrc = transport.addSendPort(_format, payloadType, _streamIds.value(0));
    _feed = std::make_unique<SendFeed>(_appsrc, _track->kind() == MediaStreamTrack::Kind::Video);
    applyEncoding();
}

void GstRtpSender::detach() {
    _feed.reset();
    _appsrc = nullptr;
}

void GstRtpSender::applyEncoding() {
    const RtpEncodingParameters& e = _parameters.encodings.first();
    if (_track->kind() == MediaStreamTrack::Kind::Audio) {
        const auto& capture = _track->audioCapture();
        if (_feed) _feed->setSource(e.active && capture ? capture->encoded() : nullptr);
        return;
    }
    const auto& capture = _track->videoCapture();
    if (!capture || !e.active) {
        if (_feed) _feed->setSource(nullptr);
        _encoder.reset();
        return;
    }
    const double scale = std::max(1.0, e.scaleResolutionDownBy.value_or(1.0));
    EncoderSettings s;
    s.codec = _format.videoCodec;
    s.width = evenRound(capture->width() / scale);
    s.height = evenRound(capture->height() / scale);
    s.fps = std::clamp(static_cast<int>(std::lround(e.maxFramerate.value_or(capture->fps()))), 1, capture->fps());
    // Aim a little under a cap: RTP and retransmission overhead ride on top.
    s.bitrate = e.maxBitrate ? std::max(30000, static_cast<int>(*e.maxBitrate * 0.9)) : defaultBitrate(s.width, s.height);
    // Hold the new encoder before letting go of the old one so a shared one is not rebuilt.
    auto next = _encoder && _encoder->settings() == s ? _encoder : capture->acquireEncoder(s);
    if (_feed) _feed->setSource(next->stream());
    _encoder = std::move(next);
}

QSize GstRtpSender::encodedSize() const {
    if (!_encoder) return {};
    return QSize(_encoder->settings().width, _encoder->settings().height);
}

}  // namespace orvanta::rtc::gst
