#pragma once

#include "rtc/media_engine.h"
#include "rtc/synthetic_script.h"

#include <QList>
#include <QTimer>

#include <memory>
#include <vector>

namespace orvanta::rtc::gst {

class GstMediaTrack;
class PeerRegistry;
class Reaper;
class TimeSource;

class GstMediaEngine : public MediaEngine {
    Q_OBJECT
public:
    // Throws std::invalid_argument on a synthetic script it cannot read. `time` drives the
    // script and the connections' liveness watch (the steady clock when null).
    explicit GstMediaEngine(const MediaSettings& settings, QObject* parent = nullptr,
                            std::shared_ptr<TimeSource> time = nullptr);
    ~GstMediaEngine() override;

    QCoro::Task<std::shared_ptr<MediaStream>> getUserMedia(CaptureConstraints constraints) override;
    std::unique_ptr<PeerConnection> createPeerConnection(
        PeerConnectionConfig configuration) override;
    void setMicrophoneMuted(bool muted) override;
    bool microphoneMuted() const override { return _microphoneMuted; }
    QCoro::Task<> setMicrophoneMuteMode(QString mode) override;
    QString microphoneMuteMode() const { return _muteMode; }
    void setSyntheticToneLevel(double level) override;
    QList<PeerConnection*> peerConnections() const override;
    PeerConnection* peerConnection(const QString& id) const override;
    std::shared_ptr<MediaStreamTrack> findTrack(const QString& peerConnectionId, const QString& trackId) const override;
    const MediaSettings& settings() const override { return _settings; }
    bool canRecord(const MediaStreamTrack& video) const override;
    std::unique_ptr<LocalRecorder> createLocalRecorder(std::shared_ptr<MediaStreamTrack> video,
                                                       std::shared_ptr<MediaStreamTrack> audio,
                                                       LocalRecordingOptions options) override;

    // Blocks until every pipeline handed to the teardown worker is down (tests, leak checks).
    void waitForTeardown();
    // Acts on the synthetic script's events that are due by the time source's now. A timer
    // calls it while events are pending; tests on a manual time source call it after moving it.
    void runSyntheticScript();

private:
    struct LocalTrack {
        std::weak_ptr<GstMediaTrack> track;
        qint64 openedMs = 0;  // script time
    };
    QList<std::shared_ptr<GstMediaTrack>> liveLocalAudio() const;
    qint64 scriptTime() const;
    void loseSyntheticCameras(const SyntheticEvent& event);
    // The script's loud and motion windows as they stand, told to every live synthetic capture.
    void playToneLoud(bool loud);
    void showMotion(bool motion);

    MediaSettings _settings;
    std::shared_ptr<TimeSource> _time;
    const qint64 _createdMs;
    const SyntheticScript _script;
    std::vector<bool> _scriptFired;  // outages, by event index
    bool _toneLoud = false;
    bool _pictureMoving = false;
    QTimer _scriptTimer;
    std::shared_ptr<Reaper> _reaper;
    std::shared_ptr<PeerRegistry> _registry;
    QList<LocalTrack> _localTracks;
    bool _microphoneMuted = false;
    QString _muteMode = QStringLiteral("inputMixer");
};

}  // namespace orvanta::rtc::gst
