#include "station.h"

#include "app_context.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/settings/settings_service.h"
#include "services/webrtc/webrtc_controller.h"

#include <rtc/media_engine.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace orvanta {

namespace {
void printLine(const QString& line) {
    QTextStream out(stdout);
    out << line << Qt::endl;
}

template <typename T>
T runToEnd(QCoro::Task<T> task, bool& failed, QString& error) {
    // Start-up runs before the event loop: drive it here until the task ends.
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (const std::exception& e) {
            failed = true;
            error = SecretRegistry::mask(errorText(e));
        }
        done = true;
    };
    auto running = wrapper();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if constexpr (!std::is_void_v<T>) return result ? std::move(*result) : T{};
}
}  // namespace

Station::Station(Options options, QObject* parent) : QObject(parent), _options(std::move(options)) {}

Station::~Station() = default;

bool Station::start() {
    _context = std::make_unique<AppContext>(RealClock::instance(),
                                            AppContext::fileStoreOpener(_options.preferencesPath),
                                            BuildConfig::load());
    bool failed = false;
    QString error;
    runToEnd(_context->init(), failed, error);
    if (failed) {
        printLine(QStringLiteral("error: start-up failed: ") + error);
        return false;
    }
    if (_options.quality) {
        runToEnd(_context->settings().setVideoQuality(*_options.quality), failed, error);
        if (failed) {
            printLine(QStringLiteral("error: cannot store the quality: ") + error);
            return false;
        }
    }

    rtc::MediaSettings media;
    media.syntheticSources = _options.synthetic;
    media.syntheticToneLevel = _options.toneLevel;
    media.iceLocalAddresses = _options.iceLocalAddresses;
    media.audioOutput = _options.audioOutput;
    _media = rtc::createMediaEngine(media);

    _controller = std::make_unique<WebRtcController>(
        ControllerServices{RealClock::instance(), _context->settings(), _context->eventLog(), *_media},
        _options.role, _options.name.isEmpty() ? std::nullopt : std::optional<QString>(_options.name));
    connect(_controller.get(), &Observable::changed, this, &Station::report);
    connect(&_controller->remoteRenderer, &rtc::VideoRenderer::frameChanged, this, &Station::report);

    runToEnd(_controller->initRenderers(), failed, error);
    if (_options.role == DeviceRole::parent) runToEnd(_controller->warmDesktopParentMic(), failed, error);
    runToEnd(_controller->startSession(_options.pin), failed, error);
    if (failed) {
        printLine(QStringLiteral("error: cannot start the session: ") + error);
        return false;
    }
    if (_options.role == DeviceRole::baby) {
        printLine(QStringLiteral("PIN ") + *_controller->pin);
        if (!_options.pinFile.isEmpty()) {
            QFile f(_options.pinFile);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(_controller->pin->toUtf8() + '\n');
        }
    }
    report();
    return true;
}

void Station::stop() {
    if (!_controller) return;
    bool failed = false;
    QString error;
    runToEnd(_controller->hangUp(), failed, error);
    _controller->dispose();
    printLine(QStringLiteral("status: ended"));
}

void Station::report() {
    const auto& c = *_controller;
    QString line = QStringLiteral("status: ") + monitorStatusName(c.status);
    if (c.status == MonitorStatus::connected && !c.icePath.isEmpty()) line += QStringLiteral(" \u00b7 ") + c.icePath;
    if (c.role == DeviceRole::baby) line += QStringLiteral(" viewers: %1").arg(c.connectedParents());
    if (line != _lastLine) {
        _lastLine = line;
        printLine(line);
    }
    // Frame progress once a second's worth of frames (at most) has arrived.
    const quint64 frames = c.remoteRenderer.framesRendered();
    if (c.role == DeviceRole::parent && frames > 0 && (frames - _lastFrames >= 25 || _lastFrames == 0)) {
        _lastFrames = frames;
        const QSize size = c.remoteRenderer.frameSize();
        printLine(QStringLiteral("video: %1 frames %2x%3").arg(frames).arg(size.width()).arg(size.height()));
    }
}

}  // namespace orvanta
