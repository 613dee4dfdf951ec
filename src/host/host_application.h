#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QMainWindow;

namespace orvanta {

class AppContext;
class AppLocalizations;

// The desktop program: starts the app's services, opens the main window, and shuts down in
// order when the user quits, the last window closes, or SIGINT/SIGTERM arrives.
class HostApplication final : public QObject {
    Q_OBJECT
public:
    explicit HostApplication(QObject* parent = nullptr);
    ~HostApplication() override;

    // Runs the start-up sequence and shows the window; returns the exit code of the event loop.
    int run();

    // Routes SIGINT and SIGTERM to a clean quit on the main thread.
    static void installSignalHandlers();

private:
    void finalizeBeforeQuit();

    std::unique_ptr<AppContext> _context;
    std::unique_ptr<AppLocalizations> _l10n;
    std::unique_ptr<QMainWindow> _window;
};

}  // namespace orvanta
