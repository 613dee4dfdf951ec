#pragma once

#include "rtc/gst/encoded_stream.h"
#include "rtc/gst/gst_ptr.h"
#include "rtc/media_settings.h"

#include <QString>

#include <memory>
#include <tuple>

namespace orvanta::rtc::gst {

class Reaper;

// What one encoder produces. Senders whose parameters come to the same settings share it.
struct EncoderSettings {
    VideoCodec codec = VideoCodec::VP8;
    int width = 0;
    int height = 0;
    int fps = 0;
    int bitrate = 0;  // bit/s

    auto key() const { return std::tie(codec, width, height, fps, bitrate); }
    bool operator<(const EncoderSettings& o) const { return key() < o.key(); }
    bool operator==(const EncoderSettings& o) const { return key() == o.key(); }
};

// One encoder hanging off the capture tee: queue, frame-rate cap, scaler, (a second queue when
// it scales, so scaling and encoding share the work on two cores), encoder, appsink. Created in
// a running capture pipeline; its destructor takes it out again on the reaper.
class VideoEncoderBranch {
public:
    VideoEncoderBranch(GstElement* pipeline, GstElement* tee, int captureWidth, int captureHeight,
                       const EncoderSettings& settings, std::shared_ptr<Reaper> reaper);
    ~VideoEncoderBranch();
    VideoEncoderBranch(const VideoEncoderBranch&) = delete;
    VideoEncoderBranch& operator=(const VideoEncoderBranch&) = delete;

    const EncoderSettings& settings() const { return _settings; }
    const std::shared_ptr<EncodedStream>& stream() const { return _stream; }
    // Caps of what the encoder emits (for the sender's payloader).
    static QString encodedCaps(VideoCodec codec);

private:
    EncoderSettings _settings;
    std::shared_ptr<Reaper> _reaper;
    ElementRef _pipeline;
    ElementRef _tee;
    PadRef _teePad;
    std::vector<ElementRef> _elements;
    std::shared_ptr<EncodedStream> _stream = std::make_shared<EncodedStream>();
};

}  // namespace orvanta::rtc::gst
