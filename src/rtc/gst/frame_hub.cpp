/*
 * Takes raw samples in push, keeps the newest and paints each into one QImage that all sinks
 * receive. Two mutexes split the state: one guards the last sample and its size, the other the
 * sinks and the cached converter. They are never held together, so reading the last frame does not
 * wait for a conversion or a slow sink. Sinks are called under their mutex, so onFrame must not
 * add or remove sinks.
 */
#include "rtc/gst/frame_hub.h"

#include "rtc/video_sink.h"

#include <algorithm>

namespace orvanta::rtc::gst {

namespace {

// Frames are QImage::Format_RGB32 (0xffRRGGBB words), which Qt paints without converting it first:
// in memory that is B, G, R, X on a little-endian machine.
constexpr GstVideoFormat kFrameFormat =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_xRGB;

// Converts one mapped frame into a new image with `converter` (made for this input size).
QImage convertWith(GstVideoConverter* converter, const GstVideoInfo& in, GstBuffer* buffer) {
    GstVideoFrame inFrame;
    if (!gst_video_frame_map(&inFrame, const_cast<GstVideoInfo*>(&in), buffer, GST_MAP_READ)) return {};
    QImage image(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in), QImage::Format_RGB32);
    GstVideoInfo out;
    gst_video_info_set_format(&out, kFrameFormat, static_cast<guint>(image.width()),
                              static_cast<guint>(image.height()));
    // The row length comes from the image itself, since the converter writes straight into its
    // memory.
    out.stride[0] = static_cast<gint>(image.bytesPerLine());
    GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);
    out.size = static_cast<gsize>(image.sizeInBytes());
    // The buffer only borrows the image's pixels: there is no free callback, and the image must
    // outlive the mapping. Taking bits() copies nothing here, as the new image is not shared yet.
    BufferRef outBuffer(gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_NO_SHARE, image.bits(), out.size, 0, out.size,
                                                    nullptr, nullptr));
    GstVideoFrame outFrame;
    if (!gst_video_frame_map(&outFrame, &out, outBuffer.get(), GST_MAP_WRITE)) {
        gst_video_frame_unmap(&inFrame);
        return {};
    }
    gst_video_converter_frame(converter, &inFrame, &outFrame);
    gst_video_frame_unmap(&outFrame);
    gst_video_frame_unmap(&inFrame);
    return image;
}

GstVideoConverter* makeConverter(const GstVideoInfo& in) {
    GstVideoInfo out;
    gst_video_info_set_format(&out, kFrameFormat, static_cast<guint>(GST_VIDEO_INFO_WIDTH(&in)),
                              static_cast<guint>(GST_VIDEO_INFO_HEIGHT(&in)));
    // This must match the row length QImage uses, which is rounded up to 4 bytes. At 4 bytes per
    // pixel a width of 641 gives 2564, already a multiple of 4.
    out.stride[0] = ((GST_VIDEO_INFO_WIDTH(&in) * 4) + 3) & ~3;
    // The converter only converts pixels; it insists that the rates match.
    GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);
    return gst_video_converter_new(const_cast<GstVideoInfo*>(&in), &out, nullptr);
}

}  // namespace

FrameHub::~FrameHub() {
    if (_converter) gst_video_converter_free(_converter);
}

void FrameHub::push(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) return;
    {
        std::lock_guard lock(_lastMutex);
        _last.reset(gst_sample_ref(sample));
        _size = QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    }
    // Counts each frame with readable caps, even when there is no sink or its conversion fails.
    ++_framesSeen;

    std::lock_guard lock(_sinkMutex);
    if (_sinks.empty()) return;
    const QImage image = convert(sample);
    if (image.isNull()) return;
    // The sinks share the image's pixels; QImage copies them only if a sink writes to its own
    // copy.
    for (VideoSink* sink : _sinks) sink->onFrame(image);
}

QImage FrameHub::convert(GstSample* sample) {
    GstVideoInfo in;
    if (!gst_video_info_from_caps(&in, gst_sample_get_caps(sample))) return {};
    // A converter fits one input format and size, so it is rebuilt when the caps change, for
    // example from 1280x720 to 640x360. After a failed rebuild the pointer is null, and the next
    // frame tries again.
    if (!_converter || !gst_video_info_is_equal(&in, &_converterIn)) {
        if (_converter) gst_video_converter_free(_converter);
        _converter = makeConverter(in);
        _converterIn = in;
        if (!_converter) return {};
    }
    return convertWith(_converter, in, gst_sample_get_buffer(sample));
}

QImage FrameHub::toImage(GstSample* sample) {
    GstVideoInfo in;
    if (!sample || !gst_video_info_from_caps(&in, gst_sample_get_caps(sample))) return {};
    // A converter of its own keeps this call independent of any hub and its locks, at the price of
    // building one for each image.
    GstVideoConverter* converter = makeConverter(in);
    if (!converter) return {};
    QImage image = convertWith(converter, in, gst_sample_get_buffer(sample));
    gst_video_converter_free(converter);
    return image;
}

SampleRef FrameHub::lastSample() const {
    std::lock_guard lock(_lastMutex);
    // The caller gets its own reference, so the sample stays valid after push replaces the stored
    // one.
    return SampleRef(_last ? gst_sample_ref(_last.get()) : nullptr);
}

QSize FrameHub::frameSize() const {
    std::lock_guard lock(_lastMutex);
    return _size;
}

void FrameHub::addSink(VideoSink* sink) {
    std::lock_guard lock(_sinkMutex);
    // A sink added twice is stored once, so it gets each frame once and a single removal is
    // enough.
    if (std::find(_sinks.begin(), _sinks.end(), sink) == _sinks.end()) _sinks.push_back(sink);
}

void FrameHub::removeSink(VideoSink* sink) {
    std::lock_guard lock(_sinkMutex);
    std::erase(_sinks, sink);
}

}  // namespace orvanta::rtc::gst
