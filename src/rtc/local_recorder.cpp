#include "rtc/local_recorder.h"

#include "rtc/media_engine.h"
#include "rtc/rtc_error.h"

#include <QDir>
#include <QFileInfo>

namespace orvanta::rtc {

LocalRecordingProfile LocalRecordingProfile::of(LocalRecordingQuality quality) {
    switch (quality) {
        case LocalRecordingQuality::low: return {360, 800'000, 48'000};
        case LocalRecordingQuality::high: return {720, 3'000'000, 96'000};
        case LocalRecordingQuality::medium: break;
    }
    return {540, 1'500'000, 64'000};
}

QString unusedPath(const QString& folder, const QString& name) {
    const QDir dir(folder);
    QString path = dir.filePath(name);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2; QFileInfo::exists(path); ++n) path = dir.filePath(QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(extension));
    return path;
}

std::unique_ptr<LocalRecorder> MediaEngine::createLocalRecorder(std::shared_ptr<MediaStreamTrack>,
                                                                std::shared_ptr<MediaStreamTrack>,
                                                                LocalRecordingOptions) {
    throw RtcError("This media engine cannot record its capture");
}

}  // namespace orvanta::rtc
