#pragma once

// CPU time of processes and their threads, and of the whole machine, from /proc: what the live
// benchmarks measure their stations with.

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <map>
#include <optional>
#include <vector>

namespace orvanta::bench {

// One /proc stat file: the command (a thread's name) and utime + stime in seconds.
struct CpuStat {
    QString name;
    double seconds = 0;
};

// Every process id in /proc.
inline std::vector<qint64> processIds() {
    std::vector<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric) pids.push_back(pid);
    }
    return pids;
}

inline std::optional<CpuStat> readStat(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray stat = f.readAll();
    // The command name is in parentheses and may hold blanks and parentheses ("Thread (pooled)").
    const auto open = stat.indexOf('(');
    const auto close = stat.lastIndexOf(')');
    if (open < 0 || close < open) return std::nullopt;
    const auto fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13) return std::nullopt;
    return CpuStat{QString::fromUtf8(stat.mid(open + 1, close - open - 1)),
                   (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK))};
}

// A process's CPU seconds so far; -1 when it is gone.
inline double processCpuSeconds(qint64 pid) {
    const auto stat = readStat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat ? stat->seconds : -1;
}

// Every live thread of a process by id. A thread that ends between two snapshots takes its time
// with it, so a window's threads may add up to less than the process.
inline std::map<qint64, CpuStat> threadCpu(qint64 pid) {
    std::map<qint64, CpuStat> threads;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (auto stat = readStat(taskDir + QLatin1Char('/') + tid + QStringLiteral("/stat"))) {
            threads[tid.toLongLong()] = *stat;
        }
    }
    return threads;
}

// The machine's idle and total time so far, in clock ticks of all cores (/proc/stat).
struct MachineTicks {
    double idle = 0;
    double total = 0;
};

inline MachineTicks machineTicks() {
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // "cpu  user nice system idle iowait irq softirq steal ...": idle and iowait are the idle time.
    const auto fields = f.readLine().simplified().split(' ');
    MachineTicks ticks;
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const double value = fields[i].toDouble();
        if (i <= 8) ticks.total += value;  // guest time is already counted in user time
        if (i == 4 || i == 5) ticks.idle += value;
    }
    return ticks;
}

// The share of all cores left idle between two readings, in %.
inline double idlePercent(const MachineTicks& before, const MachineTicks& after) {
    const double total = after.total - before.total;
    return total > 0 ? 100.0 * (after.idle - before.idle) / total : 0;
}

}  // namespace orvanta::bench
