#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace orvanta::rtc::gst {

// The only way GStreamer threads reach main-thread objects: `post` queues a call to the
// context object's thread. After `close()` (called by the owner before it goes away) posts are
// dropped, and Qt drops calls already queued to a destroyed context.
class MainThreadGate {
public:
    explicit MainThreadGate(QObject* context) : _context(context) {}

    static std::shared_ptr<MainThreadGate> create(QObject* context) {
        return std::make_shared<MainThreadGate>(context);
    }

    void post(std::function<void()> fn);
    void close();
    bool isOpen();

private:
    std::mutex _mutex;
    QObject* _context;
};

}  // namespace orvanta::rtc::gst
