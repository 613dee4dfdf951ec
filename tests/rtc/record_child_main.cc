// A camera that records itself until it is killed: the local recorder test runs it as a child
// process and ends it with SIGKILL mid-segment. Arguments: folder, segment length in ms.
// Prints "recording" once the recorder has started.
#include "rtc/local_recorder.h"
#include "rtc/media_engine.h"
#include "rtc/media_stream.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace orvanta::rtc;

namespace {

// The stream and the recorder live in main's frame: the capture runs as long as its tracks do.
QCoro::Task<> record(MediaEngine& engine, LocalRecordingOptions options, std::shared_ptr<MediaStream>& stream,
                     std::unique_ptr<LocalRecorder>& recorder) {
    auto opening = engine.getUserMedia(
        {{QStringLiteral("audio"), true},
         {QStringLiteral("video"), QVariantMap{{QStringLiteral("width"), 640}, {QStringLiteral("height"), 360},
                                               {QStringLiteral("frameRate"), 24}}}});
    stream = co_await std::move(opening);
    recorder = engine.createLocalRecorder(stream->videoTracks().value(0), stream->audioTracks().value(0),
                                          std::move(options));
    auto starting = recorder->start();
    co_await std::move(starting);
    std::printf("recording\n");
    std::fflush(stdout);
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
    std::shared_ptr<MediaStream> stream;
    std::unique_ptr<LocalRecorder> recorder;
    QCoro::connect(record(*engine, std::move(options), stream, recorder), &app, [] {});
    return app.exec();
}
