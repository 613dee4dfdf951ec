#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvanta::rtc::gst {

// One worker thread for everything that blocks while media threads wind down: pipelines going
// to NULL, branches leaving a running pipeline. It keeps those waits off the UI thread and out
// of webrtcbin's own callbacks (a webrtcbin must never be stopped from one of them).
class Reaper {
public:
    Reaper();
    ~Reaper();  // runs what is queued, then joins
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    void run(std::function<void()> job);
    // Blocks until every job queued so far has run (tests and shutdown).
    void drain();

private:
    void loop();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<std::function<void()>> _jobs;
    bool _busy = false;
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace orvanta::rtc::gst
