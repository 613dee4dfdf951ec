/*
 * Turns Unix signals into calls on a Qt event loop: onSignal writes the signal number as one byte
 * to g_fds[0], and a socket notifier on g_fds[1] reads it back and calls the handler.
 */
#include "platform/unix_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta {

namespace {
// -1 means no pair yet; once it exists, further calls return false.
int g_fds[2] = {-1, -1};

void onSignal(int signal) {
    const char c = static_cast<char>(signal);
    [[maybe_unused]] auto n = ::write(g_fds[0], &c, 1);
}
}  // namespace

bool deliverUnixSignals(std::initializer_list<int> signals, QObject* context, std::function<void(int)> handler) {
    if (g_fds[0] != -1) return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) != 0) return false;
    auto* notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char c = 0;
        if (::read(g_fds[1], &c, 1) == 1) handler(static_cast<unsigned char>(c));
    });
    // Installed last, so the sockets and the notifier exist before onSignal can run.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : signals) sigaction(s, &sa, nullptr);
    return true;
}

}  // namespace orvanta
