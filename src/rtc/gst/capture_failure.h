#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvanta::rtc::gst {

class MainThreadGate;

// The first error of one capture pipeline (a camera unplugged, a microphone gone, a device
// busy), carried from the thread that posts it to the track on the main thread. Later errors
// of the same capture add nothing: the first one ended it.
class CaptureFailure {
public:
    // `device` names the capture in the reason: "synthetic camera", "camera /dev/video0".
    explicit CaptureFailure(QString device) : _device(std::move(device)) {}
    CaptureFailure(const CaptureFailure&) = delete;
    CaptureFailure& operator=(const CaptureFailure&) = delete;

    QString device() const;
    // A capture that moves to another device (lens switch) names the new one from then on.
    void setDevice(const QString& device);

    // Any thread. The reason becomes "<device>: <error>".
    void report(const QString& error);
    // Main thread: `onFailure(reason)` runs through `gate` once the capture has failed (queued
    // at once when it already has). One watcher; a second call replaces the first.
    void watch(std::shared_ptr<MainThreadGate> gate, std::function<void(QString reason)> onFailure);
    // The reason, once failed.
    std::optional<QString> reason() const;

private:
    mutable std::mutex _mutex;
    QString _device;
    std::optional<QString> _reason;
    std::shared_ptr<MainThreadGate> _gate;
    std::function<void(QString)> _onFailure;
};

}  // namespace orvanta::rtc::gst
