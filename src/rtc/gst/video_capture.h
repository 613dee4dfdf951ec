#pragma once

#include "rtc/gst/capture_failure.h"
#include "rtc/gst/capture_tap.h"
#include "rtc/gst/frame_hub.h"
#include "rtc/gst/gst_ptr.h"
#include "rtc/gst/video_encoder_branch.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace orvanta::rtc::gst {

class Reaper;

struct VideoCaptureConfig {
    bool synthetic = false;
    QString pattern = QStringLiteral("ball");
    QStringList devices;  // V4L2 device paths, in lens order
    int deviceIndex = 0;
    int width = 1280;
    int height = 720;
    int fps = 24;
    bool motion = false;  // the synthetic script's motion window (synthetic picture only)
};

// One camera (or the synthetic picture) in its own pipeline: source, size and rate fixed to the
// constraints, then a tee feeding the frame hub (renderers, PNG capture) and one encoder branch
// per distinct sender quality. Encoders come and go while the capture runs.
class VideoCapture : public std::enable_shared_from_this<VideoCapture> {
public:
    VideoCapture(const VideoCaptureConfig& config, std::shared_ptr<Reaper> reaper);
    ~VideoCapture();
    VideoCapture(const VideoCapture&) = delete;
    VideoCapture& operator=(const VideoCapture&) = delete;

    // Starts the pipeline; throws RtcError when the device cannot be opened.
    void start();
    // Where the pipeline's first error goes (its track ends with it).
    const std::shared_ptr<CaptureFailure>& failure() const { return _failure; }
    // Posts an error from the source element, as a device that is lost does: the synthetic
    // outage uses it, so a scripted failure takes the same path as a real one.
    void postDeviceError(const QString& message);
    // Stops capturing; encoders stay attached but receive nothing more.
    void stop();
    bool stopped() const { return _stopped; }

    int width() const { return _config.width; }
    int height() const { return _config.height; }
    int fps() const { return _config.fps; }
    const std::shared_ptr<FrameHub>& frames() const { return _frames; }

    // The encoder for these settings, shared with every other holder of the same settings.
    std::shared_ptr<VideoEncoderBranch> acquireEncoder(const EncoderSettings& settings);
    std::size_t encoderCount();
    // The raw frames (I420 at the capture's size) for a consumer beside the senders, until the
    // tap is dropped. Throws RtcError once the capture has stopped.
    std::unique_ptr<CaptureTap> addTap(unsigned queuedBuffers, TapHandler handler);

    // Next capture device; for the synthetic picture, a visibly different scene. Returns the
    // index of the device now in use.
    int switchDevice();
    int deviceIndex() const { return _config.deviceIndex; }
    int deviceCount() const;

    // The synthetic picture's scripted motion: a moving patchwork below the time code
    // (motion_patchwork.h) from the next frame on, or the plain picture again.
    void setMotion(bool on) { _motion->store(on); }

    bool hasTorch() const;
    // Throws RtcError when there is no torch.
    void setTorch(bool on);

private:
    void buildSource();
    QString deviceName() const;
    // The ball picture is a cached plain background from videotestsrc with the ball drawn on it.
    bool drawsBall() const { return _config.synthetic && _config.pattern == QLatin1String("ball"); }
    // Paints the ball (when drawn here), the scripted motion (when on) and the time code into
    // each synthetic frame; `stamp` is the capture's SyntheticStamp.
    static GstPadProbeReturn stampSyntheticFrame(GstPad* pad, GstPadProbeInfo* info, gpointer stamp);

    VideoCaptureConfig _config;
    std::shared_ptr<Reaper> _reaper;
    ElementRef _pipeline;
    ElementRef _source;
    ElementRef _tee;
    std::shared_ptr<FrameHub> _frames = std::make_shared<FrameHub>();
    std::shared_ptr<CaptureFailure> _failure;
    bool _stopped = false;
    std::shared_ptr<std::atomic<bool>> _motion;
    // The synthetic picture's lens background (ARGB), handed to the source by the stamp probe.
    std::shared_ptr<std::atomic<guint>> _lens;

    std::mutex _encodersMutex;
    std::map<EncoderSettings, std::weak_ptr<VideoEncoderBranch>> _encoders;
};

}  // namespace orvanta::rtc::gst
