#pragma once

#include "rtc/video_sink.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <memory>
#include <mutex>

namespace orvanta::rtc {

class MediaStream;
class MediaStreamTrack;

// Shows a stream's first video track: frames arrive on a media thread, are handed to the main
// thread by a queued call (the newest wins, older ones are dropped while the UI is busy), and
// `frameChanged` tells the widget to repaint `currentFrame()`. The UI thread never converts or
// waits.
class VideoRenderer : public QObject, private VideoSink {
    Q_OBJECT
public:
    explicit VideoRenderer(QObject* parent = nullptr);
    ~VideoRenderer() override;

    void setSrcObject(std::shared_ptr<MediaStream> stream);
    std::shared_ptr<MediaStream> srcObject() const { return _stream; }
    // The video track being shown, or null.
    std::shared_ptr<MediaStreamTrack> videoTrack() const { return _track; }

    QImage currentFrame() const { return _frame; }
    QSize frameSize() const { return _frame.size(); }
    // Frames shown since the stream was attached.
    quint64 framesRendered() const { return _framesRendered; }

Q_SIGNALS:
    void frameChanged();
    void frameSizeChanged(QSize size);

private:
    void onFrame(const QImage& frame) override;
    void deliver();
    void detach();

    std::shared_ptr<MediaStream> _stream;
    std::shared_ptr<MediaStreamTrack> _track;
    QImage _frame;
    quint64 _framesRendered = 0;

    std::mutex _incomingMutex;
    QImage _incoming;
    std::atomic<bool> _deliveryQueued{false};
};

}  // namespace orvanta::rtc
