/*
 * Prints cameras as the browser reports them over a fixed time, then turns the outcome into an
 * exit code.
 */
#include "home_search.h"

#include "core/clock.h"
#include "core/run_blocking.h"
#include "services/home/camera_browser.h"

#include <QDBusConnection>
#include <QSet>
#include <QTextStream>

namespace orvanta {

int printFoundCameras(double seconds) {
    CameraBrowser browser(RealClock::instance(), QDBusConnection::systemBus());
    QSet<QString> printed;
    QObject::connect(&browser, &CameraBrowser::cameraFound, &browser,
                     [&printed](const FoundCamera& camera) {
                         // The name alone decides, so a camera reported again at another address
                         // is not printed twice.
                         if (printed.contains(camera.name)) return;
                         printed.insert(camera.name);
                         QTextStream(stdout) << "found: " << camera.name << ' '
                                             << camera.address().text() << Qt::endl;
                     });
    // Started after connecting, so no early find is missed.
    browser.start();
    runBlocking(RealClock::instance().sleep(static_cast<qint64>(seconds * 1000)));
    // A problem counts only if nothing was found; finding no camera without a problem still
    // returns 0.
    if (browser.problem() && printed.isEmpty()) {
        QTextStream(stdout) << "error: cannot look for cameras: " << browser.problemText()
                            << Qt::endl;
        return 1;
    }
    return 0;
}

}  // namespace orvanta
