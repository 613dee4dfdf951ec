#pragma once

#include "rtc/media_stream_track.h"

#include <QList>
#include <QString>

#include <memory>

namespace orvanta::rtc {

// A group of tracks with a stream id (the first half of an SDP msid). Local streams come from
// MediaEngine::getUserMedia; remote streams arrive with track events.
class MediaStream {
public:
    explicit MediaStream(QString id);

    QString id() const { return _id; }
    QList<std::shared_ptr<MediaStreamTrack>> tracks() const { return _tracks; }
    QList<std::shared_ptr<MediaStreamTrack>> audioTracks() const;
    QList<std::shared_ptr<MediaStreamTrack>> videoTracks() const;
    std::shared_ptr<MediaStreamTrack> trackById(const QString& id) const;

    void addTrack(std::shared_ptr<MediaStreamTrack> track);
    void removeTrack(const QString& trackId);

    // Stops every local track of the stream (releases the capture devices).
    void dispose();

private:
    QList<std::shared_ptr<MediaStreamTrack>> ofKind(MediaStreamTrack::Kind kind) const;

    QString _id;
    QList<std::shared_ptr<MediaStreamTrack>> _tracks;
};

}  // namespace orvanta::rtc
