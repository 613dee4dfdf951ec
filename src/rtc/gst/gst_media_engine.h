#pragma once

#include "rtc/media_engine.h"

#include <QList>

#include <memory>

namespace orvanta::rtc::gst {

class GstMediaTrack;
class PeerRegistry;
class Reaper;

class GstMediaEngine : public MediaEngine {
    Q_OBJECT
public:
    explicit GstMediaEngine(const MediaSettings& settings, QObject* parent = nullptr);
    ~GstMediaEngine() override;

    QCoro::Task<std::shared_ptr<MediaStream>> getUserMedia(QVariantMap constraints) override;
    std::unique_ptr<PeerConnection> createPeerConnection(QVariantMap configuration) override;
    void setMicrophoneMuted(bool muted) override;
    bool microphoneMuted() const override { return _microphoneMuted; }
    QCoro::Task<> setMicrophoneMuteMode(QString mode) override;
    QString microphoneMuteMode() const { return _muteMode; }
    void setSyntheticToneLevel(double level) override;
    QList<PeerConnection*> peerConnections() const override;
    PeerConnection* peerConnection(const QString& id) const override;
    std::shared_ptr<MediaStreamTrack> findTrack(const QString& peerConnectionId, const QString& trackId) const override;
    const MediaSettings& settings() const override { return _settings; }

    // Blocks until every pipeline handed to the teardown worker is down (tests, leak checks).
    void waitForTeardown();

private:
    QList<std::shared_ptr<GstMediaTrack>> liveLocalAudio() const;

    MediaSettings _settings;
    std::shared_ptr<Reaper> _reaper;
    std::shared_ptr<PeerRegistry> _registry;
    QList<std::weak_ptr<GstMediaTrack>> _localTracks;
    bool _microphoneMuted = false;
    QString _muteMode = QStringLiteral("inputMixer");
};

}  // namespace orvanta::rtc::gst
