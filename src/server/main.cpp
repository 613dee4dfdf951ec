// orvanta-signal: the signaling server as a program.
#include "command_line.h"
#include "server_log.h"
#include "signal_server.h"
#include "webhook_notifier.h"

#include <boost/asio/ip/address.hpp>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>

using namespace orvanta::server;

namespace {

// Every held poll is a socket; the default soft limit of 1024 would cap the server far below
// what one thread can hold.
void raiseDescriptorLimit() {
    // Raises the soft limit to the hard one, which needs no privileges. A failure is ignored and
    // leaves the old limit in force.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool isLoopback(const std::string& host) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The environment is passed in as a function. An unset variable gives nullopt, one set to
    // nothing an empty string.
    auto parsed = parseCommandLine(args, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
    if (parsed.help) {
        std::cout << usageText();
        return 0;
    }
    // Exit status 2 means a bad command line, 1 a failure while setting up or running the server,
    // 0 help or a normal stop.
    if (!parsed.config) {
        std::cerr << "orvanta-signal: " << parsed.error << "\n(see orvanta-signal --help)\n";
        return 2;
    }
    CommandLine& config = *parsed.config;
    // Set before the parser's warnings are logged, so that they already go out under the chosen
    // level.
    setLogLevel(config.verbose ? LogLevel::debug : LogLevel::info);
    for (const auto& warning : parsed.warnings) logLine(LogLevel::warning, warning);
    if (config.options.certFile.empty() && !isLoopback(config.options.host)) {
        logLine(LogLevel::warning,
                "serving plain HTTP on a non-loopback address: the access token and room PINs "
                "travel in clear; use --cert/--key or a TLS proxy in front");
    }
    raiseDescriptorLimit();

    // Signals are taken by this thread alone (sigwait); every thread started from here on
    // inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        if (!config.webhookUrl.empty()) {
            // Must come before the server is built, since the server gets its notifier through
            // these options.
            config.options.notifier =
                std::make_shared<WebhookNotifier>(config.webhookUrl, config.webhookSecret);
        }
        SignalServer server(config.options);
        server.start();
        int received = 0;
        // The main thread sleeps here while the server runs. A signal that arrived during start-up
        // is still pending because it was blocked, so it is taken at once.
        sigwait(&signals, &received);
        logLine(LogLevel::info, std::string("received ") +
                                    (received == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
        server.stop();
    } catch (const std::exception& error) {
        logLine(LogLevel::error, error.what());
        return 1;
    }
    return 0;
}
