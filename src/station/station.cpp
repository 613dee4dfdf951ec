#include "station.h"

#include "app_context.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/run_blocking.h"
#include "desktop_frame_recorder.h"
#include "desktop_recorder_pool.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"
#include "persistent_audio_tap_registry.h"
#include "platform/preference_store.h"
#include "providers/session_provider.h"
#include "rtc_track_directory.h"
#include "services/home/camera_browser.h"
#include "services/home/home_camera_endpoint.h"
#include "services/home/home_camera_host.h"
#include "services/recording/parent_local_recording_service.h"
#include "providers/alert_notifications.h"
#include "services/security/security_mode_service.h"
#include "services/session/kept_camera_pin.h"
#include "services/settings/settings_service.h"
#include "services/webrtc/webrtc_controller.h"

#include <rtc/media_engine.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>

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

// How long a controller the provider let go may take to unwind its pending work before the
// program ends without it.
constexpr qint64 kControllerUnwindMs = 5'000;
// How long quitting waits for this machine's recorder to finish a file.
constexpr double kRecorderFinishSeconds = 10.0;
// A recording's progress line comes every this many seconds.
constexpr qint64 kRecordingReportEveryS = 10;
// Where a camera keeps its own recordings (the camera recorder reads it).
const QString kCameraRecordingsKey = QStringLiteral("camera_recordings_dir");
// How long a viewer at home looks for its camera at the start.
constexpr qint64 kFindCameraMs = 15'000;
// How long a viewer at home waits for the network's answers before it picks the one camera.
constexpr qint64 kSettleMs = 5'000;

// The alert lines: a lost camera reads as such, a camera's alert by its kind's wire name.
QString alertStartedLine(AlertKind kind) {
    switch (kind) {
        case AlertKind::sound:
        case AlertKind::motion:
            return QStringLiteral("alert: %1 started").arg(alertKindName(kind));
        case AlertKind::offline:
            return QStringLiteral("alert: camera offline");
    }
    return QString();
}

QString alertEndedLine(AlertKind kind) { return QStringLiteral("alert: %1 ended").arg(alertKindName(kind)); }

}  // namespace

bool Station::isPin(const QString& text) { return KeptCameraPin::isPin(text); }

Station::Station(Options options, QObject* parent) : QObject(parent), _options(std::move(options)) {}

Station::~Station() {
    _alertNotifications.reset();
    if (!_provider) return;
    _provider->dispose();
    // The provider deletes its controllers from the event loop; they must go while the media
    // engine and the services they use are still here. What was posted before goes first; a
    // deletion asked for outside any event handler (a start that failed) waits for an explicit
    // send of deferred deletions.
    QElapsedTimer waited;
    waited.start();
    EventPump pump;
    while (_controller && waited.elapsed() < kControllerUnwindMs) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (_controller) pump.once();
    }
    _provider.reset();
    _finishRecorders();
    _frameRecorder.reset();
}

void Station::_finishRecorders() {
    if (!_recorders) return;
    if (_tracks) _tracks->refresh();
    for (const auto& [id, result] : _recorders->stopAll(kRecorderFinishSeconds)) {
        if (!result.ok) printLine(QStringLiteral("recording: error ") + result.errorDescription);
    }
    _audioTaps->releaseAllPersistentSinks();
}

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
    if (!step(_context->settings().setCryAlertsEnabled(_options.alerts),
              QStringLiteral("cannot store the alerts setting"))) {
        return false;
    }

    rtc::MediaSettings media;
    media.syntheticSources = _options.synthetic;
    media.syntheticToneLevel = _options.toneLevel;
    media.syntheticScript = _options.syntheticScript;
    media.iceLocalAddresses = _options.iceLocalAddresses;
    media.audioOutput = _options.audioOutput;
    _media = rtc::createMediaEngine(media);

    if (!_options.recordingsDir.isEmpty()) {
        try {
            _context->settings().storeOpener()().setString(kCameraRecordingsKey, _options.recordingsDir);
        } catch (const std::exception& e) {
            printLine(QStringLiteral("error: cannot store the recordings folder: ") + errorText(e));
            return false;
        }
    }
    if (_recordsHere()) {
        // The desktop program's recorder, on the same media engine, so it finds the camera's sound.
        _tracks = std::make_unique<RtcTrackDirectory>(*_media);
        _audioTaps = std::make_unique<PersistentAudioTapRegistry>();
        _recorders = std::make_unique<DesktopRecorderPool>(AudioTapEnvironment{_tracks.get(), _audioTaps.get()});
        _frameRecorder = std::make_unique<DesktopFrameRecorder>(*_recorders);
    }

    if (_options.role == DeviceRole::parent) {
        // Entries from earlier runs (the log is kept in the preference file) are not news.
        const auto earlier = _context->eventLog().events();
        if (!earlier.isEmpty()) _newestEvent = earlier.first();
        connect(&_context->eventLog(), &Observable::changed, this, &Station::_reportEvent);
        connect(&_context->securityMode(), &Observable::changed, this, &Station::_reportArmState);
    }

    ControllerServices controller{RealClock::instance(), _context->settings(), _context->eventLog(), *_media};
    // The camera is the phone profile: the provider would make a desktop station a viewer.
    controller.isMobile = [camera = _options.role == DeviceRole::baby] { return camera; };
    controller.frameRecorder = _frameRecorder.get();
    // Nothing to show a folder in here: the saved line names the file.
    controller.revealInFileManager = [](const QString&) {};
    _provider = std::make_unique<SessionProvider>(
        SessionProvider::Services{controller, _context->securityMode(), _context->push(), _wakeLock});
    if (_options.role == DeviceRole::parent) {
        _alertNotifications = std::make_unique<AlertNotifications>(
            *_provider, _context->securityMode(), _notifier, lookupAppLocalizations(resolveAppLocale(QLocale::system())),
            [] { return false; });
    }
    // A viewer's link is made inside addParentCam; it is watched from the moment it is listed.
    connect(_provider.get(), &Observable::changed, this, [this] {
        if (_controller) return;
        if (auto* camera = _provider->babyController()) _follow(camera);
        const auto links = _provider->parentControllers();
        if (!links.empty()) _follow(links.front());
    });

    return _options.role == DeviceRole::baby ? _startCamera() : _startViewer();
}

bool Station::_startCamera() {
    std::optional<QString> keptPin;
    // The same PIN the window's camera keeps, in the same place.
    KeptCameraPin kept(_context->settings().storeOpener());
    SignalingService::EndpointSource endpoint;
    if (_options.home) {
        keptPin = _startHome();
        if (!keptPin) return false;
        endpoint = [url = _home->localUrl()] { return url; };
    }
    if (!step(_provider->selectRole(DeviceRole::baby, endpoint),
              QStringLiteral("cannot prepare the video")))
        return false;
    if (_options.keepPin && !_options.home) keptPin = kept.stored();
    _sinceStart.start();
    if (!step(_provider->startAsBaby(keptPin), QStringLiteral("cannot start the session"))) return false;
    const QString pin = _controller && _controller->pin() ? *_controller->pin() : QString();
    if (_options.keepPin && pin != keptPin) {
        try {
            kept.keep(pin);
        } catch (const std::exception& e) {
            // The camera runs; only its next start gets a new PIN.
            printLine(QStringLiteral("error: cannot keep the PIN: ") + errorText(e));
        }
    }
    printLine(QStringLiteral("PIN ") + pin);
    if (!_options.pinFile.isEmpty()) {
        QSaveFile f(_options.pinFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(pin.toUtf8() + '\n') < 0 || !f.commit()) {
            printLine(QStringLiteral("error: cannot write the PIN to ") + _options.pinFile);
        }
    }
    report();
    return true;
}

std::optional<QString> Station::_startHome() {
    // The room is the PIN, and a camera at home keeps it: its viewers come back after a restart
    // or a power cut without pairing again.
    std::optional<QString> pin;
    std::optional<quint16> lastPort;
    try {
        KeptCameraPin kept(_context->settings().storeOpener());
        pin = _options.newPin ? kept.renew() : kept.takeOrMake();
        lastPort = HomeCameraHost::keptPort(_context->settings().storeOpener()());
    } catch (const std::exception& e) {
        printLine(QStringLiteral("error: cannot keep the PIN: ") + errorText(e));
        if (!pin) pin = WebRtcController::newPin();
    }

    HomeCameraHost::Options home;
    home.name =
        _options.name.trimmed().isEmpty() ? HomeCameraHost::defaultName() : _options.name.trimmed();
    home.listen = _options.homeListen;
    home.preferredPort = lastPort.value_or(0);
    _home = std::make_unique<HomeCameraHost>(QDBusConnection::systemBus());
    try {
        _home->start(*pin, home);
    } catch (const std::exception& e) {
        printLine(QStringLiteral("error: cannot work at home: ") + errorText(e));
        return std::nullopt;
    }
    try {
        HomeCameraHost::keepPort(_context->settings().storeOpener()(), _home->listening().port);
    } catch (const std::exception& e) {
        printLine(QStringLiteral("error: cannot keep the port: ") + errorText(e));
    }
    printLine(QStringLiteral("home: listening on ") + _home->typedAddress().text());
    connect(_home.get(), &Observable::changed, this, &Station::_reportHome);
    _reportHome();
    return pin;
}

void Station::_reportHome() {
    const auto& announcer = _home->announcer();
    QString line;
    if (announcer.state() == ServiceAnnouncer::State::announced) {
        line = QStringLiteral("home: announced as ") + announcer.announcedName();
    } else if (announcer.state() == ServiceAnnouncer::State::unavailable) {
        line = QStringLiteral("home: not announced: %1; viewers can type %2")
                   .arg(announcer.problemText(), _home->typedAddress().text());
    }
    if (line.isEmpty() || line == _homeReported) return;
    _homeReported = line;
    printLine(line);
}

bool Station::_startViewer() {
    if (!step(_provider->selectRole(DeviceRole::parent), QStringLiteral("cannot prepare the video"))) return false;
    std::optional<QString> name =
        _options.name.isEmpty() ? std::nullopt : std::optional<QString>(_options.name);
    SignalingService::EndpointSource endpoint;
    if (_options.home) {
        const auto camera = _findHomeCamera();
        if (!camera) return false;
        endpoint = HomeCameraEndpoint::source(camera);
        if (!name && !camera->name().isEmpty()) name = camera->name();
    }
    _sinceStart.start();
    if (!step(_provider->addParentCam(_options.pin.value_or(QString()), name, endpoint),
              QStringLiteral("cannot start the session"))) {
        return false;
    }
    // As the screen does after adding a camera: learn the household's armed state, then tell the
    // new camera (and the server) the mode. An arm asked for on the command line wins over a
    // server that says disarmed; an armed room stays armed without another 30 s of arming.
    auto& security = _context->securityMode();
    const ArmState before = security.state();
    step(_provider->syncArmedFromServer(), QStringLiteral("cannot learn the armed state"));
    if (_options.arm && security.state() != ArmState::armed) {
        step(security.setArmed(true), QStringLiteral("cannot arm"));
    } else if (security.state() == before) {
        // Unchanged, so the provider heard nothing: the camera still has to learn the mode.
        _provider->onSecurityModeChanged();
    }
    report();
    return true;
}

std::shared_ptr<HomeCameraEndpoint> Station::_findHomeCamera() {
    if (_options.camera) {
        if (auto typed = HomeAddress::parse(*_options.camera))
            return std::make_shared<HomeCameraEndpoint>(*typed);
    }
    _browser = std::make_unique<CameraBrowser>(RealClock::instance(), QDBusConnection::systemBus());
    _browser->start();
    const QString typeInstead =
        QStringLiteral("; give the camera's address with --camera HOST:PORT");
    std::optional<FoundCamera> camera;
    if (_options.camera) {
        try {
            camera = runBlocking(_browser->waitForCamera(*_options.camera, kFindCameraMs));
        } catch (const std::exception&) {
            if (_browser->problem()) {
                printLine(QStringLiteral("error: cannot look for cameras: ") +
                          _browser->problemText() + typeInstead);
            } else {
                printLine(
                    QStringLiteral("error: no camera named \"%1\" is announced on this network")
                        .arg(*_options.camera) +
                    typeInstead);
            }
            return nullptr;
        }
    } else {
        runBlocking(_browser->settle(kSettleMs));
        const auto& all = _browser->cameras();
        if (_browser->problem()) {
            printLine(QStringLiteral("error: cannot look for cameras: ") + _browser->problemText() +
                      typeInstead);
            return nullptr;
        }
        if (all.size() != 1) {
            QStringList names;
            for (const auto& c : all) names << c.name;
            printLine(all.empty()
                          ? QStringLiteral("error: no camera is announced on this network") +
                                typeInstead
                          : QStringLiteral("error: several cameras on this network (%1); choose "
                                           "one with --camera NAME")
                                .arg(names.join(QStringLiteral(", "))));
            return nullptr;
        }
        camera = all.front();
    }
    const QString followed = camera->name;
    printLine(QStringLiteral("home: camera %1 at %2").arg(followed, camera->address().text()));
    // Where it is now, whenever that changes (a camera restarted elsewhere).
    connect(
        _browser.get(), &CameraBrowser::cameraFound, this, [followed](const FoundCamera& found) {
            if (found.name == followed)
                printLine(
                    QStringLiteral("home: camera %1 at %2").arg(followed, found.address().text()));
        });
    return std::make_shared<HomeCameraEndpoint>(*_browser, *camera);
}

void Station::_follow(WebRtcController* controller) {
    if (!controller || _controller == controller) return;
    _controller = controller;
    connect(controller, &Observable::changed, this, &Station::report);
    // The recording's time is reported every so many seconds; it has a signal of its own.
    connect(controller, &WebRtcController::recordingElapsedChanged, this, &Station::report);
    connect(&controller->remoteRenderer(), &rtc::VideoRenderer::frameChanged, this, &Station::report);
    connect(controller, &WebRtcController::recordingSaved, this,
            [](const QString& path) { printLine(QStringLiteral("recording: saved ") + path); });
    if (_recordsHere())
        controller->setLocalRecordingSegmentMs(qint64(_options.segmentSeconds) * 1000);
}

void Station::stop() {
    if (!_provider) return;
    if (_options.role == DeviceRole::parent && _controller) {
        printLine(QStringLiteral("video: %1 frames in all").arg(_controller->remoteRenderer().framesRendered()));
    }
    // Every peer hears the hang-up; the provider keeps going until it is disposed.
    step(_provider->endSession(), QStringLiteral("hang-up failed"));
    // A camera at home leaves the network: its room closes and its announcement goes.
    if (_home) _home->stop();
    // The hang-up finished this machine's recording; whatever is still open is finished now.
    _finishRecorders();
    if (_shownRecording) {
        _shownRecording.reset();
        printLine(QStringLiteral("recording: stopped"));
    }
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
    if (!_controller) return;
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
    _reportAlert();
    _reportRecording();
    if (c.role() != DeviceRole::parent) return;
    if (c.noCameraYet() && !_noCameraReported) {
        // Once: the link keeps waiting, and the status line says when the camera comes. The PIN
        // is shown by its end only, as logs may be shared.
        _noCameraReported = true;
        const QString pin = c.pin().value_or(QString());
        printLine(QStringLiteral("waiting: no camera with PIN ****%1 yet").arg(pin.right(2)));
    }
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
        if ((_recordsHere() || _options.recordOnCamera) && !_recordingAsked) {
            _recordingAsked = true;
            detach(_startRecording(), lcRecording(), QStringLiteral("Recording"));
        }
    }
    // Progress about every ten seconds of video, and whenever the picture size changes.
    if (size != _lastSize || frames - _lastFrames >= 240) {
        _lastSize = size;
        _lastFrames = frames;
        printLine(QStringLiteral("video: %1 frames %2x%3").arg(frames).arg(size.width()).arg(size.height()));
    }
}

void Station::_reportAlert() {
    // An alert on without a kind is a cry, as the viewer logs it.
    const std::optional<AlertKind> shown =
        _controller->securityAlertActive()
            ? std::optional<AlertKind>(_controller->securityAlertReason().value_or(AlertKind::sound))
            : std::nullopt;
    if (shown == _shownAlert) return;
    if (_shownAlert) printLine(alertEndedLine(*_shownAlert));
    _shownAlert = shown;
    if (shown) printLine(alertStartedLine(*shown));
}

QCoro::Task<> Station::_startRecording() {
    QPointer<WebRtcController> controller = _controller;
    const RecordingSink sink = _recordsHere() ? RecordingSink::parentLocal : RecordingSink::baby;
    const std::optional<QString> folder =
        _recordsHere() ? std::optional<QString>(_options.recordDir) : std::nullopt;
    auto starting = controller->setRecording(true, _options.recordQuality, sink, folder);
    const bool started = co_await std::move(starting);
    // A refusal shows as the controller's recording error; one without a reason still shows.
    if (!started && controller && !controller->recordingError()) printLine(QStringLiteral("recording: error not started"));
}

void Station::_reportRecording() {
    const auto& c = *_controller;
    if (c.recordingError() != _shownRecordingError) {
        _shownRecordingError = c.recordingError();
        if (_shownRecordingError && !_shownRecordingError->wireText().isEmpty())
            printLine(QStringLiteral("recording: error ") + _shownRecordingError->wireText());
    }
    // Starts and ends only: a viewer's own request may name another sink meanwhile.
    if (c.isRecording() != _shownRecording.has_value()) {
        if (_shownRecording) printLine(QStringLiteral("recording: stopped"));
        _shownRecording = c.isRecording() ? std::optional<QString>(recordingSinkName(c.recordingSink())) : std::nullopt;
        _recordingReportedS = 0;
        if (_shownRecording) printLine(QStringLiteral("recording: started ") + *_shownRecording);
    }
    if (!_shownRecording) return;
    // Every station of the room counts from the camera's start time: the same figure everywhere.
    const qint64 elapsedS = c.recordingElapsedMs() / 1000;
    if (elapsedS / kRecordingReportEveryS > _recordingReportedS / kRecordingReportEveryS) {
        _recordingReportedS = elapsedS;
        printLine(QStringLiteral("recording: %1 s").arg(elapsedS));
    }
}

void Station::_reportArmState() {
    const ArmState state = _context->securityMode().state();
    if (state == _armState) return;
    _armState = state;
    printLine(QStringLiteral("armed: ") + armStateName(state));
}

void Station::_reportEvent() {
    const auto events = _context->eventLog().events();
    if (events.isEmpty() || events.first() == _newestEvent) return;
    _newestEvent = events.first();
    printLine(QStringLiteral("event: ") + eventKindName(_newestEvent->kind));
}

}  // namespace orvanta
