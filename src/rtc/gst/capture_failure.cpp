/*
 * Keeps the first error of a capture and passes it to the watcher, whichever of the two comes
 * first. report stores the reason and watch stores the callback, both under one mutex, and the
 * later of them finds the other's part and posts. The posting happens after the mutex is released,
 * so no outside code runs under it.
 */
#include "rtc/gst/capture_failure.h"

#include "rtc/gst/main_thread_gate.h"

namespace orvanta::rtc::gst {

namespace {
void deliver(const std::shared_ptr<MainThreadGate>& gate, const std::function<void(QString)>& onFailure,
             const QString& reason) {
    if (!gate || !onFailure) return;
    gate->post([onFailure, reason] { onFailure(reason); });
}
}  // namespace

void CaptureFailure::report(const QString& error) {
    std::shared_ptr<MainThreadGate> gate;
    std::function<void(QString)> onFailure;
    QString reason;
    {
        std::lock_guard lock(_mutex);
        if (_reason) return;
        // Both values go in through one arg call, so a "%2" inside the device name is not taken
        // for a placeholder.
        _reason = QStringLiteral("%1: %2").arg(_device, error);
        reason = *_reason;
        gate = _gate;
        onFailure = _onFailure;
    }
    deliver(gate, onFailure, reason);
}

void CaptureFailure::watch(std::shared_ptr<MainThreadGate> gate, std::function<void(QString)> onFailure) {
    std::optional<QString> reason;
    {
        std::lock_guard lock(_mutex);
        _gate = gate;
        _onFailure = onFailure;
        reason = _reason;
    }
    if (reason) deliver(gate, onFailure, *reason);
}

QString CaptureFailure::device() const {
    std::lock_guard lock(_mutex);
    return _device;
}

void CaptureFailure::setDevice(const QString& device) {
    std::lock_guard lock(_mutex);
    _device = device;
}

std::optional<QString> CaptureFailure::reason() const {
    std::lock_guard lock(_mutex);
    return _reason;
}

}  // namespace orvanta::rtc::gst
