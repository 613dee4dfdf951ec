#pragma once

#include "ffmpeg_handles.h"

#include <rtc/deferred_name_file.h>

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvanta {

// Encoder settings of a recording's picture, fixed by its first frame.
struct Mp4VideoSettings {
    int width = 0;   // even
    int height = 0;  // even
    std::int64_t averageBitRate = 0;
    int expectedFrameRate = 1;  // also the time scale of the frame stamps
    int maxKeyFrameInterval = 2;

    // w × h × 3 bits per second with a 1.2 Mbit/s floor; a key frame at least every 2 s.
    static Mp4VideoSettings forFrame(int evenWidth, int evenHeight, double fps);
};

// Encoder settings of a recording's sound: AAC, mono, 48 kHz, 64 kbit/s.
struct Mp4AudioSettings {
    int channels = 1;
    int sampleRate = 48000;
    std::int64_t bitRate = 64000;
};

// The library calls of a writer whose failure a test can provoke.
enum class Mp4Call {
    setEncoderOption, openEncoder, writeHeader, scalePicture, sendFrame, writePacket, writeTrailer, closeFile
};

// A fault planted in a writer so that tests walk its failure paths with the real encoders and muxer
// around them: the `occurrence`-th use of `call` first runs `before` (where a test can hold the
// writer), then gives `errorCode` instead of running, as the library would report a failure. An
// error code of 0 lets the call run. Empty in the product.
struct Mp4WriterFaults {
    std::optional<Mp4Call> call;
    int occurrence = 1;
    int errorCode = AVERROR(EIO);
    std::function<void()> before;
};

// A fragmented MP4 file with one H.264 Baseline video input and an optional AAC mono input. The
// file is created with the writer (so a folder without write access fails at once), but without
// a name: it takes its path once its first fragment is on the disk (rtc::DeferredNameFile), so a
// program killed before leaves no empty file behind, and a file that never got a frame leaves
// nothing. The header goes in at startWriting once the inputs are known, each second of media
// reaches the disk as a fragment that plays on its own (so a killed program leaves a playable
// file), finishWriting writes the last fragment and the seek index and closes the file,
// cancelWriting removes it. Every failure of the library is kept as a description
// (errorDescription). Not thread-safe: one thread at a time drives it.
class Mp4StreamWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };
    enum class FinishOutcome { completed, failed, timedOut };

    // Creates the file for `path`; throws RecorderFailure with the system's description when the
    // muxer or the file cannot be made. The folder must exist.
    explicit Mp4StreamWriter(QString path, Mp4WriterFaults faults = {});
    ~Mp4StreamWriter();

    Mp4StreamWriter(const Mp4StreamWriter&) = delete;
    Mp4StreamWriter& operator=(const Mp4StreamWriter&) = delete;

    // Inputs are added before startWriting; false when the encoder cannot be set up, with the
    // reason in errorDescription (the status stays as it was: a file may go on without sound).
    bool addVideoInput(const Mp4VideoSettings& settings);
    bool addAudioInput(const Mp4AudioSettings& settings);

    // Writes the header; on failure the status is failed.
    bool startWriting();

    bool isVideoReadyForMoreMediaData() const;
    bool isAudioReadyForMoreMediaData() const;

    // Encodes one BGRA picture of any size, scaled to fill the video size, stamped
    // frameIndex / expectedFrameRate seconds.
    bool appendVideoFrame(const std::uint8_t* bgra, int bytesPerRow, int width, int height, std::int64_t frameIndex);
    // Appends 16-bit mono samples at 48 kHz; the first is stamped firstSample / 48000 seconds.
    bool appendAudioSamples(const std::int16_t* samples, std::int64_t count, std::int64_t firstSample);

    void markVideoFinished() { _videoFinished = true; }
    void markAudioFinished() { _audioFinished = true; }

    // Drains the encoders, writes the index and closes the file. Blocking, but `timeIsUp` is
    // asked between encoder steps and before every write to the disk; once it says yes, nothing
    // more is written and the outcome is timedOut. Anything but completed leaves an unfinished
    // file, for cancelWriting to remove.
    FinishOutcome finishWriting(const std::function<bool()>& timeIsUp);
    // Abandons the file: closes it without writing what is still buffered and removes it.
    void cancelWriting();
    // Stops writing for good but keeps what reached the disk: a finish that ran out of time leaves
    // its file for recovery tools, and nothing touches it afterwards.
    void abandonWriting();

    Status status() const { return _status.load(); }
    QString errorDescription() const;
    bool hasVideoInput() const { return _video != nullptr; }
    bool hasAudioInput() const { return _audio != nullptr; }
    // The file's path: the one asked for, or "-2", "-3", ... before the extension when another
    // file had taken it by the time this one got its name.
    const QString& path() const { return _file->path(); }
    // Whether the file has its name (its first fragment is on the disk).
    bool named() const { return _file->published(); }

private:
    // Keeps the description of a failure; fail() also marks the file as failed. Both give false.
    bool noteError(const QString& what, int code);
    bool fail(const QString& what, int code);
    // The planted fault's result for this use of `call`, or the library's own.
    template <typename F>
    int run(Mp4Call call, F&& libraryCall);
    // Asked by the library before every write to the disk: non-zero refuses the write.
    static int refuseIo(void* writer);
    bool outOfTime();
    bool openEncoder(AVCodecContext* ctx, const AVCodec* codec);
    // A stream of the file for an opened encoder; null on failure.
    AVStream* addStream(const AVCodecContext* ctx);
    bool encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
    // Gives the file its name once more than its header is on the disk.
    bool nameWhenWritten();
    bool encodeAudioFrames(bool includePartial);

    const Mp4WriterFaults _faults;
    std::unique_ptr<rtc::DeferredNameFile> _file;
    std::int64_t _headerBytes = 0;
    int _faultCount = 0;
    // Read by refuseIo, which the file's I/O calls until the file is closed: declared before
    // _output so they outlive it.
    const std::function<bool()>* _timeIsUp = nullptr;
    bool _timedOut = false;
    bool _abandoned = false;
    ffmpeg::OutputContextPtr _output;
    ffmpeg::CodecContextPtr _video;
    ffmpeg::CodecContextPtr _audio;
    AVStream* _videoStream = nullptr;
    AVStream* _audioStream = nullptr;
    ffmpeg::FramePtr _videoFrame;
    ffmpeg::FramePtr _audioFrame;
    ffmpeg::PacketPtr _packet;
    ffmpeg::SwsPtr _scaler;
    std::vector<float> _pendingAudio;
    std::int64_t _pendingAudioStart = 0;
    bool _videoFinished = false;
    bool _audioFinished = false;
    bool _headerWritten = false;
    std::atomic<Status> _status{Status::unknown};
    mutable std::mutex _errorMutex;
    QString _error;
};

}  // namespace orvanta
