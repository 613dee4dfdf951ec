#pragma once

#include "rtc/gst/media_format.h"
#include "rtc/rtp_sender.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <gst/gst.h>

#include <memory>

namespace orvanta::rtc::gst {

class EncodedStream;
class GstMediaTrack;
class PeerTransport;
class SendFeed;
class VideoEncoderBranch;

// A sender builds its parameters from its own elements: the encoder it subscribes to is chosen
// by (output size, frame-rate cap, bitrate), and senders with equal parameters share one.
class GstRtpSender : public RtpSender {
public:
    // `videoCodec` is what a video sender encodes with; an audio sender sends Opus.
    GstRtpSender(QString id, std::shared_ptr<GstMediaTrack> track, QStringList streamIds,
                 VideoCodec videoCodec);
    ~GstRtpSender() override;

    QString id() const override { return _id; }
    std::shared_ptr<MediaStreamTrack> track() const override;
    RtpParameters parameters() const override { return _parameters; }
    QCoro::Task<> setParameters(RtpParameters parameters) override;
    QCoro::Task<> replaceTrack(std::shared_ptr<MediaStreamTrack> track) override;

    // Connection side: a send port on `transport` fed by this sender's encoder.
    void attach(PeerTransport& transport, int payloadType);
    void detach();
    GstElement* appsrc() const { return _appsrc; }
    MediaStreamTrack::Kind kind() const;
    // What its send port carries (the kind never changes: replaceTrack keeps it).
    const MediaFormat& format() const { return _format; }
    const QStringList& streamIds() const { return _streamIds; }
    // The track id the session knows this sender by (its a=msid), which a replaced track keeps.
    const QString& msidTrackId() const { return _msidTrackId; }
    const std::shared_ptr<GstMediaTrack>& gstTrack() const { return _track; }
    // The payload type the payloader was created with (or last re-labelled to).
    int payloadType() const { return _payloadType; }
    void setPayloadType(int pt) { _payloadType = pt; }
    QString mid() const { return _mid; }
    void setMid(QString mid) { _mid = std::move(mid); }
    // Width x height the encoder currently produces (video), for tests and stats.
    QSize encodedSize() const;

private:
    void applyEncoding();

    const QString _id;
    std::shared_ptr<GstMediaTrack> _track;
    const QString _msidTrackId;
    const QStringList _streamIds;
    const MediaFormat _format;
    RtpParameters _parameters;
    int _payloadType = 0;
    QString _mid;
    GstElement* _appsrc = nullptr;  // borrowed from the transport's pipeline
    std::unique_ptr<SendFeed> _feed;
    std::shared_ptr<VideoEncoderBranch> _encoder;
};

}  // namespace orvanta::rtc::gst
