// A camera that records itself until it is killed: the local recorder test runs it as a child
// process and ends it with SIGKILL mid-segment. Arguments: folder, segment length in ms.
// Prints "recording <path>" once the first segment is open.
#include "rtc/local_recorder.h"
#include "rtc/media_engine.h"
#include "rtc/media_stream.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace orvanta::rtc;

namespace {

QCoro::Task<> record(MediaEngine& engine, LocalRecordingOptions options, std::unique_ptr<LocalRecorder>& recorder) {
    auto opening = engine.getUserMedia(
        {{QStringLiteral("audio"), true},
         {QStringLiteral("video"), QVariantMap{{QStringLiteral("width"), 640}, {QStringLiteral("height"), 360},
                                               {QStringLiteral("frameRate"), 24}}}});
    auto stream = co_await std::move(opening);
    recorder = engine.createLocalRecorder(stream->videoTracks().value(0), stream->audioTracks().value(0),
                                          std::move(options));
    auto starting = recorder->start();
    co_await std::move(starting);
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, &recorder, stream] {
        if (recorder->files().isEmpty()) return;
        std::printf("recording %s\n", recorder->files().first().toUtf8().constData());
        std::fflush(stdout);
        poll->stop();
    });
    poll->start(20);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <segment ms>\n", argv[0]);
        return 2;
    }
    MediaSettings settings;
    settings.syntheticSources = true;
    settings.audioOutput = QStringLiteral("none");
    auto engine = createMediaEngine(settings);
    LocalRecordingOptions options;
    options.folder = QString::fromLocal8Bit(argv[1]);
    options.quality = LocalRecordingQuality::low;
    options.segmentMs = QByteArray(argv[2]).toLongLong();
    std::unique_ptr<LocalRecorder> recorder;
    QCoro::connect(record(*engine, std::move(options), recorder), &app, [] {});
    return app.exec();
}
