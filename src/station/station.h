#pragma once

#include "models/device_role.h"
#include "models/video_quality.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace orvanta {

class AppContext;
class WebRtcController;

namespace rtc {
class MediaEngine;
}

// A station without a screen: a headless camera (a spare machine in the nursery) or a viewer
// that reports what it receives. Prints one line per change, for people and scripts alike.
class Station final : public QObject {
    Q_OBJECT
public:
    struct Options {
        DeviceRole role = DeviceRole::baby;
        std::optional<QString> pin;  // viewers: the camera's PIN
        QString name;
        bool synthetic = false;
        double toneLevel = 0.05;
        QString preferencesPath;  // empty: the user's preference file
        QString pinFile;          // camera: where to write the PIN once the room is joined
        std::optional<VideoQuality> quality;
        QStringList iceLocalAddresses;
        QString audioOutput = QStringLiteral("auto");  // "none": play nothing
    };

    explicit Station(Options options, QObject* parent = nullptr);
    ~Station() override;

    // Starts the services and the session; false (with the reason printed) when that fails.
    bool start();
    // Hangs up and leaves the room.
    void stop();

private:
    void report();

    Options _options;
    std::unique_ptr<AppContext> _context;
    std::unique_ptr<rtc::MediaEngine> _media;
    std::unique_ptr<WebRtcController> _controller;
    QString _lastLine;
    quint64 _lastFrames = 0;
};

}  // namespace orvanta
