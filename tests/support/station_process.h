#pragma once

// An orvanta-station child process, as people run it: the signaling URL with its token in the
// environment (none: a station at home), synthetic media on loopback, its output collected as it
// comes. Needs ORVANTA_STATION_BIN (the program's path) from the build.

#include "support/coro_test.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <vector>

namespace orvanta::test {

// One monotonic time line for every station a test runs, so lines of different processes can be
// put in order.
inline qint64 testClockMs() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

class StationProcess {
public:
    // `extra`: variables set for this station beyond the test's own environment.
    StationProcess(const QString& signalingUrl, const QStringList& args,
                   const QProcessEnvironment& extra = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        if (signalingUrl.isEmpty()) {
            env.remove(QStringLiteral("ORVANTA_SIGNALING_URL"));
        } else {
            env.insert(QStringLiteral("ORVANTA_SIGNALING_URL"), signalingUrl);
        }
        for (const auto& key : extra.keys()) env.insert(key, extra.value(key));
        env.insert(QStringLiteral("ORVANTA_STUN_HOSTS"), QString());
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, [this] { _take(QString::fromUtf8(_process.readAll())); });
        _startedAtMs = testClockMs();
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

    // When each complete line arrived, on the test clock: timed output ("within 30 s of ...") is
    // judged on arrival, to the event loop's precision.
    struct Line {
        qint64 atMs;
        QString text;
    };
    // The first complete line at or after `fromMs` that contains `text`; none yet: -1.
    qint64 lineAt(const QString& text, qint64 fromMs = 0) const {
        for (const auto& line : lines) {
            if (line.atMs >= fromMs && line.text.contains(text)) return line.atMs;
        }
        return -1;
    }
    bool waitForLine(const QString& text, qint64 fromMs, int timeoutMs = 60'000) {
        return waitUntil([&] { return lineAt(text, fromMs) >= 0; }, timeoutMs);
    }
    // How many complete lines are exactly `text`.
    int count(const QString& text) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const Line& l) { return l.text == text; }));
    }
    // When the process was started, on the test clock.
    qint64 startedAtMs() const { return _startedAtMs; }

    QString output;
    std::vector<Line> lines;

private:
    void _take(const QString& chunk) {
        output += chunk;
        _partial += chunk;
        qsizetype end;
        while ((end = _partial.indexOf(QLatin1Char('\n'))) >= 0) {
            lines.push_back({testClockMs(), _partial.left(end)});
            _partial.remove(0, end + 1);
        }
    }

    qint64 _startedAtMs = 0;
    QString _partial;
    QProcess _process;
};

}  // namespace orvanta::test
