/*
 * Runs queued jobs one at a time, in order, on a single thread; loop() unlocks `_mutex` while a
 * job executes, so a job may queue another but would wait forever in drain().
 */
#include "rtc/gst/reaper.h"

namespace orvanta::rtc::gst {

Reaper::Reaper() : _thread([this] { loop(); }) {}

Reaper::~Reaper() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

void Reaper::run(std::function<void()> job) {
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_all();
}

void Reaper::drain() {
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _jobs.empty() && !_busy; });
}

void Reaper::loop() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
        if (_jobs.empty()) return;  // stopping with nothing left
        auto job = std::move(_jobs.front());
        _jobs.pop_front();
        _busy = true;
        lock.unlock();
        job();
        // Releases what the job captured while unlocked and before `_busy` clears, so drain()
        // covers those releases too.
        job = nullptr;
        lock.lock();
        _busy = false;
        if (_jobs.empty()) _idle.notify_all();
    }
}

}  // namespace orvanta::rtc::gst
