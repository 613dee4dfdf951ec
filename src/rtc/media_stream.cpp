/*
 * Holds shared tracks in the order they were added; the kind lists are built afresh on each call,
 * so changing a returned list leaves the stream as it was.
 */
#include "rtc/media_stream.h"

namespace orvanta::rtc {

MediaStream::MediaStream(QString id) : _id(std::move(id)) {}

QList<std::shared_ptr<MediaStreamTrack>> MediaStream::ofKind(MediaStreamTrack::Kind kind) const {
    QList<std::shared_ptr<MediaStreamTrack>> out;
    for (const auto& t : _tracks) {
        if (t->kind() == kind) out.append(t);
    }
    return out;
}

QList<std::shared_ptr<MediaStreamTrack>> MediaStream::audioTracks() const {
    return ofKind(MediaStreamTrack::Kind::Audio);
}

QList<std::shared_ptr<MediaStreamTrack>> MediaStream::videoTracks() const {
    return ofKind(MediaStreamTrack::Kind::Video);
}

std::shared_ptr<MediaStreamTrack> MediaStream::trackById(const QString& id) const {
    for (const auto& t : _tracks) {
        if (t->id() == id) return t;
    }
    return nullptr;
}

void MediaStream::addTrack(std::shared_ptr<MediaStreamTrack> track) {
    // The null test must come first, as the id is read from the track. On a duplicate id the track
    // already held stays.
    if (!track || trackById(track->id())) return;
    _tracks.append(std::move(track));
}

void MediaStream::removeTrack(const QString& trackId) {
    _tracks.removeIf([&](const auto& t) { return t->id() == trackId; });
}

void MediaStream::dispose() {
    for (const auto& t : _tracks) {
        // Stopped tracks remain in the list; remote ones are left running.
        if (!t->isRemote()) t->stop();
    }
}

}  // namespace orvanta::rtc
