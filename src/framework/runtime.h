#pragma once
// The process-wide task runtime: a fixed async pool for short tasks and a growing pool for
// blocking work (network, child programs, dialogs). Threads are owned and joined at exit.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

class Runtime {
  public:
    static Runtime& instance();

    // Queues fn on the async pool. Returns false once the runtime is stopping.
    bool spawn(std::function<void()> fn);
    // Runs fn on a blocking-pool thread, starting one when none is idle.
    bool spawn_blocking(std::function<void()> fn);

    // Refuses new tasks and waits up to `grace` for running ones. Returns true when every
    // thread has ended; false leaves stuck threads behind (the caller must not destroy
    // statics under them).
    bool stop(std::chrono::milliseconds grace);

    explicit Runtime(unsigned async_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

  private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void async_loop();
    void blocking_loop(Worker* self);

    std::mutex mu_;
    std::condition_variable cv_async_, cv_blocking_, cv_done_;
    std::deque<std::function<void()>> async_q_, blocking_q_;
    std::vector<std::thread> async_threads_;
    std::vector<std::unique_ptr<Worker>> blocking_workers_;
    unsigned idle_blocking_ = 0;
    unsigned running_ = 0;  // threads not yet finished
    unsigned async_count_;
    bool started_ = false;
    bool stopping_ = false;
};

// Names the calling thread (Linux keeps the first 15 bytes).
void set_thread_name(const char* name);

}  // namespace fw
