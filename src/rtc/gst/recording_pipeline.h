#pragma once

#include "rtc/deferred_name_file.h"
#include "rtc/gst/gst_ptr.h"
#include "rtc/local_recorder.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace orvanta::rtc::gst {

struct RecordingPipelineConfig {
    int width = 0;  // of the recorded picture
    int height = 0;
    int fps = 24;   // of the capture: one key frame a second
    LocalRecordingProfile profile;
    bool audio = false;
    QString folder;
    qint64 segmentMs = 300'000;
    std::function<QString(int segment)> segmentName;
};

// What the pipeline tells its owner, on media threads.
struct RecordingPipelineEvents {
    // A segment's file has its name: its first whole fragment is on the disk.
    std::function<void(const QString& path)> segmentNamed;
    std::function<void(const QString& reason)> failed;
};

// The recorder's own pipeline: raw frames and sound pushed in from the capture taps, scaled,
// encoded (x264, AAC) and written by splitmuxsink into fragmented MP4 segments. Apart from the
// capture pipelines, so finishing a file (end-of-stream through the encoders, the muxer's last
// fragment) never waits on or stalls the live path, and a capture that fails mid-recording still
// leaves a finished file. A segment's file is written without a name until its first fragment is
// whole on the disk (DeferredNameFile): a program killed in a segment's first second leaves no
// empty file, and a segment that never got a fragment leaves nothing. Shared by the taps' handlers
// and the recorder; thread-safe.
class RecordingPipeline {
public:
    RecordingPipeline(RecordingPipelineConfig config, RecordingPipelineEvents events);
    ~RecordingPipeline();
    RecordingPipeline(const RecordingPipeline&) = delete;
    RecordingPipeline& operator=(const RecordingPipeline&) = delete;

    // To PLAYING; throws RtcError when an element refuses.
    void start();

    // A capture sample, moved from its capture's running time onto this pipeline's (both run on
    // the system clock). Sound before the first frame is dropped, so the recording begins with a
    // picture. Called on the taps' streaming threads.
    void pushVideo(GstSample* sample, GstClockTime captureBaseTime);
    void pushAudio(GstSample* sample, GstClockTime captureBaseTime);

    // Takes nothing more and sends end-of-stream into both inputs: the encoders drain and the
    // muxer closes the open segment. Any thread.
    void endStreams();
    // Waits until the open segment is closed (or `timeout` passes), then stops the pipeline.
    // Returns whether it closed in time. Blocks: the reaper's thread.
    bool finish(std::chrono::milliseconds timeout);
    // Stops the pipeline without finishing (a failed start). Blocks.
    void halt();

    qint64 framesPushed() const;
    bool recordsSound() const { return static_cast<bool>(_audio); }

private:
    struct Input;
    void push(Input& input, GstSample* sample, GstClockTime captureBaseTime, bool video);
    static gchar* onFormatLocation(GstElement* splitmux, guint fragment, gpointer self);
    // Sees what the muxer hands the file sink: a segment's file is named once a fragment is whole.
    static GstPadProbeReturn onFileData(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    // Lets the open segment's file go, keeping it only when it plays. Under _fileMutex.
    void releaseFileLocked();
    // Names the open segment's file when a whole fragment is in it. Under _fileMutex.
    void nameWhenWrittenLocked();

    RecordingPipelineConfig _config;
    RecordingPipelineEvents _events;
    ElementRef _pipeline;
    std::unique_ptr<Input> _video;
    std::unique_ptr<Input> _audio;

    mutable std::mutex _mutex;  // the fields below
    std::condition_variable _endReached;
    bool _ended = false;
    bool _closed = false;  // endStreams was called
    GstClockTime _firstVideoPts = GST_CLOCK_TIME_NONE;
    GstClockTime _shift = 0;  // added to the capture times
    qint64 _frames = 0;

    std::mutex _fileMutex;  // the open segment's file
    std::unique_ptr<DeferredNameFile> _file;
    int _fragmentsStarted = 0;  // fragments ('moof') of the open file handed to the sink
};

}  // namespace orvanta::rtc::gst
