/*
 * Runs the GStreamer side of media: opens cameras and microphones as tracks, makes peer
 * connections and local recorders, and plays a synthetic script against the captures. Captures,
 * connections and recorders share one reaper, which takes pipelines down in the background and
 * which the destructor drains. Local tracks are held weakly with their opening time, so the engine
 * can tell open captures about mute, tone level and script windows without keeping them alive.
 * State set while nothing is open is stored and given to the next capture. Remote tracks and
 * connections are looked up through the shared registry.
 */
#include "rtc/gst/gst_media_engine.h"

#include "rtc/gst/audio_capture.h"
#include "rtc/gst/gst_local_recorder.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/gst_peer_connection.h"
#include "rtc/gst/ice_config.h"
#include "rtc/gst/peer_registry.h"
#include "rtc/gst/plugin_warm_up.h"
#include "rtc/gst/reaper.h"
#include "rtc/gst/time_source.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream.h"
#include "rtc/media_stream_track.h"
#include "rtc/rtc_error.h"

#include <QLoggingCategory>
#include <QUuid>

#include <gst/gst.h>

// Info messages and above are on by default, so the script's actions show up without any logging
// rules.
Q_LOGGING_CATEGORY(lcRtcEngine, "orvanta.rtc.engine", QtInfoMsg)

namespace orvanta::rtc {

// Passes no time source, so the engine made here runs its script on the steady clock. A script
// that cannot be parsed throws out of this call.
std::unique_ptr<MediaEngine> createMediaEngine(const MediaSettings& settings, QObject* parent) {
    return std::make_unique<gst::GstMediaEngine>(settings, parent);
}

}  // namespace orvanta::rtc

namespace orvanta::rtc::gst {

namespace {

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Paths of the video sources GStreamer can find now, sorted and without duplicates. Sorting keeps
// the order independent of the order of discovery, which matters because the position in this list
// decides which lens counts as back or front. A device that reports neither path property is left
// out.
QStringList videoDevices() {
    QStringList paths;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l; l = l->next) {
        GstDevice* device = GST_DEVICE(l->data);
        GstStructure* props = gst_device_get_properties(device);
        if (props) {
            const char* path = gst_structure_get_string(props, "device.path");
            if (!path) path = gst_structure_get_string(props, "api.v4l2.path");
            // The path points into `props`, so it is copied to a QString before the structure is
            // freed.
            if (path && !paths.contains(QString::fromUtf8(path))) paths.append(QString::fromUtf8(path));
            gst_structure_free(props);
        }
    }
    // The list and each device in it belong to the caller; the free function drops the device
    // references along with the list nodes.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    paths.sort();
    return paths;
}

}  // namespace

// The initialisers depend on the order of the members: `_createdMs` reads `_time`, and
// `_scriptFired` takes its size from `_script`. A script that fails to parse throws before the
// reaper or any pipeline exists.
GstMediaEngine::GstMediaEngine(const MediaSettings& settings, QObject* parent, std::shared_ptr<TimeSource> time)
    : MediaEngine(parent),
      _settings(settings),
      _time(time ? std::move(time) : steadyTimeSource()),
      _createdMs(_time->nowMs()),
      _script(SyntheticScript::parse(settings.syntheticScript)),
      _scriptFired(_script.events().size(), false),
      _reaper(std::make_shared<Reaper>()),
      _registry(std::make_shared<PeerRegistry>()) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // Comes after gst_init, since plugins can only be loaded once GStreamer is initialised.
    warmUpPlugins();
    if (!_script.isEmpty()) {
        if (_settings.syntheticSources) {
            // An event is acted on at the first tick after it is due, so normally up to about 100
            // ms late.
            _scriptTimer.setInterval(100);
            connect(&_scriptTimer, &QTimer::timeout, this, &GstMediaEngine::runSyntheticScript);
            _scriptTimer.start();
        } else {
            qCWarning(lcRtcEngine).noquote() << "synthetic script" << _settings.syntheticScript
                                             << "ignored: the engine captures from real devices";
        }
    }
}

// Drains the reaper while the members are still there, so pipelines handed over earlier are down
// before the engine goes.
GstMediaEngine::~GstMediaEngine() {
    waitForTeardown();
    // The warm-up may still be making GStreamer's DTLS key; a process that ends meanwhile tears
    // OpenSSL down under it (its exit handler runs before our statics' destructors).
    waitForPluginWarmUp();
}

void GstMediaEngine::waitForTeardown() { _reaper->drain(); }

// Milliseconds since the engine was made; the script's event times and `openedMs` are both
// measured on this scale.
qint64 GstMediaEngine::scriptTime() const { return _time->nowMs() - _createdMs; }

// One pass over the script. It can be called at any time and any number of times: outages are
// marked as fired, and the loud and motion states are worked out afresh from the current time. It
// also decides whether the timer still has work.
void GstMediaEngine::runSyntheticScript() {
    // A direct call with real devices must do nothing, just as the timer is not started for them.
    if (!_settings.syntheticSources) return;
    const qint64 now = scriptTime();
    bool pending = false;
    const auto& events = _script.events();
    for (size_t i = 0; i < events.size(); ++i) {
        const SyntheticEvent& event = events[i];
        switch (event.kind) {
        case SyntheticEvent::Kind::VideoOutage:
            // Acts once, at its start; its end only lets getUserMedia open the camera again.
            if (!_scriptFired[i] && now >= event.fromMs) {
                // The mark keeps later ticks from ending a camera reopened after the outage. With
                // an outage from 3000 ms, the tick at 3040 fires it and the tick at 3140 skips it.
                // Only the start is compared, so a clock moved past the whole window still fires
                // it once.
                _scriptFired[i] = true;
                loseSyntheticCameras(event);
            }
            // An outage needs the timer only until it starts, whereas the window kinds below need
            // it until their end, when the state has to be switched back.
            pending = pending || now < event.fromMs;
            break;
        case SyntheticEvent::Kind::LoudSound:
        case SyntheticEvent::Kind::Motion: pending = pending || now < event.untilMs; break;
        }
    }
    // Both states are told before the timer may stop, so the tick that finds the last window over
    // still reaches the captures.
    playToneLoud(_script.activeAt(SyntheticEvent::Kind::LoudSound, now));
    showMotion(_script.activeAt(SyntheticEvent::Kind::Motion, now));
    if (!pending) _scriptTimer.stop();
}

// Every capture is told on every tick, not only on a change: one opened inside a window (by the
// script's own time, between ticks) has its state from getUserMedia and may differ.
void GstMediaEngine::playToneLoud(bool loud) {
    if (loud != _toneLoud) {
        qCInfo(lcRtcEngine) << "synthetic script: the tone plays" << (loud ? "loud" : "at its set level");
    }
    _toneLoud = loud;
    for (const auto& t : liveLocalAudio()) {
        if (t->audioCapture()) t->audioCapture()->setLoud(loud);
    }
}

void GstMediaEngine::showMotion(bool motion) {
    if (motion != _pictureMoving) {
        qCInfo(lcRtcEngine) << "synthetic script: the picture" << (motion ? "moves" : "is still again");
    }
    _pictureMoving = motion;
    for (const LocalTrack& local : _localTracks) {
        auto track = local.track.lock();
        if (track && track->videoCapture()) track->videoCapture()->setMotion(motion);
    }
}

// Ends the cameras that were open when the outage began. For an outage from 5000 ms acted on at
// 5300, a camera opened at 1200 is lost and one opened at 5250 goes on.
void GstMediaEngine::loseSyntheticCameras(const SyntheticEvent& event) {
    qCInfo(lcRtcEngine).noquote() << "synthetic script:" << event.text << "- the camera is lost";
    for (const LocalTrack& local : _localTracks) {
        auto track = local.track.lock();
        // Only what ran when the outage began (a late timer tick must not end a newer capture).
        if (!track || track->ended() || !track->videoCapture() || local.openedMs > event.fromMs) continue;
        // An error from the source element itself: it ends the track through the bus, as an
        // unplugged camera's does.
        track->videoCapture()->postDeviceError(QStringLiteral("device lost"));
    }
}

// The body has no suspension point, so the captures are already started when the task is returned,
// and a failure reaches the caller when it awaits the task. Audio is opened before video.
QCoro::Task<std::shared_ptr<MediaStream>> GstMediaEngine::getUserMedia(
    CaptureConstraints constraintsArg) {
    // Moved into a local: this throws before its first suspension, and GCC 12 then destroys
    // by-value parameters twice.
    const CaptureConstraints constraints = std::move(constraintsArg);
    if (!constraints.audio && !constraints.video)
        throw RtcError("Constraints ask for neither audio nor video");
    const bool scripted = _settings.syntheticSources;
    // Checked before anything is opened, so a request for both sound and picture during an outage
    // does not start the microphone either.
    if (constraints.video && scripted &&
        _script.activeAt(SyntheticEvent::Kind::VideoOutage, scriptTime())) {
        throw RtcError("synthetic camera: device unavailable");
    }

    // The stream keeps the new tracks alive, as `_localTracks` holds them weakly. If the camera
    // fails to start after the microphone did, leaving this function drops the stream and the
    // audio track, whose destructor stops the capture.
    auto stream = std::make_shared<MediaStream>(newId());
    if (const auto& a = constraints.audio) {
        AudioCaptureConfig config;
        config.synthetic = _settings.syntheticSources;
        config.toneLevel = _settings.syntheticToneLevel;
        config.toneFrequency = _settings.syntheticToneFrequency;
        config.loud = scripted && _script.activeAt(SyntheticEvent::Kind::LoudSound, scriptTime());
        // A device named in the request wins over the one in the settings.
        config.device = a->deviceId.isEmpty() ? _settings.audioDevice : a->deviceId;
        config.echoCancellation = a->echoCancellation;
        config.noiseSuppression = a->noiseSuppression;
        config.autoGainControl = a->autoGainControl;
        auto capture = std::make_shared<AudioCapture>(config, _reaper);
        // Started before the track exists, so a capture that throws here leaves no entry in
        // `_localTracks`.
        capture->start();
        // Hands over the engine's current mute, so a microphone opened while muted gets that state
        // too.
        auto track = GstMediaTrack::localAudio(newId(), capture, _microphoneMuted);
        _localTracks.append({track, scriptTime()});
        stream->addTrack(track);
    }
    if (const auto& v = constraints.video) {
        VideoCaptureConfig config;
        config.synthetic = _settings.syntheticSources;
        config.pattern = _settings.syntheticPattern;
        config.motion = scripted && _script.activeAt(SyntheticEvent::Kind::Motion, scriptTime());
        // A size or rate of nothing means the capture's usual one.
        config.width = v->width > 0 ? v->width : VideoConstraints{}.width;
        config.height = v->height > 0 ? v->height : VideoConstraints{}.height;
        // A rate of 120 becomes 60, and 0 or less takes the default before the clamp.
        config.fps =
            std::clamp(v->frameRate > 0 ? v->frameRate : VideoConstraints{}.frameRate, 1, 60);
        if (!config.synthetic) {
            const QString wanted = v->deviceId.isEmpty() ? _settings.videoDevice : v->deviceId;
            // Listed anew for each request, so a camera plugged in since the last one is found.
            config.devices = videoDevices();
            if (!wanted.isEmpty()) {
                // Puts the wanted device first and only once: with a, b, c found and c wanted, the
                // list becomes c, a, b. A wanted path that was not found is still tried first.
                config.devices.removeAll(wanted);
                config.devices.prepend(wanted);
            }
        }
        // The back lens is the first device; the front one is the second, when there is one.
        const bool front = v->facingMode == FacingMode::User;
        // With a single real camera the index stays as it was, so a request for the front lens
        // opens that camera instead of failing, and the track is not marked as front.
        if (front && (config.synthetic || config.devices.size() > 1)) config.deviceIndex = 1;
        auto capture = std::make_shared<VideoCapture>(config, _reaper);
        capture->start();
        auto track = GstMediaTrack::localVideo(newId(), capture, config.deviceIndex == 1);
        _localTracks.append({track, scriptTime()});
        stream->addTrack(track);
    }
    // Drops entries whose tracks are gone. Until this runs they do no harm, because every loop
    // locks the weak pointer and skips those that fail.
    _localTracks.removeIf([](const LocalTrack& t) { return t.track.expired(); });
    co_return stream;
}

// The caller owns the connection. The reaper, registry and time source are shared with it.
std::unique_ptr<PeerConnection> GstMediaEngine::createPeerConnection(
    PeerConnectionConfig configuration) {
    return std::make_unique<GstPeerConnection>(newId(), webrtcbinIceServers(configuration),
                                               _settings, _reaper, _registry, _time);
}

// Returns strong references, so the tracks cannot go away while a caller loops over them. An ended
// track that somebody still holds is included.
QList<std::shared_ptr<GstMediaTrack>> GstMediaEngine::liveLocalAudio() const {
    QList<std::shared_ptr<GstMediaTrack>> out;
    for (const LocalTrack& local : _localTracks) {
        if (auto t = local.track.lock(); t && t->kind() == MediaStreamTrack::Kind::Audio) out.append(t);
    }
    return out;
}

// Kept apart from each track's own mute: lifting it here does not open a microphone that was muted
// on its track.
void GstMediaEngine::setMicrophoneMuted(bool muted) {
    _microphoneMuted = muted;
    for (const auto& t : liveLocalAudio()) t->setDeviceMuted(muted);
}

QCoro::Task<> GstMediaEngine::setMicrophoneMuteMode(QString mode) {
    if (mode != QLatin1String("inputMixer"))
        throw RtcError(QStringLiteral("Unknown microphone mute mode %1").arg(mode));
    // The mode keeps the capture running while muted, which is what the talk-back relies on.
    _muteMode = mode;
    co_return;
}

// Also written to the settings, from which later captures take their level.
void GstMediaEngine::setSyntheticToneLevel(double level) {
    _settings.syntheticToneLevel = level;
    for (const auto& t : liveLocalAudio()) {
        if (t->audioCapture()) t->audioCapture()->setToneLevel(level);
    }
}

// Borrowed pointers: each connection belongs to whoever called createPeerConnection, so they
// should not be kept past its destruction.
QList<PeerConnection*> GstMediaEngine::peerConnections() const {
    QList<PeerConnection*> out;
    for (auto* pc : _registry->connections()) out.append(pc);
    return out;
}

PeerConnection* GstMediaEngine::peerConnection(const QString& id) const {
    for (auto* pc : _registry->connections()) {
        if (pc->id() == id) return pc;
    }
    return nullptr;
}

// Searches remote tracks only. An empty connection id searches every connection and returns the
// first match; otherwise only the named connection is asked.
std::shared_ptr<MediaStreamTrack> GstMediaEngine::findTrack(const QString& peerConnectionId,
                                                            const QString& trackId) const {
    for (auto* pc : _registry->connections()) {
        if (!peerConnectionId.isEmpty() && pc->id() != peerConnectionId) continue;
        if (auto t = pc->remoteTrack(trackId)) return t;
    }
    return nullptr;
}

// The same test createLocalRecorder applies to its video, so the two agree as long as the track
// has not ended in between.
bool GstMediaEngine::canRecord(const MediaStreamTrack& video) const {
    return capturingTrack(&video, MediaStreamTrack::Kind::Video) != nullptr;
}

std::unique_ptr<LocalRecorder> GstMediaEngine::createLocalRecorder(std::shared_ptr<MediaStreamTrack> video,
                                                                   std::shared_ptr<MediaStreamTrack> audio,
                                                                   LocalRecordingOptions options) {
    const GstMediaTrack* camera = capturingTrack(video.get(), MediaStreamTrack::Kind::Video);
    if (!camera) throw RtcError("Only a capturing local camera track can be recorded");
    const GstMediaTrack* microphone = capturingTrack(audio.get(), MediaStreamTrack::Kind::Audio);
    // capturingTrack returns null both for a track of the wrong sort and for an ended microphone.
    // This second look tells them apart: the wrong sort throws, the ended microphone does not. A
    // null `audio` passes and gives a recording without sound.
    const auto* sound = dynamic_cast<const GstMediaTrack*>(audio.get());
    if (audio && (!sound || sound->isRemote() || sound->kind() != MediaStreamTrack::Kind::Audio)) {
        throw RtcError("Only a local microphone track can be recorded");
    }
    // A microphone that has been lost leaves a recording of the picture alone.
    return std::make_unique<GstLocalRecorder>(camera->videoCapture(),
                                              microphone ? microphone->audioCapture() : nullptr,
                                              std::move(options), _reaper);
}

}  // namespace orvanta::rtc::gst
