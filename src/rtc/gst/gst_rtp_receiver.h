/*
 * Presents one track through the RtpReceiver interface; id and mid are fixed at construction, and
 * the track is shared with its other holders.
 */
#pragma once

#include "rtc/rtp_receiver.h"

#include <QString>

#include <memory>

namespace orvanta::rtc::gst {

// Declaring the name is enough here because track(), which converts to the base type, is defined
// in the .cpp.
class GstMediaTrack;

class GstRtpReceiver : public RtpReceiver {
public:
    GstRtpReceiver(QString id, QString mid, std::shared_ptr<GstMediaTrack> track)
        : _id(std::move(id)), _mid(std::move(mid)), _track(std::move(track)) {}

    QString id() const override { return _id; }
    std::shared_ptr<MediaStreamTrack> track() const override;
    QString mid() const { return _mid; }
    const std::shared_ptr<GstMediaTrack>& gstTrack() const { return _track; }

private:
    const QString _id;
    const QString _mid;
    std::shared_ptr<GstMediaTrack> _track;
};

}  // namespace orvanta::rtc::gst
