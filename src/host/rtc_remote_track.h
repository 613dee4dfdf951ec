#pragma once

#include "remote_media_track.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace orvanta {

// A track of our WebRTC layer as the audio tap sees it. Renderers are fed through PCM sinks on
// the layer's audio thread; the layer's interleaved blocks are handed on channel by channel.
class RtcRemoteTrack final : public RemoteMediaTrack {
public:
    explicit RtcRemoteTrack(std::shared_ptr<rtc::MediaStreamTrack> track);
    ~RtcRemoteTrack() override;

    RtcRemoteTrack(const RtcRemoteTrack&) = delete;
    RtcRemoteTrack& operator=(const RtcRemoteTrack&) = delete;

    QString trackId() const override { return _id; }
    rtc::MediaStreamTrack::Kind kind() const override { return _kind; }

    void addAudioRenderer(std::shared_ptr<RemoteAudioRenderer> renderer) override;
    void removeAudioRenderer(const std::shared_ptr<RemoteAudioRenderer>& renderer) override;

    const rtc::MediaStreamTrack* source() const { return _track.get(); }

private:
    class PcmBridge;

    std::shared_ptr<rtc::MediaStreamTrack> _track;
    const QString _id;
    const rtc::MediaStreamTrack::Kind _kind;
    std::mutex _mutex;
    std::vector<std::unique_ptr<PcmBridge>> _bridges;
};

}  // namespace orvanta
