/*
 * Carries frames from the track's thread to the renderer's own thread through a single slot,
 * `_incoming`, guarded by the mutex. onFrame fills the slot and deliver empties it into `_frame`.
 * The other members, apart from the atomic flag, are used without a lock and belong to the
 * renderer's thread.
 */
#include "rtc/video_renderer.h"

#include "rtc/media_stream.h"
#include "rtc/media_stream_track.h"

namespace orvanta::rtc {

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() { detach(); }

void VideoRenderer::detach() {
    // Removing the sink waits for a frame in flight, so no call reaches a dead renderer.
    if (_track) _track->removeVideoSink(this);
    _track.reset();
}

void VideoRenderer::setSrcObject(std::shared_ptr<MediaStream> stream) {
    // Detaching first keeps one sink registration at most, even when the same stream is set again.
    detach();
    _stream = std::move(stream);
    _framesRendered = 0;
    if (!_stream) return;
    const auto videos = _stream->videoTracks();
    if (videos.isEmpty()) return;
    _track = videos.first();
    _track->addVideoSink(this);
}

void VideoRenderer::onFrame(const QImage& frame) {
    {
        std::lock_guard lock(_incomingMutex);
        _incoming = frame;
    }
    // While a delivery is pending, further frames only replace the slot, so calls do not pile up
    // in the event queue.
    if (!_deliveryQueued.exchange(true)) {
        QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void VideoRenderer::deliver() {
    QImage next;
    {
        std::lock_guard lock(_incomingMutex);
        next = std::move(_incoming);
        _incoming = QImage();
    }
    _deliveryQueued = false;
    // A delivery queued before a detach can still run afterwards; without a track its frame is
    // dropped.
    if (next.isNull() || !_track) return;
    const QSize oldSize = _frame.size();
    _frame = std::move(next);
    ++_framesRendered;
    // `_frame` is already replaced here, and listeners learn of a new size before the repaint
    // signal.
    if (_frame.size() != oldSize) Q_EMIT frameSizeChanged(_frame.size());
    Q_EMIT frameChanged();
}

}  // namespace orvanta::rtc
