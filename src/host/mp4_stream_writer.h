#pragma once

#include "ffmpeg_handles.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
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

// An MP4 file with one H.264 Baseline video input and an optional AAC mono input. The file is
// created with the writer (so a folder without write access fails at once), the header goes in
// at startWriting once the inputs are known, finishWriting writes the index and closes the file,
// cancelWriting removes it. Not thread-safe: one thread at a time drives it.
class Mp4StreamWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    // Creates the file at `path`; throws RecorderFailure with the system's description when the
    // muxer or the file cannot be made.
    explicit Mp4StreamWriter(QString path);
    ~Mp4StreamWriter();

    Mp4StreamWriter(const Mp4StreamWriter&) = delete;
    Mp4StreamWriter& operator=(const Mp4StreamWriter&) = delete;

    // Inputs are added before startWriting; false when the encoder cannot be set up.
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

    // Drains the encoders, writes the index and closes the file. Blocking.
    bool finishWriting();
    // Abandons the file: closes it and removes it from the disk.
    void cancelWriting();

    Status status() const { return _status.load(); }
    QString errorDescription() const;
    bool hasVideoInput() const { return _video != nullptr; }
    bool hasAudioInput() const { return _audio != nullptr; }
    const QString& path() const { return _path; }

private:
    bool fail(const QString& what, int code);
    // Opens the encoder and gives it a stream of the file; null on failure.
    AVStream* openStream(AVCodecContext* ctx, const AVCodec* codec);
    bool encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
    bool encodeAudioFrames(bool includePartial);

    const QString _path;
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
