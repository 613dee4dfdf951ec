#pragma once

#include "rtc/gst/capture_failure.h"
#include "rtc/gst/capture_tap.h"
#include "rtc/gst/encoded_stream.h"
#include "rtc/gst/gst_ptr.h"
#include "rtc/gst/level_meter.h"

#include <QString>

#include <atomic>
#include <memory>

namespace orvanta::rtc::gst {

class Reaper;

struct AudioCaptureConfig {
    bool synthetic = false;
    double toneLevel = 0.05;
    double toneFrequency = 440.0;
    bool loud = false;  // the synthetic script's loud window: kLoudToneLevel instead of toneLevel
    QString device;  // PulseAudio source name; empty: the default microphone
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
};

// One microphone (or the synthetic tone) in its own pipeline: 48 kHz mono, voice processing on
// real devices, a level meter, then the mute, then a tee: one Opus encoder shared by every
// sender, and raw taps (the recorder).
// The level is measured before the mute, so the camera's sound detection keeps its input.
class AudioCapture {
public:
    // The tone's peak amplitude while the script plays it loud. A pure tone's level reads its
    // amplitude: 0.5 is four times what starts a crying-child alert (0.12), where the default
    // 0.05 stays under the 0.072 that ends one.
    static constexpr double kLoudToneLevel = 0.5;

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
    // The sound as the senders hear it (S16LE 48 kHz mono, after the mute), until the tap is
    // dropped. Throws RtcError once the capture has stopped.
    std::unique_ptr<CaptureTap> addTap(unsigned queuedBuffers, TapHandler handler);
    // Peak level of the last 100 ms on the 0..1 scale.
    double level() const { return _level->load(); }

    // Muted, the senders get silence, and the Opus encoder rests: each 20 ms frame is replaced
    // by Opus's 3-byte silence frame (encoding digital silence cost 12 ms of CPU per second,
    // more than a voice). Packets keep flowing, so the peer still sees the link alive.
    void setMuted(bool muted);
    // The synthetic tone's level, heard whenever it is not playing loud.
    void setToneLevel(double level);
    // Loud (kLoudToneLevel) or back to the set level; only the synthetic tone has either.
    void setLoud(bool loud);
    bool synthetic() const { return _config.synthetic; }

private:
    double toneVolume() const;
    // What the encoder's input probe reads; shared with the probe, which may run until the
    // pipeline has stopped on the reaper, after this capture is gone.
    struct Silence {
        std::atomic<bool> muted{false};
        std::weak_ptr<EncodedStream> encoded;
        // Input time at which the next silence frame is due (the streaming thread's alone).
        GstClockTime nextFrame = GST_CLOCK_TIME_NONE;
    };
    // Replaces a frame on its way into the encoder by Opus silence while muted; `silence` is a
    // std::shared_ptr<Silence>*.
    static GstPadProbeReturn silenceWhileMuted(GstPad* pad, GstPadProbeInfo* info, gpointer silence);

    AudioCaptureConfig _config;
    std::shared_ptr<Reaper> _reaper;
    ElementRef _pipeline;
    ElementRef _source;
    ElementRef _volume;
    ElementRef _tee;
    std::shared_ptr<EncodedStream> _encoded = std::make_shared<EncodedStream>();
    LevelReading _level = std::make_shared<std::atomic<double>>(0.0);
    std::shared_ptr<CaptureFailure> _failure;
    bool _stopped = false;
    std::shared_ptr<Silence> _silence = std::make_shared<Silence>();
};

}  // namespace orvanta::rtc::gst
