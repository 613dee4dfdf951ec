#pragma once

// An orvanta-station child process, as people run it: the signaling URL with its token in the
// environment, synthetic media on loopback, its output collected as it comes. Needs
// ORVANTA_STATION_BIN (the program's path) from the build.

#include "support/coro_test.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>

namespace orvanta::test {

class StationProcess {
public:
    StationProcess(const QString& signalingUrl, const QStringList& args) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANTA_SIGNALING_URL"), signalingUrl);
        env.insert(QStringLiteral("ORVANTA_STUN_HOSTS"), QString());
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, [this] { output += QString::fromUtf8(_process.readAll()); });
        _process.start(QStringLiteral(ORVANTA_STATION_BIN),
                       args + QStringList{QStringLiteral("--source"), QStringLiteral("synthetic"),
                                          QStringLiteral("--audio-output"), QStringLiteral("none"),
                                          QStringLiteral("--ice-local"), QStringLiteral("127.0.0.1")});
    }
    ~StationProcess() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();  // hangs up
        if (!_process.waitForFinished(10000)) _process.kill();
        _process.waitForFinished(5000);
    }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    bool waitFor(const QString& text, int timeoutMs = 60'000) {
        return waitUntil([&] { return output.contains(text); }, timeoutMs);
    }
    // A camera's PIN, once it has printed it; empty when it never does.
    QString pin() {
        if (!waitFor(QStringLiteral("PIN "))) return {};
        return output.mid(output.indexOf(QStringLiteral("PIN ")) + 4, 6);
    }
    void signal(int sig) { ::kill(static_cast<pid_t>(_process.processId()), sig); }
    bool finished(int timeoutMs = 60'000) {
        return waitUntil([&] { return _process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    int exitCode() const { return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1; }
    QStringList arguments() const { return _process.arguments(); }
    qint64 pid() const { return _process.processId(); }

    QString output;

private:
    QProcess _process;
};

}  // namespace orvanta::test
