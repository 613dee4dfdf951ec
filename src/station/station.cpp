#include "station.h"

#include "app_context.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/run_blocking.h"
#include "services/settings/settings_service.h"
#include "services/webrtc/webrtc_controller.h"

#include <rtc/media_engine.h>

#include <QSaveFile>
#include <QTextStream>

namespace orvanta {

namespace {
void printLine(const QString& line) {
    QTextStream out(stdout);
    out << line << Qt::endl;
}

// Runs `task` to its end; on failure prints "error: <what>: <reason>" and gives false.
template <typename T>
bool step(QCoro::Task<T> task, const QString& what) {
    try {
        runBlocking(std::move(task));
        return true;
    } catch (const std::exception& e) {
        printLine(QStringLiteral("error: ") + what + QStringLiteral(": ") + SecretRegistry::mask(errorText(e)));
        return false;
    }
}
}  // namespace

Station::Station(Options options, QObject* parent) : QObject(parent), _options(std::move(options)) {}

Station::~Station() = default;

bool Station::start() {
    BuildConfig config = BuildConfig::load();
    if (!_options.signalingUrl.isEmpty()) {
        const QString error = config.setSignalingUrl(_options.signalingUrl);
        if (!error.isEmpty()) {
            printLine(QStringLiteral("error: ") + error);
            return false;
        }
    }
    _context = std::make_unique<AppContext>(RealClock::instance(),
                                            AppContext::fileStoreOpener(_options.preferencesPath), config);
    if (!step(_context->init(), QStringLiteral("start-up failed"))) return false;
    if (_options.quality &&
        !step(_context->settings().setVideoQuality(*_options.quality), QStringLiteral("cannot store the quality"))) {
        return false;
    }

    rtc::MediaSettings media;
    media.syntheticSources = _options.synthetic;
    media.syntheticToneLevel = _options.toneLevel;
    media.syntheticScript = _options.syntheticScript;
    media.iceLocalAddresses = _options.iceLocalAddresses;
    media.audioOutput = _options.audioOutput;
    _media = rtc::createMediaEngine(media);

    _controller = std::make_unique<WebRtcController>(
        ControllerServices{RealClock::instance(), _context->settings(), _context->eventLog(), *_media},
        _options.role, _options.name.isEmpty() ? std::nullopt : std::optional<QString>(_options.name));
    connect(_controller.get(), &Observable::changed, this, &Station::report);
    connect(&_controller->remoteRenderer(), &rtc::VideoRenderer::frameChanged, this, &Station::report);

    if (!step(_controller->initRenderers(), QStringLiteral("cannot prepare the video"))) return false;
    if (_options.role == DeviceRole::parent) {
        // Talk-back is optional: a machine without a microphone still watches.
        step(_controller->warmDesktopParentMic(), QStringLiteral("microphone unavailable"));
    }
    _sinceStart.start();
    if (!step(_controller->startSession(_options.pin), QStringLiteral("cannot start the session"))) return false;
    if (_options.role == DeviceRole::baby) {
        printLine(QStringLiteral("PIN ") + *_controller->pin());
        if (!_options.pinFile.isEmpty()) {
            QSaveFile f(_options.pinFile);
            if (!f.open(QIODevice::WriteOnly) || f.write(_controller->pin()->toUtf8() + '\n') < 0 || !f.commit()) {
                printLine(QStringLiteral("error: cannot write the PIN to ") + _options.pinFile);
            }
        }
    }
    report();
    return true;
}

void Station::stop() {
    if (!_controller) return;
    if (_options.role == DeviceRole::parent) {
        printLine(QStringLiteral("video: %1 frames in all").arg(_controller->remoteRenderer().framesRendered()));
    }
    step(_controller->hangUp(), QStringLiteral("hang-up failed"));
    _controller->dispose();
    printLine(QStringLiteral("status: ended"));
}

void Station::saveSnapshot() {
    if (!_controller || _options.role != DeviceRole::parent) return;
    if (_options.snapshotPath.isEmpty()) {
        printLine(QStringLiteral("snapshot: no --snapshot path given"));
        return;
    }
    const QImage frame = _controller->remoteRenderer().currentFrame();
    if (frame.isNull()) {
        printLine(QStringLiteral("snapshot: no picture yet"));
        return;
    }
    // Written whole or not at all: a reader never sees half a picture.
    QSaveFile file(_options.snapshotPath);
    if (!file.open(QIODevice::WriteOnly) || !frame.save(&file, "PNG") || !file.commit()) {
        printLine(QStringLiteral("snapshot: cannot write ") + _options.snapshotPath);
        return;
    }
    printLine(QStringLiteral("snapshot: %1 (%2x%3)").arg(_options.snapshotPath).arg(frame.width()).arg(frame.height()));
}

void Station::report() {
    const auto& c = *_controller;
    QString line = QStringLiteral("status: ") + monitorStatusName(c.status());
    if (c.status() == MonitorStatus::connected && !c.icePath().isEmpty()) line += QStringLiteral(" \u00b7 ") + c.icePath();
    if (c.role() == DeviceRole::baby) line += QStringLiteral(" viewers: %1").arg(c.connectedParents());
    if (line != _lastLine) {
        _lastLine = line;
        printLine(line);
    }
    if (c.captureLost() != _lastCaptureLost) {
        _lastCaptureLost = c.captureLost();
        printLine(_lastCaptureLost ? QStringLiteral("capture: lost ") + *_lastCaptureLost : QStringLiteral("capture: back"));
    }
    if (c.role() != DeviceRole::parent) return;
    if (c.pictureStale() != _pictureStale) {
        _pictureStale = c.pictureStale();
        printLine(_pictureStale ? QStringLiteral("picture: stale") : QStringLiteral("picture: live"));
    }
    const quint64 frames = c.remoteRenderer().framesRendered();
    if (frames == 0) return;
    const QSize size = c.remoteRenderer().frameSize();
    if (!_firstFrameShown) {
        _firstFrameShown = true;
        printLine(QStringLiteral("video: first frame after %1 ms (%2x%3)")
                      .arg(_sinceStart.elapsed())
                      .arg(size.width())
                      .arg(size.height()));
    }
    // Progress about every ten seconds of video, and whenever the picture size changes.
    if (size != _lastSize || frames - _lastFrames >= 240) {
        _lastSize = size;
        _lastFrames = frames;
        printLine(QStringLiteral("video: %1 frames %2x%3").arg(frames).arg(size.width()).arg(size.height()));
    }
}

}  // namespace orvanta
