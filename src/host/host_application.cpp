#include "host_application.h"

#include "app_context.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/run_blocking.h"
#include "desktop_frame_recorder.h"
#include "desktop_recorder_channel.h"
#include "desktop_recorder_pool.h"
#include "keychain_secret_store.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"
#include "orvanta_app.h"
#include "persistent_audio_tap_registry.h"
#include "platform/method_channel.h"
#include "providers/session_provider.h"
#include "platform/unix_signals.h"
#include "rtc/media_engine.h"
#include "rtc_track_directory.h"
#include "services/webrtc/webrtc_controller.h"

#include <rtc/video_renderer.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include <csignal>

namespace orvanta {

HostApplication::HostApplication(QObject* parent) : HostApplication(Options{}, parent) {}

HostApplication::HostApplication(Options options, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _ownedMedia(_options.media ? nullptr : rtc::createMediaEngine(_options.mediaSettings)),
      _media(_options.media ? _options.media : _ownedMedia.get()),
      _tracks(std::make_unique<RtcTrackDirectory>(*_media)),
      _audioTaps(std::make_unique<PersistentAudioTapRegistry>()),
      _recorders(std::make_unique<DesktopRecorderPool>(AudioTapEnvironment{_tracks.get(), _audioTaps.get()})),
      _messenger(std::make_unique<MethodChannelRegistry>()) {}

HostApplication::~HostApplication() {
    // The window (and the app inside it) goes before the services it uses, the recorders before
    // the engine whose sound they take.
    _window.reset();
    _recorderChannel.reset();
    _frameRecorder.reset();
    _recorders.reset();
    _audioTaps.reset();
    _tracks.reset();
}

void HostApplication::installSignalHandlers() {
    deliverUnixSignals({SIGINT, SIGTERM}, qApp, [](int) {
        qCInfo(lcHost) << "[HostApplication] quit requested by signal";
        QApplication::quit();
    });
}

bool HostApplication::start() {
    QApplication::setApplicationName(QStringLiteral("Orvanta"));
    // Closing the last window quits, and quitting runs the termination steps.
    QApplication::setQuitOnLastWindowClosed(true);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this,
                     [this] { applicationWillTerminate(); });

    const BuildConfig config = BuildConfig::load();
    // The token and the TURN credential go to the desktop's keyring; without one, to a file of
    // the user's own beside the preferences.
    const QString secretsFile =
        _options.preferencesPath.isEmpty()
            ? FileSecretStore::defaultPath()
            : QFileInfo(_options.preferencesPath).dir().filePath(QStringLiteral("secrets.json"));
    _secrets = std::make_unique<KeychainSecretStore>(RealClock::instance(), secretsFile);
    _context = std::make_unique<AppContext>(RealClock::instance(),
                                            AppContext::fileStoreOpener(_options.preferencesPath),
                                            config, _secrets.get());
    // The system's language when we speak it (any country or script), else English.
    _l10n = &lookupAppLocalizations(resolveAppLocale(QLocale::system()));

    try {
        runBlocking(_context->init());
    } catch (const std::exception& e) {
        qCCritical(lcHost).noquote() << "Start-up failed:" << SecretRegistry::mask(errorText(e));
        return false;
    }

    // The native services are in place before the window's content is made, so nothing the
    // user does reaches a service that is not installed yet.
    registerPlugins();
    _window = std::make_unique<QMainWindow>();
    _window->setWindowTitle(_l10n->appTitle());
    OrvantaApp::Environment environment{_media, _frameRecorder.get(), nullptr};
    environment.cameraCommand = cameraCommand();
    environment.platform = _options.platform;
    auto* root = new OrvantaApp(*_context, *_l10n, environment);
    _window->setCentralWidget(root);
    // A desktop window: wide, like the cameras' pictures.
    _window->resize(960, 680);
    _window->show();
    if (!_options.startPin.isEmpty()) {
        reportStartCamera(*root);
        root->pairAtStart(_options.startPin);
    }
    if (_options.startAsCamera) root->startCameraAtStart();
    // Neither: a viewer goes on watching the cameras it watched.
    if (_options.startPin.isEmpty() && !_options.startAsCamera) root->watchRememberedAtStart();
    qCInfo(lcHost) << "[HostApplication] started";
    return true;
}

void HostApplication::reportStartCamera(OrvantaApp& root) {
    struct Report {
        QElapsedTimer since;
        QString line;
        QPointer<rtc::VideoRenderer> watched;
    };
    auto report = std::make_shared<Report>();
    report->since.start();
    auto& session = root.session();
    connect(&session, &Observable::changed, this, [&session, report] {
        const auto cameras = session.parentControllers();
        if (cameras.empty()) return;
        auto* camera = cameras.front();
        QString line = QStringLiteral("status: ") + monitorStatusName(camera->status());
        if (camera->status() == MonitorStatus::connected && !camera->icePath().isEmpty())
            line += QStringLiteral(" \u00b7 ") + camera->icePath();
        if (line != report->line) {
            report->line = line;
            qCInfo(lcHost).noquote() << "[HostApplication]" << line;
        }
        if (report->watched) return;
        report->watched = &camera->remoteRenderer();
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(report->watched.data(), &rtc::VideoRenderer::frameChanged, report->watched.data(), [report, once] {
            const QSize size = report->watched->frameSize();
            qCInfo(lcHost).noquote() << QStringLiteral("[HostApplication] video: first frame after %1 ms (%2x%3)")
                                            .arg(report->since.elapsed())
                                            .arg(size.width())
                                            .arg(size.height());
            QObject::disconnect(*once);
        });
    });
}

QStringList HostApplication::cameraCommand() const {
    QStringList command{QCoreApplication::applicationFilePath(), QStringLiteral("--camera")};
    if (!_options.preferencesPath.isEmpty())
        command << QStringLiteral("--preferences")
                << QFileInfo(_options.preferencesPath).absoluteFilePath();
    return command;
}

void HostApplication::registerPlugins() {
    _frameRecorder = std::make_unique<DesktopFrameRecorder>(*_recorders);
    _recorderChannel = registerDesktopStreamRecorder(*_messenger, *_frameRecorder);
}

int HostApplication::run() {
    installSignalHandlers();
    if (!start()) return 1;
    return QApplication::exec();
}

void HostApplication::applicationWillTerminate() {
    if (_terminated) return;
    _terminated = true;
    // A recording in progress is finished exactly as a stop from the app would finish it, so
    // the file the user was recording stays playable.
    // Calls already handed to the recorders run first (a few frames, the stops the app asked
    // for); the app gets no new ones.
    _recorderChannel.reset();
    if (_frameRecorder) _frameRecorder->close();
    _tracks->refresh();
    for (const auto& [id, result] : _recorders->stopAll(kQuitFinalizeTimeoutSeconds)) {
        if (result.ok)
            qCInfo(lcHost, "[HostApplication] recorder finalized frames=%d", static_cast<int>(result.frames));
        else
            qCInfo(lcHost, "[HostApplication] recorder finalize: %s", qUtf8Printable(result.errorDescription));
    }
    _audioTaps->releaseAllPersistentSinks();
    _window.reset();
}

}  // namespace orvanta
