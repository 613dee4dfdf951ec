#include "rtc_remote_track.h"

#include "core/logging.h"
#include "pcm_buffer.h"
#include "remote_audio_renderer.h"
#include "rtc/audio_sink.h"
#include "rtc/media_stream_track.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace orvanta {

// Passes the layer's PCM to one renderer, one plane per channel.
class RtcRemoteTrack::PcmBridge final : public rtc::AudioSink {
public:
    explicit PcmBridge(std::shared_ptr<RemoteAudioRenderer> renderer) : _renderer(std::move(renderer)) {}

    const std::shared_ptr<RemoteAudioRenderer>& renderer() const { return _renderer; }

    void onPcm(const rtc::AudioPcmBuffer& in) override {
        const int channels = std::max(1, in.channels);
        // A negative count becomes 0 before the cast, which would otherwise turn it into a huge
        // size.
        const auto frames = static_cast<std::size_t>(std::max(0, in.frames));
        PcmBuffer out;
        out.frameLength = static_cast<std::uint32_t>(frames);
        out.sampleRate = in.sampleRate;
        out.channelCount = static_cast<std::uint32_t>(in.channels);
        if (in.format == rtc::AudioPcmBuffer::Format::Float32) {
            out.commonFormat = PcmCommonFormat::float32;
            // The planes belong to the bridge and the next block overwrites them, so a renderer
            // must copy what it keeps beyond the call.
            deinterleave(in.floatData(), frames, channels, _float, out.floatChannelData);
        } else {
            out.commonFormat = PcmCommonFormat::int16;
            deinterleave(in.int16Data(), frames, channels, _int16, out.int16ChannelData);
        }
        _renderer->renderPcmBuffer(&out);
    }

private:
    template <typename T>
    static void deinterleave(const T* data, std::size_t frames, int channels, std::vector<std::vector<T>>& planes,
                             std::vector<const T*>& pointers) {
        if (!data) return;
        planes.resize(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            auto& plane = planes[static_cast<std::size_t>(c)];
            plane.resize(frames);
            // With 2 channels, frame 3 of channel 1 is read from data[3 * 2 + 1], the eighth
            // value.
            for (std::size_t f = 0; f < frames; ++f) plane[f] = data[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            pointers.push_back(plane.data());
        }
    }

    std::shared_ptr<RemoteAudioRenderer> _renderer;
    // Reused between calls; only the layer's audio thread touches them.
    std::vector<std::vector<float>> _float;
    std::vector<std::vector<std::int16_t>> _int16;
};

RtcRemoteTrack::RtcRemoteTrack(std::shared_ptr<rtc::MediaStreamTrack> track)
    : _track(std::move(track)), _id(_track->id()), _kind(_track->kind()) {}

RtcRemoteTrack::~RtcRemoteTrack() {
    {
        std::lock_guard lock(_mutex);
        for (const auto& bridge : _bridges) _track->removeAudioSink(bridge.get());
        _bridges.clear();
    }
    // The layer's tracks are main-thread objects: the last reference goes there.
    if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, [track = std::move(_track)] {}, Qt::QueuedConnection);
}

void RtcRemoteTrack::addAudioRenderer(std::shared_ptr<RemoteAudioRenderer> renderer) {
    if (!renderer || !isAudioTrack()) return;
    auto bridge = std::make_unique<PcmBridge>(std::move(renderer));
    // Held across registration and push_back, so a concurrent removal cannot overlook a bridge
    // that already receives sound.
    std::lock_guard lock(_mutex);
    try {
        _track->addAudioSink(bridge.get());
    } catch (const std::exception& e) {
        // A track that cannot give its sound leaves the recording without sound, nothing more.
        qCInfo(lcAudioTap, "[DesktopAudioTap] track %s gives no PCM: %s", qUtf8Printable(_id), e.what());
        return;
    }
    _bridges.push_back(std::move(bridge));
}

void RtcRemoteTrack::removeAudioRenderer(const std::shared_ptr<RemoteAudioRenderer>& renderer) {
    std::lock_guard lock(_mutex);
    // A renderer added twice has two bridges, so the loop goes on after a match. The lock is held
    // while a delivery finishes; a renderer that called back into add or remove from its callback
    // would deadlock.
    for (auto it = _bridges.begin(); it != _bridges.end();) {
        if ((*it)->renderer() == renderer) {
            // Returns only after a delivery in progress has ended.
            _track->removeAudioSink(it->get());
            it = _bridges.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace orvanta
