/*
 * Guards the context pointer with one mutex, so close() waits for a post() in progress and nothing
 * is queued afterwards.
 */
#include "rtc/gst/main_thread_gate.h"

namespace orvanta::rtc::gst {

void MainThreadGate::post(std::function<void()> fn) {
    std::lock_guard lock(_mutex);
    if (!_context) return;
    QMetaObject::invokeMethod(_context, std::move(fn), Qt::QueuedConnection);
}

void MainThreadGate::close() {
    std::lock_guard lock(_mutex);
    _context = nullptr;
}

bool MainThreadGate::isOpen() {
    std::lock_guard lock(_mutex);
    return _context != nullptr;
}

}  // namespace orvanta::rtc::gst
