#include "rtc/gst/video_capture.h"

#include "rtc/gst/pipeline_util.h"
#include "rtc/gst/reaper.h"
#include "rtc/motion_patchwork.h"
#include "rtc/rtc_error.h"
#include "rtc/synthetic_ball.h"
#include "rtc/time_code.h"

#include <QDateTime>
#include <QFile>

#include <gst/video/video.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvanta::rtc::gst {

namespace {

// Capture and send elements are named "s-…": their streaming threads carry the element's name,
// which lets the benchmark tell the sending side's CPU time from the receiving side's.
constexpr const char* kSourceName = "s-vsrc";

// A V4L2 flash control, when the device has one (-1 otherwise).
// What the synthetic picture's pad probe works with; used on the streaming thread only, but for
// the motion flag.
struct SyntheticStamp {
    std::shared_ptr<std::atomic<bool>> motion;
    bool ball = false;
    std::int64_t frame = 0;
    // The lens background asked for and the one the source paints (ARGB). videotestsrc renders a
    // plain picture once and copies it into every frame, and a colour set while it streams frees
    // that copy under its streaming thread (GStreamer 1.22); so the colour goes to the source from
    // here, on that thread, between two frames.
    std::shared_ptr<std::atomic<guint>> lens;
    guint painted = 0;
    ElementRef source;
};

// The synthetic background of each "lens" (ARGB).
constexpr guint kLensBackground[] = {0xff000000u, 0xff203060u};

// Asks the driver about the control through a short-lived descriptor of its own, without touching
// the capture. An empty path, a device that cannot be opened and a disabled control all give -1.
int flashControlOf(const QString& device) {
    if (device.isEmpty()) return -1;
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return -1;
    v4l2_queryctrl query{};
    query.id = V4L2_CID_FLASH_LED_MODE;
    const bool has = ::ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0 && !(query.flags & V4L2_CTRL_FLAG_DISABLED);
    ::close(fd);
    return has ? static_cast<int>(V4L2_CID_FLASH_LED_MODE) : -1;
}

}  // namespace

VideoCapture::VideoCapture(const VideoCaptureConfig& config, std::shared_ptr<Reaper> reaper)
    : _config(config),
      _reaper(std::move(reaper)),
      _failure(std::make_shared<CaptureFailure>(deviceName())),
      _motion(std::make_shared<std::atomic<bool>>(config.motion)),
      _lens(std::make_shared<std::atomic<guint>>(kLensBackground[0])) {
    _pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("video-capture"))));
    useSystemClock(_pipeline.get());
    BusHandlers bus;
    bus.onError = [failure = _failure](const PipelineError& error) { failure->report(error.message); };
    prepareBus(_pipeline.get(), QStringLiteral("video capture"), std::move(bus));

    buildSource();
    ElementRef caps = makeCapsFilter(
        QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1")
            .arg(_config.width)
            .arg(_config.height)
            .arg(_config.fps));
    _tee = makeElement("tee");
    g_object_set(_tee.get(), "allow-not-linked", TRUE, nullptr);

    ElementRef tapQueue = makeElement("queue", "s-tap");
    g_object_set(tapQueue.get(), "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
                 static_cast<guint64>(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(tapQueue.get()), "leaky", "downstream");
    ElementRef tap = makeElement("appsink");
    g_object_set(tap.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "max-buffers", 1u, "drop",
                 TRUE, nullptr);
    setSampleHandler(tap.get(), [hub = _frames](GstSample* sample) { hub->push(sample); });

    if (_config.synthetic) {
        addAndLink(_pipeline.get(), {_source.get(), caps.get(), _tee.get(), tapQueue.get(), tap.get()});
        PadRef stampPad(gst_element_get_static_pad(caps.get(), "src"));
        gst_pad_add_probe(stampPad.get(), GST_PAD_PROBE_TYPE_BUFFER, &VideoCapture::stampSyntheticFrame,
                          new SyntheticStamp{_motion, drawsBall(), 0, _lens, kLensBackground[0],
                                             ElementRef(GST_ELEMENT(gst_object_ref(_source.get())))},
                          [](gpointer p) { delete static_cast<SyntheticStamp*>(p); });
    } else {
        ElementRef convert = makeElement("videoconvert");
        ElementRef scale = makeElement("videoscale");
        ElementRef rate = makeElement("videorate");
        addAndLink(_pipeline.get(), {_source.get(), convert.get(), scale.get(), rate.get(), caps.get(), _tee.get(),
                                     tapQueue.get(), tap.get()});
    }
}

VideoCapture::~VideoCapture() {
    // Encoder branches hold their own references; the pipeline goes down on the reaper.
    stop();
}

QString VideoCapture::deviceName() const {
    if (_config.synthetic) return QStringLiteral("synthetic camera");
    return QStringLiteral("camera %1").arg(_config.devices.value(_config.deviceIndex));
}

void VideoCapture::buildSource() {
    if (_config.synthetic) {
        _source = makeElement("videotestsrc", kSourceName);
        // A live source is paced by the clock; otherwise it would produce frames as fast as they
        // are consumed.
        g_object_set(_source.get(), "is-live", TRUE, nullptr);
        if (drawsBall()) {
            // videotestsrc paints its own ball pixel by pixel over the whole frame (4-5 ms a
            // 1280 × 720 frame); a plain colour it renders once and copies.
            gst_util_set_object_arg(G_OBJECT(_source.get()), "pattern", "solid-color");
            g_object_set(_source.get(), "foreground-color", kLensBackground[0], nullptr);
        } else {
            gst_util_set_object_arg(G_OBJECT(_source.get()), "pattern", _config.pattern.toUtf8().constData());
        }
        return;
    }
    if (_config.devices.isEmpty()) throw RtcError("No camera found");
    _source = makeElement("v4l2src", kSourceName);
    g_object_set(_source.get(), "device", _config.devices.value(_config.deviceIndex).toUtf8().constData(), nullptr);
}

void VideoCapture::start() {
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // GStreamer needs a pipeline to be back in the NULL state before it is released, also
        // after a failed start.
        stopPipeline(_pipeline.get());
        // The bus has the device's own words ("busy", "no such device") by now.
        throw RtcError(_failure->reason().value_or(QStringLiteral("%1: cannot be opened").arg(deviceName())));
    }
}

void VideoCapture::postDeviceError(const QString& message) {
    postSourceError(_source.get(), message);
}

void VideoCapture::stop() {
    if (_stopped) return;
    _stopped = true;
    // The extra reference keeps the pipeline alive until the job has run, even if this object is
    // destroyed first. The flag above makes the destructor's call harmless after an explicit
    // stop().
    auto pipeline = std::shared_ptr<GstElement>(GST_ELEMENT(gst_object_ref(_pipeline.get())), GstObjectUnref{});
    _reaper->run([pipeline] { stopPipeline(pipeline.get()); });
}

GstPadProbeReturn VideoCapture::stampSyntheticFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& stamp = *static_cast<SyntheticStamp*>(data);
    if (const guint lens = stamp.lens->load(); lens != stamp.painted) {
        // Takes effect from the next frame on.
        g_object_set(stamp.source.get(), stamp.ball ? "foreground-color" : "background-color", lens, nullptr);
        stamp.painted = lens;
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    CapsRef caps(gst_pad_get_current_caps(pad));
    GstVideoInfo videoInfo;
    if (!caps || !gst_video_info_from_caps(&videoInfo, caps.get())) return GST_PAD_PROBE_OK;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
    auto* y = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    auto* u = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1));
    auto* v = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2));
    const int yStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int uStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1);
    const int vStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2);
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    // The time is taken before the flag is read: a frame stamped after motion was switched on
    // shows it, which lets a reader of the time code tell which frames moved.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (stamp.ball) SyntheticBall::paintI420(y, yStride, u, uStride, v, vStride, width, height, stamp.frame++);
    if (stamp.motion->load()) {
        MotionPatchwork::paintI420(y, yStride, u, uStride, v, vStride, width, height, TimeCode::bandHeight(height),
                                   now);
    }
    TimeCode::stampI420(y, yStride, u, uStride, v, vStride, width, height, now);
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

std::shared_ptr<VideoEncoderBranch> VideoCapture::acquireEncoder(const EncoderSettings& settings) {
    std::lock_guard lock(_encodersMutex);
    // The map holds weak references, so a branch lives only as long as its users. Entries whose
    // users are gone are cleared here and in encoderCount(), which keeps the count to living
    // encoders.
    std::erase_if(_encoders, [](const auto& entry) { return entry.second.expired(); });
    if (auto existing = _encoders[settings].lock()) {
        // A new user of a running encoder would otherwise wait for the next regular key frame
        // before it could show a picture.
        existing->stream()->requestKeyFrame();
        return existing;
    }
    auto branch = std::make_shared<VideoEncoderBranch>(_pipeline.get(), _tee.get(), _config.width, _config.height,
                                                       settings, _reaper);
    _encoders[settings] = branch;
    return branch;
}

std::unique_ptr<CaptureTap> VideoCapture::addTap(unsigned queuedBuffers, TapHandler handler) {
    // A branch on a stopped pipeline would never receive a frame, so the caller is told at once.
    if (_stopped) throw RtcError(QStringLiteral("%1 is not capturing").arg(deviceName()));
    return std::make_unique<CaptureTap>(_pipeline.get(), _tee.get(), queuedBuffers, std::move(handler), _reaper);
}

std::size_t VideoCapture::encoderCount() {
    std::lock_guard lock(_encodersMutex);
    std::erase_if(_encoders, [](const auto& entry) { return entry.second.expired(); });
    return _encoders.size();
}

int VideoCapture::deviceCount() const { return _config.synthetic ? 2 : static_cast<int>(_config.devices.size()); }

int VideoCapture::switchDevice() {
    const int count = deviceCount();
    if (count < 2) throw RtcError("No other camera to switch to");
    _config.deviceIndex = (_config.deviceIndex + 1) % count;
    if (_config.synthetic) {
        // The second "lens" shows the same moving picture on another background (painted from
        // the next frame on; see SyntheticStamp).
        _lens->store(kLensBackground[_config.deviceIndex == 1 ? 1 : 0]);
        return _config.deviceIndex;
    }
    // A V4L2 device is chosen while the source is stopped; the rest of the pipeline waits.
    setState(_pipeline.get(), GST_STATE_NULL);
    g_object_set(_source.get(), "device", _config.devices.value(_config.deviceIndex).toUtf8().constData(), nullptr);
    _failure->setDevice(deviceName());
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        throw RtcError(QStringLiteral("Cannot open camera %1").arg(_config.devices.value(_config.deviceIndex)));
    }
    return _config.deviceIndex;
}

bool VideoCapture::hasTorch() const {
    // The device is asked on each call and nothing is cached, so the answer follows
    // switchDevice(). An index outside the list gives an empty path and therefore no torch.
    return !_config.synthetic && flashControlOf(_config.devices.value(_config.deviceIndex)) >= 0;
}

void VideoCapture::setTorch(bool on) {
    const QString device = _config.devices.value(_config.deviceIndex);
    const int control = _config.synthetic ? -1 : flashControlOf(device);
    if (control < 0) throw RtcError("Torch not available on this camera");
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NONBLOCK);
    if (fd < 0) throw RtcError("Torch not available on this camera");
    v4l2_control ctrl{};
    ctrl.id = static_cast<__u32>(control);
    ctrl.value = on ? V4L2_FLASH_LED_MODE_TORCH : V4L2_FLASH_LED_MODE_NONE;
    // The result is kept so that the descriptor is closed before a refusal by the driver is
    // thrown.
    const bool ok = ::ioctl(fd, VIDIOC_S_CTRL, &ctrl) == 0;
    ::close(fd);
    if (!ok) throw RtcError("Torch could not be switched");
}

}  // namespace orvanta::rtc::gst
