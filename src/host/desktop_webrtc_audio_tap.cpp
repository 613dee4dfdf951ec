/*
 * Connects one recording to its camera's sound: start looks up a remote audio track in the
 * directory, takes that track's persistent renderer from the registry, and each buffer then runs
 * from the renderer through deliver to the callback set on the tap. stop undoes the link but
 * leaves the renderer itself in place. _callbackMutex guards only the tap's callback, which the
 * media thread reads; start and stop touch the other fields without a lock, so they must not
 * overlap.
 */
#include "desktop_webrtc_audio_tap.h"

#include "core/logging.h"
#include "persistent_audio_tap_registry.h"
#include "remote_media_track.h"
#include "webrtc_track_directory.h"

namespace orvanta {

namespace {
constexpr std::int32_t kDrainTimeoutMs = 5000;

bool isRemoteAudio(const std::shared_ptr<RemoteMediaTrack>& track) {
    return track && track->isAudioTrack();
}
}  // namespace

std::shared_ptr<DesktopWebRtcAudioTap> DesktopWebRtcAudioTap::create(AudioTapEnvironment environment,
                                                                     QString videoTrackId,
                                                                     std::optional<QString> peerConnectionId) {
    return std::shared_ptr<DesktopWebRtcAudioTap>(
        new DesktopWebRtcAudioTap(environment, std::move(videoTrackId), std::move(peerConnectionId)));
}

DesktopWebRtcAudioTap::DesktopWebRtcAudioTap(AudioTapEnvironment environment, QString videoTrackId,
                                             std::optional<QString> peerConnectionId)
    : _environment(environment),
      _videoTrackId(std::move(videoTrackId)),
      _peerConnectionId(std::move(peerConnectionId)) {}

DesktopWebRtcAudioTap::~DesktopWebRtcAudioTap() { stop(); }

bool DesktopWebRtcAudioTap::hasAudioTrack() const { return resolveAudioTrack() != nullptr; }

std::shared_ptr<RemoteMediaTrack> DesktopWebRtcAudioTap::resolveAudioTrack() const {
    const WebRtcTrackDirectory* directory = _environment.directory;
    if (!directory || _videoTrackId.isEmpty()) return nullptr;
    // Empty means any peer connection: with connections a and b, an id of b skips a below, while
    // an empty id takes the first audio track found, starting at a.
    const QString pcId = _peerConnectionId.value_or(QString());

    if (directory->offersAudioTrackLookup()) {
        const std::optional<QString> audioId = directory->audioTrackIdForVideoTrack(_videoTrackId);
        if (audioId && !audioId->isEmpty()) {
            if (auto track = directory->trackById(*audioId, pcId)) {
                qCInfo(lcAudioTap, "[DesktopAudioTap] resolved audio via lookup video=%s audio=%s",
                       qUtf8Printable(_videoTrackId), qUtf8Printable(*audioId));
                // A track of another kind does not end the search; the receivers are tried next.
                if (track->isAudioTrack()) return track;
            }
        }
    }

    for (const QString& candidatePc : directory->peerConnectionIds()) {
        if (!pcId.isEmpty() && candidatePc != pcId) continue;
        for (const auto& track : directory->receiverTracks(candidatePc)) {
            if (!isRemoteAudio(track)) continue;
            qCInfo(lcAudioTap, "[DesktopAudioTap] resolved audio via receiver fallback track=%s pc=%s",
                   qUtf8Printable(track->trackId()), qUtf8Printable(candidatePc));
            return track;
        }
    }
    return nullptr;
}

void DesktopWebRtcAudioTap::start() {
    if (_started || _startAttempted) return;
    // Set before the lookup, so a failed lookup uses up the single attempt too.
    _startAttempted = true;
    auto track = resolveAudioTrack();
    if (!track || !_environment.registry) {
        qCInfo(lcAudioTap, "[DesktopAudioTap] no remote audio track for video=%s", qUtf8Printable(_videoTrackId));
        return;
    }
    _entry = _environment.registry->persistentTapForAudioTrack(track);
    _renderer = _entry->renderer;
    // Held weakly because the renderer can outlive the tap; a strong pointer here would keep the
    // tap alive until stop was called, and its destructor could not do that.
    std::weak_ptr<const DesktopWebRtcAudioTap> weakSelf = weak_from_this();
    _renderer->setSampleCallback([weakSelf](const AudioSampleBuffer& buffer) {
        if (auto self = weakSelf.lock()) self->deliver(buffer);
    });
    _started = true;
    qCInfo(lcAudioTap, "[DesktopAudioTap] started audioTrack=%s (RTCAudioRenderer path)",
           qUtf8Printable(track->trackId()));
}

void DesktopWebRtcAudioTap::stop() {
    // Makes a repeated stop, or one after a start that found no track, return without waiting.
    if (!_started && !_renderer) return;
    _started = false;
    setSampleCallback(nullptr);
    auto renderer = std::move(_renderer);
    _renderer.reset();
    _entry.reset();
    if (renderer) {
        // Clearing comes before the wait; the other way round, a new call could enter the old
        // callback after the wait had ended.
        renderer->setSampleCallback(nullptr);
        renderer->waitForInflightCallbacksWithTimeoutMs(kDrainTimeoutMs);
    }
    qCInfo(lcAudioTap, "[DesktopAudioTap] stopped (renderer kept on track)");
}

void DesktopWebRtcAudioTap::setSampleCallback(AudioSampleCallback callback) {
    auto next = callback ? std::make_shared<const AudioSampleCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(_callbackMutex);
    _sampleCallback = std::move(next);
}

void DesktopWebRtcAudioTap::deliver(const AudioSampleBuffer& buffer) const {
    std::shared_ptr<const AudioSampleCallback> callback;
    {
        std::lock_guard lock(_callbackMutex);
        // The copy keeps the callable alive if it is replaced meanwhile, and lets it run unlocked,
        // so it may itself call setSampleCallback without a deadlock.
        callback = _sampleCallback;
    }
    if (callback) (*callback)(buffer);
}

}  // namespace orvanta

