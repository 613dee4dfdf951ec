#pragma once

// Shared helpers of the host tests: PNG pictures, ffprobe on written files, captured log lines.

#include <QBuffer>
#include <QCoreApplication>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <mutex>

namespace orvanta::test {

// A w × h picture that moves a little from one n to the next (like a live camera), as PNG.
inline QByteArray pngFrame(int w, int h, int n, bool withAlpha = false) {
    QImage image(w, h, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160, withAlpha ? 128 : 255));
    QPainter painter(&image);
    painter.fillRect((n * 4) % std::max(1, w - 20), h / 3, 20, h / 3, QColor(230, 200, 40));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The number of threads of this process.
inline qsizetype threadCount() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// What ffprobe reads from a file, decoding every frame.
struct Probe {
    int exitCode = -1;
    QString errors;
    QJsonArray streams;
    QJsonArray frames;
    QJsonObject format;

    double duration() const { return format.value(QStringLiteral("duration")).toString().toDouble(); }

    QJsonObject stream(const QString& codecType) const {
        for (const auto& s : streams)
            if (s.toObject().value(QStringLiteral("codec_type")).toString() == codecType) return s.toObject();
        return {};
    }
    QList<QJsonObject> framesOf(const QString& mediaType) const {
        QList<QJsonObject> out;
        for (const auto& f : frames)
            if (f.toObject().value(QStringLiteral("media_type")).toString() == mediaType) out << f.toObject();
        return out;
    }
    bool playable() const { return exitCode == 0 && errors.trimmed().isEmpty() && !framesOf("video").isEmpty(); }
};

// `extra` goes before the file, e.g. {"-read_intervals", "3%+#1"} to seek as a player does.
inline Probe probeFile(const QString& path, const QStringList& extra = {}) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                        QStringLiteral("-show_frames"), QStringLiteral("-show_format"), QStringLiteral("-of"),
                        QStringLiteral("json")} +
                extra + QStringList{path});
    Probe probe;
    if (!p.waitForFinished(60000)) return probe;
    probe.exitCode = p.exitCode();
    probe.errors = QString::fromUtf8(p.readAllStandardError());
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    probe.streams = root.value(QStringLiteral("streams")).toArray();
    probe.frames = root.value(QStringLiteral("frames")).toArray();
    probe.format = root.value(QStringLiteral("format")).toObject();
    return probe;
}

// Collects every log line written while it lives (from any thread).
class LogCapture {
public:
    LogCapture() {
        instance() = this;
        _previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() {
        qInstallMessageHandler(_previous);
        instance() = nullptr;
    }
    QStringList lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    bool contains(const QString& text) const { return !lines().filter(text).isEmpty(); }
    // Whether every line holding `text` was written off the main thread (and there was one).
    bool onlyOffMainThread(const QString& text) const {
        std::lock_guard lock(_mutex);
        bool any = false;
        for (int i = 0; i < _lines.size(); ++i) {
            if (!_lines[i].contains(text)) continue;
            any = true;
            if (_mainThread[i]) return false;
        }
        return any;
    }

private:
    static LogCapture*& instance() {
        static LogCapture* current = nullptr;
        return current;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (LogCapture* c = instance()) {
            std::lock_guard lock(c->_mutex);
            c->_lines << message;
            c->_mainThread << (QThread::currentThread() == QCoreApplication::instance()->thread());
        }
    }
    mutable std::mutex _mutex;
    QStringList _lines;
    QList<bool> _mainThread;
    QtMessageHandler _previous = nullptr;
};

}  // namespace orvanta::test
