#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvanta::rtc {

class MediaStreamTrack;

// How much of the camera's picture and sound a recording keeps. The order is the app's
// (low, medium, high).
enum class LocalRecordingQuality { low, medium, high };

// What one quality means on disk. The picture is scaled down to `height` lines (the width follows
// the camera's aspect), never up: a camera that captures less is recorded at its own size.
//
// | quality | height | H.264      | AAC (mono, 48 kHz) |
// |---------|--------|------------|--------------------|
// | low     | 360    | 800 kbit/s | 48 kbit/s          |
// | medium  | 540    | 1.5 Mbit/s | 64 kbit/s          |
// | high    | 720    | 3 Mbit/s   | 96 kbit/s          |
//
// A nursery is a still picture most of the time, so these rates leave x264 room for the moments
// that move; an hour of medium is about 700 MB.
struct LocalRecordingProfile {
    int height = 0;
    int videoBitrate = 0;  // bit/s
    int audioBitrate = 0;  // bit/s

    static LocalRecordingProfile of(LocalRecordingQuality quality);
};

struct LocalRecordingOptions {
    // Where the segments go; it must exist and be writable.
    QString folder;
    LocalRecordingQuality quality = LocalRecordingQuality::medium;
    // Length of one file; a new one starts at the first key frame after it.
    qint64 segmentMs = 300'000;
    // The file name of segment n (counted from 0), without the folder. Called on a media thread
    // when the segment opens, so it must not touch objects of the caller. The file takes the
    // name once its first fragment is on the disk; a name taken by then gets "-2", "-3", ...
    // before its extension: no recording is ever overwritten (DeferredNameFile).
    std::function<QString(int segment)> segmentName;
};

// Records a local camera (and microphone) from its capture pipeline into MP4 segments
// (H.264 + AAC), beside the live sending and without disturbing it. Files are written as
// fragments of about a second, so a segment that is still open when the process dies stays
// playable up to its last fragment. Main thread only.
class LocalRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Completes once the recording runs; fails with RtcError when it cannot begin.
    virtual QCoro::Task<> start() = 0;
    // Finishes the open segment (the file stays playable) and completes when it is on disk.
    // Fails with RtcError when the recording had failed on the way (a full disk, a lost folder);
    // what was written up to then stays.
    virtual QCoro::Task<> stop() = 0;
    virtual bool recording() const = 0;
    // Goes on recording from a camera (and microphone) opened again after the previous ones were
    // lost, into the same file: the picture stands still over the gap. Throws RtcError when the
    // new camera has no capture of this engine; the recording then keeps its old input.
    virtual void followCapture(std::shared_ptr<MediaStreamTrack> video, std::shared_ptr<MediaStreamTrack> audio) = 0;
    // The segments that hold frames so far, in order (full paths). A segment's file is listed
    // once its first fragment is on the disk.
    virtual QStringList files() const = 0;
    // The first failure of the running recording, if any.
    virtual std::optional<QString> failure() const = 0;

Q_SIGNALS:
    // The recording failed while running; what was written stays. Emitted once.
    void failed(const QString& reason);
};

}  // namespace orvanta::rtc
