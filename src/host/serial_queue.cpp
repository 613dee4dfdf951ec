/*
 * Runs submitted work one item at a time on a single thread. async() appends under the mutex and
 * wakes run(), which takes the oldest item and executes it with the mutex free, so work may itself
 * call async().
 */
#include "serial_queue.h"

#include "core/logging.h"

#include <pthread.h>

namespace orvanta {

SerialQueue::SerialQueue(std::string label) : _label(std::move(label)) {
    _thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(_mutex);
        _closing = true;
    }
    _wake.notify_one();
    // Work must not destroy its own queue, as a thread cannot join itself.
    _thread.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(_mutex);
        _work.push_back(std::move(work));
    }
    _wake.notify_one();
}

void SerialQueue::run() {
    // Thread names are limited to 15 characters; the tail of the label is the telling part.
    const std::string name = _label.size() > 15 ? _label.substr(_label.size() - 15) : _label;
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _closing || !_work.empty(); });
            // An empty queue here means closing; remaining items still run first.
            if (_work.empty()) return;
            next = std::move(_work.front());
            _work.pop_front();
        }
        try {
            next();
        } catch (const std::exception& e) {
            qCWarning(lcHost) << "Serial queue" << _label.c_str() << "work failed:" << e.what();
        }
    }
}

}  // namespace orvanta
