#include "host_application.h"

#include "app_context.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"

#include <QApplication>
#include <QLocale>
#include <QMainWindow>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta {

namespace {
int g_signalFds[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalFds[0], &c, 1);
}
}  // namespace

HostApplication::HostApplication(QObject* parent) : QObject(parent) {}

HostApplication::~HostApplication() = default;

void HostApplication::installSignalHandlers() {
    if (g_signalFds[0] != -1) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signalFds[1], &c, 1);
        qCInfo(lcHost) << "[AppDelegate] quit requested by signal";
        QApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int HostApplication::run() {
    QApplication::setApplicationName(QStringLiteral("Orvanta"));
    QApplication::setQuitOnLastWindowClosed(true);
    installSignalHandlers();

    const BuildConfig config = BuildConfig::load();
    _context = std::make_unique<AppContext>(RealClock::instance(), AppContext::fileStoreOpener(), config);
    if (QLocale().language() == QLocale::Slovak)
        _l10n = std::make_unique<AppLocalizationsSk>();
    else
        _l10n = std::make_unique<AppLocalizationsEn>();

    bool started = false;
    bool failed = false;
    auto startup = [&]() -> QCoro::Task<> {
        try {
            co_await _context->init();
            started = true;
        } catch (const std::exception& e) {
            qCCritical(lcHost).noquote() << "Start-up failed:" << SecretRegistry::mask(errorText(e));
            failed = true;
        }
    };
    auto task = startup();
    while (!started && !failed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failed) return 1;

    _window = std::make_unique<QMainWindow>();
    _window->setWindowTitle(_l10n->appTitle());
    _window->setCentralWidget(new OrvantaApp(*_context, *_l10n));
    _window->resize(480, 720);
    _window->show();
    qCInfo(lcHost) << "[AppDelegate] started";

    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { finalizeBeforeQuit(); });
    return QApplication::exec();
}

void HostApplication::finalizeBeforeQuit() {
    qCInfo(lcHost) << "[AppDelegate] shutting down";
    _window.reset();
}

}  // namespace orvanta
