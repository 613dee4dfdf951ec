#pragma once

#include "rtc/gst/capture_failure.h"
#include "rtc/gst/encoded_stream.h"
#include "rtc/gst/gst_ptr.h"

#include <QString>

#include <atomic>
#include <memory>

namespace orvanta::rtc::gst {

class Reaper;

struct AudioCaptureConfig {
    bool synthetic = false;
    double toneLevel = 0.05;
    double toneFrequency = 440.0;
    QString device;  // PulseAudio source name; empty: the default microphone
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
};

// One microphone (or the synthetic tone) in its own pipeline: 48 kHz mono, voice processing on
// real devices, a level meter, then the mute, then one Opus encoder shared by every sender.
// The level is measured before the mute, so the camera's sound detection keeps its input.
class AudioCapture {
public:
    AudioCapture(const AudioCaptureConfig& config, std::shared_ptr<Reaper> reaper);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    void start();
    void stop();
    // Where the pipeline's first error goes (its track ends with it).
    const std::shared_ptr<CaptureFailure>& failure() const { return _failure; }
    // Posts an error from the source element, as a microphone that is lost does.
    void postDeviceError(const QString& message);
    bool stopped() const { return _stopped; }

    const std::shared_ptr<EncodedStream>& encoded() const { return _encoded; }
    // Peak level of the last 100 ms on the 0..1 scale.
    double level() const { return _level->load(); }

    void setMuted(bool muted);
    void setToneLevel(double level);
    bool synthetic() const { return _config.synthetic; }

private:
    AudioCaptureConfig _config;
    std::shared_ptr<Reaper> _reaper;
    ElementRef _pipeline;
    ElementRef _source;
    ElementRef _volume;
    std::shared_ptr<EncodedStream> _encoded = std::make_shared<EncodedStream>();
    std::shared_ptr<std::atomic<double>> _level = std::make_shared<std::atomic<double>>(0.0);
    std::shared_ptr<CaptureFailure> _failure;
    bool _stopped = false;
};

}  // namespace orvanta::rtc::gst
