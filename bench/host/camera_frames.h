#pragma once

// Camera-like pictures for the recorder's benchmarks: a gradient scene with a moving object and
// sensor noise, so PNG decoding and encoding do realistic work.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>

#include <vector>

// `count` PNG pictures of width × height; also written to `folder` as frame_0000.png, … when
// a folder is given (for the ffmpeg tool).
inline std::vector<QByteArray> cameraPngFrames(int count, int width, int height, const QString& folder = {}) {
    std::vector<QByteArray> frames;
    QRandomGenerator rng(7);
    QImage base(width, height, QImage::Format_RGB32);
    QPainter gradient(&base);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(30, 40, 60));
    g.setColorAt(1, QColor(160, 140, 110));
    gradient.fillRect(base.rect(), g);
    gradient.end();
    for (int n = 0; n < count; ++n) {
        QImage image = base.copy();
        QPainter p(&image);
        p.setBrush(QColor(220, 200, 180));
        p.drawEllipse(100 + n * 6, 200 + (n % 20) * 3, 180, 240);
        p.end();
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; x += 3) {
                const int d = static_cast<int>(rng.bounded(9)) - 4;
                const QRgb c = line[x];
                line[x] = qRgb(qBound(0, qRed(c) + d, 255), qBound(0, qGreen(c) + d, 255), qBound(0, qBlue(c) + d, 255));
            }
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        if (!folder.isEmpty()) {
            QFile file(QDir(folder).filePath(QStringLiteral("frame_%1.png").arg(n, 4, 10, QLatin1Char('0'))));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        frames.push_back(bytes);
    }
    return frames;
}
