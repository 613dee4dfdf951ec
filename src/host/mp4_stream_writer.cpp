#include "mp4_stream_writer.h"

#include "recorder_error.h"

#include <QFile>
#include <QFileInfo>

#include <rtc/rtc_error.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace orvanta {

Mp4VideoSettings Mp4VideoSettings::forFrame(int evenWidth, int evenHeight, double fps) {
    Mp4VideoSettings s;
    s.width = evenWidth;
    s.height = evenHeight;
    // The product is widened to 64 bits before it is multiplied. 1280 × 720 gives 2,764,800 bit/s,
    // while 640 × 480 would give 921,600 and is raised to 1,200,000.
    s.averageBitRate = std::max<std::int64_t>(static_cast<std::int64_t>(evenWidth) * evenHeight * 3, 1'200'000);
    // At least 1, because addVideoInput uses it as the denominator of the time base: 0.4 fps
    // becomes 1, and 7.5 fps becomes 8 with a key frame interval of 16.
    s.expectedFrameRate = std::max(1, static_cast<int>(std::lround(fps)));
    s.maxKeyFrameInterval = std::max(2, 2 * s.expectedFrameRate);
    return s;
}

Mp4StreamWriter::Mp4StreamWriter(QString path, Mp4WriterFaults faults)
    : _faults(std::move(faults)), _packet(av_packet_alloc()) {
    // The encoders' progress notes would flood the program's output; their warnings stay.
    static std::once_flag quietLibraries;
    // FFmpeg's log level belongs to the whole process, so one call covers every writer.
    std::call_once(quietLibraries, [] { av_log_set_level(AV_LOG_WARNING); });
    const QFileInfo asked(path);
    try {
        // The RtcError is rethrown as RecorderFailure, the type this constructor uses for its
        // other failures too.
        _file = std::make_unique<rtc::DeferredNameFile>(asked.absolutePath(), asked.fileName());
    } catch (const rtc::RtcError& e) {
        throw RecorderFailure(QString::fromUtf8(e.what()));
    }
    AVFormatContext* raw = nullptr;
    const QByteArray file = _file->writePath().toUtf8();
    // The muxer is chosen by the name "mp4", so the extension of the path plays no part. The bytes
    // go to writePath, opened below.
    const int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", QFile::encodeName(path).constData());
    if (rc < 0 || !raw) throw RecorderFailure(ffmpeg::errorString(rc < 0 ? rc : AVERROR(ENOMEM)));
    _output.reset(raw);
    // Checked once here, so encode can use _packet without testing it.
    if (!_packet) throw RecorderFailure(ffmpeg::errorString(AVERROR(ENOMEM)));
    // Every write to the disk asks refuseIo first: that is how a finish that runs out of time, or
    // an abandoned file, stops writing at once.
    const AVIOInterruptCB interrupt{&Mp4StreamWriter::refuseIo, this};
    // The callback is given twice: the context's field serves I/O that the muxer starts itself,
    // and avio_open2 hands it to the file opened here. It holds this object's address, so the
    // writer must not move.
    _output->interrupt_callback = interrupt;
    const int openRc = avio_open2(&_output->pb, file.constData(), AVIO_FLAG_WRITE, &interrupt, nullptr);
    if (openRc < 0) {
        throw RecorderFailure(
            QStringLiteral("Could not create the file \"%1\": %2").arg(path, ffmpeg::errorString(openRc)));
    }
}

Mp4StreamWriter::~Mp4StreamWriter() {
    if (_status == Status::completed || !_file) return;
    // A file that was never finished (a failed write, a failed finish) stays only when it plays.
    _abandoned = true;
    if (_output && _output->pb) (void)avio_closep(&_output->pb);
    (void)_file->keepOnlyWhenPlayable();
}

// Returns a copy made under the lock, so a reader on another thread never sees a text that
// noteError is replacing.
QString Mp4StreamWriter::errorDescription() const {
    std::lock_guard lock(_errorMutex);
    return _error;
}

// A negative code is an FFmpeg error whose text is appended; 0 leaves the description to stand
// alone. A later failure replaces an earlier one.
bool Mp4StreamWriter::noteError(const QString& what, int code) {
    std::lock_guard lock(_errorMutex);
    _error = code < 0 ? what + QStringLiteral(": ") + ffmpeg::errorString(code) : what;
    return false;
}

// The description is stored before the status, so a thread that sees failed finds the reason
// already there.
bool Mp4StreamWriter::fail(const QString& what, int code) {
    noteError(what, code);
    _status = Status::failed;
    return false;
}

template <typename F>
int Mp4StreamWriter::run(Mp4Call call, F&& libraryCall) {
    // With no planted call the comparison is false and the library runs at once. Only matching
    // calls are counted: occurrence 2 of setEncoderOption hits the preset, and the third option
    // runs normally again.
    if (_faults.call == call && ++_faultCount == _faults.occurrence) {
        if (_faults.before) _faults.before();
        if (_faults.errorCode != 0) return _faults.errorCode;
    }
    return libraryCall();
}

// FFmpeg passes back the pointer registered in the constructor. An abandoned file is refused
// without asking the deadline.
int Mp4StreamWriter::refuseIo(void* writer) {
    auto* self = static_cast<Mp4StreamWriter*>(writer);
    return self->_abandoned || self->outOfTime() ? 1 : 0;
}

// The answer sticks: after one yes the deadline is not asked again, so writing cannot resume.
// Outside finishWriting there is no deadline, and only an earlier yes counts.
bool Mp4StreamWriter::outOfTime() {
    if (!_timedOut && _timeIsUp && (*_timeIsUp)()) _timedOut = true;
    return _timedOut;
}

bool Mp4StreamWriter::openEncoder(AVCodecContext* ctx, const AVCodec* codec) {
    // MP4 keeps the codec's parameter sets in the file header instead of in the stream. The flag
    // has to be set before avcodec_open2, which produces them.
    if (_output->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = run(Mp4Call::openEncoder, [&] { return avcodec_open2(ctx, codec, nullptr); });
    if (rc < 0) return noteError(QStringLiteral("Could not open the %1 encoder").arg(QLatin1String(codec->name)), rc);
    return true;
}

// The stream belongs to _output and must not be freed by the caller. The encoder must be open
// already, since opening it fills in the parameters copied here.
AVStream* Mp4StreamWriter::addStream(const AVCodecContext* ctx) {
    AVStream* stream = avformat_new_stream(_output.get(), nullptr);
    if (!stream) {
        noteError(QStringLiteral("Could not add a stream to the file"), AVERROR(ENOMEM));
        return nullptr;
    }
    const int rc = avcodec_parameters_from_context(stream->codecpar, ctx);
    if (rc < 0) {
        noteError(QStringLiteral("Could not describe the %1 stream").arg(QLatin1String(ctx->codec->name)), rc);
        return nullptr;
    }
    // Only a request: avformat_write_header may pick another time base, which is why encode
    // rescales every packet.
    stream->time_base = ctx->time_base;
    return stream;
}

bool Mp4StreamWriter::addVideoInput(const Mp4VideoSettings& settings) {
    // The muxer takes no new streams once its header is written.
    if (_headerWritten || _video) return noteError(QStringLiteral("The video input was added twice"), 0);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return noteError(QStringLiteral("This FFmpeg has no libx264 encoder"), 0);
    // Held locally until everything has succeeded, so an early return frees the encoder and leaves
    // _video null.
    ffmpeg::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return noteError(QStringLiteral("Could not set up the H.264 encoder"), AVERROR(ENOMEM));
    ctx->width = settings.width;
    ctx->height = settings.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame, so frameIndex serves directly as the stamp: at 5 fps, index 10 stands at
    // 2 seconds.
    ctx->time_base = AVRational{1, settings.expectedFrameRate};
    ctx->framerate = AVRational{settings.expectedFrameRate, 1};
    ctx->bit_rate = settings.averageBitRate;
    ctx->gop_size = settings.maxKeyFrameInterval;
    // Baseline has no B-frames, and without them packets leave in the order of the pictures.
    ctx->max_b_frames = 0;
    // These tags tell players how to turn the YUV back into RGB. They match the limited-range
    // BT.601 output that swscale gives by default in appendVideoFrame.
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_SMPTE170M;
    // Baseline so that every player takes the file. Frames arrive live, a few per second: encode
    // each one as it comes, without look-ahead. An encoder that refuses one of these would
    // silently write another kind of stream, so a refusal ends the set-up.
    static constexpr std::pair<const char*, const char*> kOptions[] = {
        {"profile", "baseline"}, {"preset", "veryfast"}, {"tune", "zerolatency"}};
    for (const auto& [name, value] : kOptions) {
        // Profile, preset and tune are private options of libx264, hence priv_data, and they take
        // effect only if set before the encoder is opened.
        const int rc = run(Mp4Call::setEncoderOption, [&] { return av_opt_set(ctx->priv_data, name, value, 0); });
        if (rc < 0) {
            return noteError(QStringLiteral("Could not set the H.264 encoder's %1 to %2")
                                 .arg(QLatin1String(name), QLatin1String(value)),
                             rc);
        }
    }
    if (!openEncoder(ctx.get(), codec)) return false;

    // The file gets its stream last, so that a failure before leaves no empty track in it.
    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!frame) return noteError(QStringLiteral("Could not get a picture buffer"), AVERROR(ENOMEM));
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    const int rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) return noteError(QStringLiteral("Could not get a picture buffer"), rc);
    AVStream* stream = addStream(ctx.get());
    if (!stream) return false;
    stream->avg_frame_rate = ctx->framerate;

    // Set together at the very end, so a non-null _video means that its stream and frame exist
    // too.
    _video = std::move(ctx);
    _videoStream = stream;
    _videoFrame = std::move(frame);
    return true;
}

bool Mp4StreamWriter::addAudioInput(const Mp4AudioSettings& settings) {
    if (_headerWritten || _audio) return noteError(QStringLiteral("The sound input was added twice"), 0);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return noteError(QStringLiteral("This FFmpeg has no AAC encoder"), 0);
    ffmpeg::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return noteError(QStringLiteral("Could not set up the AAC encoder"), AVERROR(ENOMEM));
    // Planar float is what FFmpeg's own AAC encoder accepts; appendAudioSamples converts to it.
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = settings.sampleRate;
    av_channel_layout_default(&ctx->ch_layout, settings.channels);
    ctx->bit_rate = settings.bitRate;
    // One tick per sample, so sound stamps are plain sample counts.
    ctx->time_base = AVRational{1, settings.sampleRate};
    if (!openEncoder(ctx.get(), codec)) return false;

    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!frame) return noteError(QStringLiteral("Could not get a sound buffer"), AVERROR(ENOMEM));
    frame->format = ctx->sample_fmt;
    frame->sample_rate = ctx->sample_rate;
    // The encoder sets frame_size when it is opened (1024 samples for AAC), so this has to come
    // after openEncoder.
    frame->nb_samples = ctx->frame_size;
    // The layout must be in place before the buffer is requested, because the number of planes
    // follows from it.
    int rc = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    if (rc >= 0) rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) return noteError(QStringLiteral("Could not get a sound buffer"), rc);
    AVStream* stream = addStream(ctx.get());
    if (!stream) return false;

    _audio = std::move(ctx);
    _audioStream = stream;
    _audioFrame = std::move(frame);
    return true;
}

bool Mp4StreamWriter::startWriting() {
    // A repeated call writes no second header: it gives true while writing and false once the file
    // has ended in any way.
    if (_status != Status::unknown) return _status == Status::writing;
    // Fragmented MP4: an empty index up front, then a self-describing fragment about every second
    // (and at every key frame). A program killed mid-recording leaves a file that plays up to its
    // last whole fragment; there is no final index to wait for. Every packet is handed to the
    // system at once, so a kill loses only what the muxer still holds, and a stream that falls
    // silent holds the other back for at most a second.
    _output->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    _output->max_interleave_delta = 1'000'000;
    ffmpeg::DictionaryPtr options;
    {
        AVDictionary* raw = nullptr;
        av_dict_set(&raw, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        // In microseconds, so one second.
        av_dict_set(&raw, "frag_duration", "1000000", 0);
        options.reset(raw);
    }
    const int rc = run(Mp4Call::writeHeader, [&] {
        // avformat_write_header frees the dictionary it gets and leaves one with the options it
        // did not use. Ownership is therefore given up before the call and taken back after it; if
        // a planted fault skips the call, options still owns the original.
        AVDictionary* raw = options.release();
        const int result = avformat_write_header(_output.get(), &raw);
        options.reset(raw);
        return result;
    });
    if (rc < 0) return fail(QStringLiteral("Could not write the file header"), rc);
    // The mark nameWhenWritten compares against: a file no larger than this holds no media yet.
    _headerBytes = avio_tell(_output->pb);
    _headerWritten = true;
    _status = Status::writing;
    return true;
}

// Says only that the input exists and is still open; the append methods check the status
// themselves.
bool Mp4StreamWriter::isVideoReadyForMoreMediaData() const { return _video && !_videoFinished; }

bool Mp4StreamWriter::isAudioReadyForMoreMediaData() const { return _audio && !_audioFinished; }

// Sends one frame and writes every packet the encoder has ready. A null frame starts the final
// drain, after which the encoder takes no more input.
bool Mp4StreamWriter::encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    int rc = run(Mp4Call::sendFrame, [&] { return avcodec_send_frame(codec, frame); });
    // End of file in answer to a null frame only means that the drain had already begun, so it is
    // not a failure.
    if (rc < 0 && !(frame == nullptr && rc == AVERROR_EOF)) return fail(QStringLiteral("Encoding failed"), rc);
    for (;;) {
        // Gives false without marking a failure; finishWriting turns it into timedOut.
        if (outOfTime()) return false;
        rc = avcodec_receive_packet(codec, _packet.get());
        // One frame may yield no packet or several. EAGAIN means that the encoder wants more
        // input, EOF that it is fully drained.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return fail(QStringLiteral("Encoding failed"), rc);
        // One tick is one frame here, so this has to happen before the rescaling.
        if (codec == _video.get() && _packet->duration == 0) _packet->duration = 1;
        // For example, stamp 10 at 1/5 second becomes 20480 if the muxer chose 1/10240 second;
        // both are 2 seconds.
        av_packet_rescale_ts(_packet.get(), codec->time_base, stream->time_base);
        _packet->stream_index = stream->index;
        rc = run(Mp4Call::writePacket, [&] { return av_interleaved_write_frame(_output.get(), _packet.get()); });
        if (rc < 0) return fail(QStringLiteral("Writing the file failed"), rc);
        if (!nameWhenWritten()) return false;
    }
}

bool Mp4StreamWriter::nameWhenWritten() {
    // Named once a player could show it: a whole fragment is on the disk.
    if (_file->published() || _file->size() <= _headerBytes || !_file->holdsWholeFragment()) return true;
    if (_file->publish()) return true;
    return fail(_file->error(), 0);
}

bool Mp4StreamWriter::appendVideoFrame(const std::uint8_t* bgra, int bytesPerRow, int width, int height,
                                       std::int64_t frameIndex) {
    if (!isVideoReadyForMoreMediaData() || _status != Status::writing) return false;
    // Reuses the scaler while the sizes stay the same, and otherwise frees it and makes a new one.
    // It takes over the old pointer, hence release, and the source size may change from picture to
    // picture.
    _scaler.reset(sws_getCachedContext(_scaler.release(), width, height, AV_PIX_FMT_BGRA, _video->width,
                                       _video->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!_scaler) return fail(QStringLiteral("Could not set up the picture scaler"), 0);
    // The encoder may still hold a reference to the last picture's buffer; drawing into it would
    // change a picture already handed over.
    const int rc = av_frame_make_writable(_videoFrame.get());
    if (rc < 0) return fail(QStringLiteral("Could not get a picture buffer"), rc);
    const std::uint8_t* const src[1] = {bgra};
    const int srcStride[1] = {bytesPerRow};
    // A short picture would be encoded with the previous picture's lines below it.
    const int lines = run(Mp4Call::scalePicture, [&] {
        return sws_scale(_scaler.get(), src, srcStride, 0, height, _videoFrame->data, _videoFrame->linesize);
    });
    if (lines < 0) return fail(QStringLiteral("Could not convert the picture"), lines);
    if (lines != _video->height) {
        return fail(QStringLiteral("Could not convert the picture: %1 of %2 lines").arg(lines).arg(_video->height), 0);
    }
    _videoFrame->pts = frameIndex;
    return encode(_video.get(), _videoStream, _videoFrame.get());
}

// Cuts the pending samples into encoder blocks. With blocks of 1024, 2500 pending samples give two
// blocks and leave 452, which go out as a short last block only when includePartial is set.
bool Mp4StreamWriter::encodeAudioFrames(bool includePartial) {
    const auto frameSize = static_cast<std::size_t>(_audio->frame_size);
    std::size_t offset = 0;
    while (_pendingAudio.size() - offset >= frameSize || (includePartial && _pendingAudio.size() > offset)) {
        const std::size_t n = std::min(frameSize, _pendingAudio.size() - offset);
        const int rc = av_frame_make_writable(_audioFrame.get());
        if (rc < 0) return fail(QStringLiteral("Could not get a sound buffer"), rc);
        _audioFrame->nb_samples = static_cast<int>(n);
        std::copy_n(_pendingAudio.begin() + static_cast<std::ptrdiff_t>(offset), n,
                    reinterpret_cast<float*>(_audioFrame->data[0]));
        _audioFrame->pts = _pendingAudioStart;
        // Moves on with each block, so it stays the stamp of the first sample not yet handed over.
        _pendingAudioStart += static_cast<std::int64_t>(n);
        offset += n;
        if (!encode(_audio.get(), _audioStream, _audioFrame.get())) return false;
    }
    // Removed once after the loop, so the remaining samples are shifted only one time.
    _pendingAudio.erase(_pendingAudio.begin(), _pendingAudio.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

bool Mp4StreamWriter::appendAudioSamples(const std::int16_t* samples, std::int64_t count, std::int64_t firstSample) {
    if (!isAudioReadyForMoreMediaData() || _status != Status::writing || count <= 0) return false;
    // The encoder takes fixed blocks of samples; the stamps of the blocks continue the stamps
    // of the appended buffers, which follow one another without gaps.
    if (_pendingAudio.empty()) _pendingAudioStart = firstSample;
    _pendingAudio.reserve(_pendingAudio.size() + static_cast<std::size_t>(count));
    // Maps -32768 to -1.0, 16384 to 0.5 and 32767 to just under 1.0.
    for (std::int64_t i = 0; i < count; ++i) _pendingAudio.push_back(static_cast<float>(samples[i]) / 32768.0f);
    return encodeAudioFrames(false);
}

Mp4StreamWriter::FinishOutcome Mp4StreamWriter::finishWriting(const std::function<bool()>& timeIsUp) {
    if (_status != Status::writing) {
        if (_status != Status::failed) fail(QStringLiteral("The file was not being written"), 0);
        return FinishOutcome::failed;
    }
    // Points at the caller's function, which is only sure to exist during this call.
    _timeIsUp = &timeIsUp;
    _videoFinished = true;
    _audioFinished = true;
    // The steps sit in a lambda so that each early return still reaches the reset of _timeIsUp
    // below.
    const bool finished = [this] {
        // The short last block has to go in before the null frame, since the encoder refuses
        // samples after it.
        if (_audio && (!encodeAudioFrames(true) || !encode(_audio.get(), _audioStream, nullptr))) return false;
        if (_video && !encode(_video.get(), _videoStream, nullptr)) return false;
        if (outOfTime()) return false;
        int rc = run(Mp4Call::writeTrailer, [this] { return av_write_trailer(_output.get()); });
        if (rc < 0) return fail(QStringLiteral("Could not finish the file"), rc);
        // Closing flushes the I/O buffer, so a full disk may show up only here. It also nulls pb,
        // which keeps abandonWriting and cancelWriting from closing twice.
        rc = run(Mp4Call::closeFile, [this] { return avio_closep(&_output->pb); });
        if (rc < 0) return fail(QStringLiteral("Could not close the file"), rc);
        return nameWhenWritten();
    }();
    // The deadline belongs to this call; the file's I/O must not ask it afterwards.
    _timeIsUp = nullptr;
    // Tested before finished, because a write refused for lack of time comes back as an ordinary
    // library error; this replaces that description with the real cause.
    if (_timedOut) {
        fail(QStringLiteral("Finishing the file took longer than allowed"), 0);
        return FinishOutcome::timedOut;
    }
    if (!finished) return FinishOutcome::failed;
    _status = Status::completed;
    return FinishOutcome::completed;
}

void Mp4StreamWriter::abandonWriting() {
    if (_status == Status::completed) return;
    _abandoned = true;
    if (_output->pb) (void)avio_closep(&_output->pb);
    // Whole fragments on the disk play without the end of the file: they keep their name. A file
    // cut off inside its first fragment shows nothing and goes.
    if (_headerWritten && _file->keepOnlyWhenPlayable()) (void)_file->publish();
    else _file->discard();
    if (_status != Status::failed) _status = Status::cancelled;
}

void Mp4StreamWriter::cancelWriting() {
    if (_status == Status::completed) return;
    // The file is thrown away: what is still buffered is not written, and a failure to close it
    // changes nothing for the caller.
    _abandoned = true;
    if (_output->pb) (void)avio_closep(&_output->pb);
    _file->discard();
    if (_status != Status::failed) _status = Status::cancelled;
}

}  // namespace orvanta
