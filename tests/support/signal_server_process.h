#pragma once

// The orvanta-signal program as a child process on a loopback port, the access token in its
// environment, its log collected as it comes. Needs ORVANTA_SIGNAL_BIN (the program's path) from
// the build. Port 0 lets the server pick a free port, read back from its "listening on" line;
// a restart passes that port again.

#include "support/coro_test.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <memory>

namespace orvanta::test {

class SignalServerProcess {
public:
    SignalServerProcess(const QString& token, quint16 port, const QStringList& args) : _token(token) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANTA_SIGNAL_TOKEN"), token);
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, [this] { output += QString::fromUtf8(_process.readAll()); });
        // Memory only unless a test keeps the state in a file of its own: the user's state file
        // is no place for test rooms.
        const QStringList state = args.contains(QStringLiteral("--state")) ? QStringList()
                                                                            : QStringList{QStringLiteral("--state"), QStringLiteral("none")};
        _process.start(QStringLiteral(ORVANTA_SIGNAL_BIN),
                       QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)} + state + args);
    }
    ~SignalServerProcess() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(10000)) _process.kill();
        _process.waitForFinished(5000);
    }
    SignalServerProcess(const SignalServerProcess&) = delete;
    SignalServerProcess& operator=(const SignalServerProcess&) = delete;

    // Waits until the server listens (true, port() known) or has exited (false: the port was taken).
    bool waitListening(int timeoutMs = 30'000) {
        static const QRegularExpression listening(QStringLiteral("listening on [^\\s]*:(\\d+)"));
        waitUntil([&] { return output.contains(listening) || _process.state() == QProcess::NotRunning; }, timeoutMs);
        const auto match = listening.match(output);
        if (!match.hasMatch()) return false;
        _port = static_cast<quint16>(match.captured(1).toUInt());
        return true;
    }

    quint16 port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/signal.php?token=%2").arg(_port).arg(_token);
    }
    bool waitFor(const QString& text, int timeoutMs = 60'000) {
        return waitUntil([&] { return output.contains(text); }, timeoutMs);
    }
    // Ends the process at once, without its orderly stop, and waits until it is gone.
    bool killHard(int timeoutMs = 30'000) {
        ::kill(static_cast<pid_t>(_process.processId()), SIGKILL);
        return waitUntil([&] { return _process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    QString output;

private:
    QString _token;
    quint16 _port = 0;
    QProcess _process;
};

// Starts a server on `port` (0: any free one), trying again for up to `timeoutMs` (and at most
// 50 times) while the port is not yet free; null when it never comes up.
inline std::unique_ptr<SignalServerProcess> startSignalServer(const QString& token, quint16 port,
                                                              const QStringList& args, int timeoutMs = 30'000) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (int attempt = 0; attempt < 50 && elapsed.elapsed() < timeoutMs; ++attempt) {
        auto server = std::make_unique<SignalServerProcess>(token, port, args);
        const qint64 left = timeoutMs - elapsed.elapsed();
        if (server->waitListening(static_cast<int>(std::max<qint64>(left, 1000)))) return server;
    }
    return nullptr;
}

}  // namespace orvanta::test
