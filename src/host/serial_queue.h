#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace orvanta {

// One worker thread that runs submitted work strictly in order: the recorder keeps all of its
// state on one of these, so its fields need no locks. Destroying the queue runs what is already
// queued, then joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `work` and returns at once.
    void async(std::function<void()> work);

    // Runs `work` on the queue after everything queued before it, waits for it, and gives its
    // result or rethrows its exception. Never call it from the queue itself.
    template <typename F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        std::future<R> result = task->get_future();
        async([task] { (*task)(); });
        return result.get();
    }

    // Whether the calling thread is this queue's worker.
    bool isCurrent() const { return std::this_thread::get_id() == _thread.get_id(); }

    const std::string& label() const { return _label; }

private:
    void run();

    const std::string _label;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _work;
    bool _closing = false;
    std::thread _thread;
};

}  // namespace orvanta
