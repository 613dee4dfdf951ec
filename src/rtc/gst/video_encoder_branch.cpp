#include "rtc/gst/video_encoder_branch.h"

#include "rtc/gst/pipeline_util.h"
#include "rtc/gst/reaper.h"
#include "rtc/rtc_error.h"

#include <atomic>

namespace orvanta::rtc::gst {

namespace {

ElementRef makeEncoder(const EncoderSettings& s) {
    if (s.codec == VideoCodec::H264) {
        ElementRef enc = makeElement("x264enc");
        gst_util_set_object_arg(G_OBJECT(enc.get()), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(enc.get()), "speed-preset", "ultrafast");
        // One thread, as for VP8: a second one cost about 1 ms more CPU per 720p frame and
        // gained nothing on a machine whose other core serves the other tiers.
        g_object_set(enc.get(), "bitrate", static_cast<guint>(std::max(1, s.bitrate / 1000)), "key-int-max",
                     static_cast<guint>(s.fps * 4), "threads", 1u, nullptr);
        return enc;
    }
    ElementRef enc = makeElement("vp8enc");
    // Real-time settings: constant bitrate, no look-ahead, fast speed step, a key frame at
    // least every few seconds so a receiver recovers from loss even without feedback. The
    // full quantizer range and frame dropping keep a cap even on pictures that hardly
    // compress (sensor noise in the dark). One thread: libvpx's worker threads wait for each
    // other by spinning, which on a 2-core machine shared with other encoders doubled the CPU
    // time of a 720p frame and on a flat picture cost 98 ms a frame instead of 2 ms.
    g_object_set(enc.get(), "deadline", static_cast<gint64>(1), "cpu-used", 16, "threads", 1, "lag-in-frames", 0,
                 "target-bitrate", s.bitrate, "keyframe-max-dist", s.fps * 4, "buffer-size", 1000,
                 "buffer-initial-size", 500, "buffer-optimal-size", 600, "undershoot", 95, "overshoot", 15,
                 "max-quantizer", 63, "dropframe-threshold", 30,
                 // A key frame may take a few frames' share of the budget, not a second's worth:
                 // half the optimal buffer (600 ms) in per cent of one frame, at least three frames.
                 "max-intra-bitrate", std::max(300, 30 * s.fps), nullptr);
    gst_util_set_object_arg(G_OBJECT(enc.get()), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(enc.get()), "error-resilient", "default");
    return enc;
}

}  // namespace

QString VideoEncoderBranch::encodedCaps(VideoCodec codec) {
    if (codec == VideoCodec::H264) {
        return QStringLiteral("video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline");
    }
    return QStringLiteral("video/x-vp8");
}

VideoEncoderBranch::VideoEncoderBranch(GstElement* pipeline, GstElement* tee, int captureWidth, int captureHeight,
                                       const EncoderSettings& settings, std::shared_ptr<Reaper> reaper)
    : _settings(settings), _reaper(std::move(reaper)), _pipeline(ref(pipeline)), _tee(ref(tee)) {
    // Threads are named by stage and tier: "s-x<lines>-<n>" takes frames off the tee, drops
    // those above the tier's rate and scales the rest; "s-e<lines>-<n>" runs the encoder (its
    // own workers inherit the name). A tier at the capture's size has no scaler and one thread.
    // The benchmark tells the stages' CPU time apart by these names.
    static std::atomic<unsigned> counter{0};
    const QByteArray suffix = QByteArray::number(settings.height) + '-' + QByteArray::number(counter++ % 100);
    auto leakyQueue = [](const QByteArray& name) {
        ElementRef queue = makeElement("queue", name.constData());
        g_object_set(queue.get(), "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time",
                     static_cast<guint64>(0), nullptr);
        gst_util_set_object_arg(G_OBJECT(queue.get()), "leaky", "downstream");
        return queue;
    };
    const bool scales = settings.width != captureWidth || settings.height != captureHeight;
    ElementRef queue = leakyQueue((scales ? "s-x" : "s-e") + suffix);
    ElementRef rate = makeElement("videorate");
    g_object_set(rate.get(), "drop-only", TRUE, "max-rate", settings.fps, "skip-to-first", TRUE, nullptr);
    ElementRef scale = makeElement("videoscale");
    ElementRef scaleCaps = makeCapsFilter(QStringLiteral("video/x-raw,width=%1,height=%2,pixel-aspect-ratio=1/1")
                                      .arg(settings.width)
                                      .arg(settings.height));
    ElementRef encoder = makeEncoder(settings);
    ElementRef encodedCapsFilter = makeCapsFilter(encodedCaps(settings.codec));
    ElementRef sink = makeElement("appsink");
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "max-buffers", 4u,
                 "drop", FALSE, nullptr);
    _stream->attach(sink.get(), encoder.get());

    _elements.push_back(std::move(queue));
    _elements.push_back(std::move(rate));
    _elements.push_back(std::move(scale));
    _elements.push_back(std::move(scaleCaps));
    if (scales) _elements.push_back(leakyQueue("s-e" + suffix));
    _elements.push_back(std::move(encoder));
    _elements.push_back(std::move(encodedCapsFilter));
    _elements.push_back(std::move(sink));
    std::vector<GstElement*> chain;
    for (const auto& e : _elements) chain.push_back(e.get());
    try {
        _teePad = attachTeeBranch(pipeline, tee, chain);
    } catch (const RtcError& e) {
        throw RtcError(QStringLiteral("Video encoder %1x%2 could not be added: %3")
                           .arg(settings.width)
                           .arg(settings.height)
                           .arg(QString::fromUtf8(e.what())));
    }
}

VideoEncoderBranch::~VideoEncoderBranch() {
    // Taking the elements out of the running pipeline blocks until the tee pad is idle.
    reapTeeBranch(*_reaper, std::move(_pipeline), std::move(_tee), std::move(_teePad), std::move(_elements));
}

}  // namespace orvanta::rtc::gst
