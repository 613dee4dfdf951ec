#pragma once

#include "desktop_webrtc_audio_renderer.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace orvanta {

class PersistentAudioTapRegistry;
class RemoteMediaTrack;
class WebRtcTrackDirectory;
struct DesktopPersistentAudioTap;

// Where audio taps find remote tracks and keep their renderers. `directory` is null while the
// program has no WebRTC layer; taps then find nothing and recordings keep video only.
struct AudioTapEnvironment {
    WebRtcTrackDirectory* directory = nullptr;
    PersistentAudioTapRegistry* registry = nullptr;
};

// Takes the sound of the camera whose video track is being recorded: finds the remote audio
// track of the same peer connection, connects to its persistent renderer and passes every
// sample buffer to `sampleCallback` on the media thread. Made through create() (the renderer's
// callback holds the tap weakly); destroying a tap stops it.
class DesktopWebRtcAudioTap final : public std::enable_shared_from_this<DesktopWebRtcAudioTap> {
public:
    static std::shared_ptr<DesktopWebRtcAudioTap> create(AudioTapEnvironment environment, QString videoTrackId,
                                                         std::optional<QString> peerConnectionId);
    ~DesktopWebRtcAudioTap();

    DesktopWebRtcAudioTap(const DesktopWebRtcAudioTap&) = delete;
    DesktopWebRtcAudioTap& operator=(const DesktopWebRtcAudioTap&) = delete;

    // Resolved anew on every call.
    bool hasAudioTrack() const;
    std::shared_ptr<RemoteMediaTrack> resolveAudioTrack() const;

    // Connects at most once; stays stopped for good when no track resolves.
    void start();
    // Disconnects; waits up to 5 s for callbacks in flight, so none runs after it returns. The
    // renderer stays on its track.
    void stop();

    void setSampleCallback(AudioSampleCallback callback);
    bool isStarted() const { return _started; }

private:
    DesktopWebRtcAudioTap(AudioTapEnvironment environment, QString videoTrackId,
                          std::optional<QString> peerConnectionId);
    void deliver(const AudioSampleBuffer& buffer) const;

    AudioTapEnvironment _environment;
    const QString _videoTrackId;
    const std::optional<QString> _peerConnectionId;
    std::shared_ptr<DesktopPersistentAudioTap> _entry;
    std::shared_ptr<DesktopWebRtcAudioRenderer> _renderer;
    bool _started = false;
    bool _startAttempted = false;
    mutable std::mutex _callbackMutex;
    std::shared_ptr<const AudioSampleCallback> _sampleCallback;
};

}  // namespace orvanta
