#pragma once

// The real signaling server on a loopback port of its own, with the build configuration that
// points the app at it. Joins are not rate limited: tests pair many stations quickly.

#include "config/build_config.h"

#include <signal_server.h>

#include <QString>

#include <chrono>
#include <memory>

namespace orvanta::test {

class LoopbackSignalServer {
public:
    explicit LoopbackSignalServer(std::chrono::milliseconds pollHold) {
        server::ServerOptions options;
        options.token = "t0ken0f15chars0";
        options.pollHold = pollHold;
        options.limits.joinInterval = std::chrono::milliseconds(0);
        _server = std::make_unique<server::SignalServer>(options);
        const auto port = _server->start();
        config.signalingBase = QStringLiteral("http://127.0.0.1:%1/signal.php").arg(port);
        config.signalingToken = QString::fromStdString(options.token);
    }
    ~LoopbackSignalServer() { _server->stop(); }
    LoopbackSignalServer(const LoopbackSignalServer&) = delete;
    LoopbackSignalServer& operator=(const LoopbackSignalServer&) = delete;

    BuildConfig config;

private:
    std::unique_ptr<server::SignalServer> _server;
};

}  // namespace orvanta::test
