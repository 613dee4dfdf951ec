// A camera that records itself until it is killed: the local recorder test runs it as a child
// process and ends it with SIGKILL mid-segment. Arguments: folder, segment length in ms, and
// optionally the quality (low, medium, high; "off" captures without recording) and the capture
// size ("1280x720"), which is how the recording's CPU share was measured.
// Prints "recording" once the recorder has started.
#include "rtc/local_recorder.h"
#include "rtc/media_engine.h"
#include "rtc/media_stream.h"

#include <QCoreApplication>
#include <QSize>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace orvanta::rtc;

namespace {

// The stream and the recorder live in main's frame: the capture runs as long as its tracks do.
QCoro::Task<> record(MediaEngine& engine, LocalRecordingOptions options, QSize size, bool on,
                     std::shared_ptr<MediaStream>& stream, std::unique_ptr<LocalRecorder>& recorder) {
    auto opening = engine.getUserMedia(CaptureConstraints{
        AudioConstraints{}, VideoConstraints::sized(size.width(), size.height(), 24)});
    stream = co_await std::move(opening);
    if (!on) co_return;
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
    options.segmentMs = QByteArray(argv[2]).toLongLong();
    const QByteArray quality = argc > 3 ? QByteArray(argv[3]) : QByteArray("low");
    options.quality = quality == "high"     ? LocalRecordingQuality::high
                      : quality == "medium" ? LocalRecordingQuality::medium
                                            : LocalRecordingQuality::low;
    const QList<QByteArray> dimensions = (argc > 4 ? QByteArray(argv[4]) : QByteArray("640x360")).split('x');
    const QSize size(dimensions.value(0).toInt(), dimensions.value(1).toInt());
    std::shared_ptr<MediaStream> stream;
    std::unique_ptr<LocalRecorder> recorder;
    QCoro::connect(record(*engine, std::move(options), size, quality != "off", stream, recorder), &app, [] {});
    return app.exec();
}
