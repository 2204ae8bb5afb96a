/*
 * Runs queued tasks on two thread pools that share one mutex. Spawning queues a task, starts
 * threads when needed or wakes an idle one; the loops take tasks out and run them with the mutex
 * released. running_ counts the threads of both pools, and stop waits for it to reach zero before
 * it joins them. Tasks queued before stop still run, and later ones are refused.
 */
#include "runtime.h"

#include <pthread.h>

#include <algorithm>
#include <memory>

namespace fw {

namespace {
constexpr auto kBlockingIdle = std::chrono::seconds(10);
}

Runtime& Runtime::instance() {
    // Deliberately leaked: tasks may still reference it while statics are destroyed.
    static Runtime* rt = new Runtime(std::max(4u, std::thread::hardware_concurrency()));
    return *rt;
}

Runtime::Runtime(unsigned async_threads) : async_count_(async_threads) {}

Runtime::~Runtime() {
    stop(std::chrono::milliseconds(2000));
}

void set_thread_name(const char* name) {
    char buf[16];
    // pthread_setname_np refuses a name longer than 15 bytes plus the terminator, so snprintf cuts
    // it to fit.
    snprintf(buf, sizeof buf, "%s", name);
    pthread_setname_np(pthread_self(), buf);
}

bool Runtime::spawn(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    if (!started_) {
        started_ = true;
        for (unsigned i = 0; i < async_count_; ++i) {
            ++running_;
            async_threads_.emplace_back([this] { async_loop(); });
        }
    }
    async_q_.push_back(std::move(fn));
    cv_async_.notify_one();
    return true;
}

bool Runtime::spawn_blocking(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    blocking_q_.push_back(std::move(fn));
    // A woken worker lowers idle_blocking_ only once it has the lock again, so the queue length
    // counts tasks already meant for idle workers. With one idle worker and two queued tasks, 1 >=
    // 2 fails and a thread is started.
    if (idle_blocking_ >= blocking_q_.size()) {
        cv_blocking_.notify_one();
        return true;
    }
    // Reap finished workers before adding one, so the list stays short.
    std::erase_if(blocking_workers_, [](const std::unique_ptr<Worker>& w) {
        if (!w->done) return false;
        // Joining under mu_ cannot deadlock: the worker sets done while holding mu_, so it has let
        // go of the lock by the time done is seen here.
        w->thread.join();
        return true;
    });
    auto w = std::make_unique<Worker>();
    Worker* raw = w.get();
    ++running_;
    w->thread = std::thread([this, raw] { blocking_loop(raw); });
    blocking_workers_.push_back(std::move(w));
    return true;
}

void Runtime::async_loop() {
    set_thread_name("rt-async");
    std::unique_lock lk(mu_);
    for (;;) {
        cv_async_.wait(lk, [this] { return stopping_ || !async_q_.empty(); });
        if (async_q_.empty()) break;  // stopping and drained
        auto fn = std::move(async_q_.front());
        async_q_.pop_front();
        lk.unlock();
        fn();
        // Destroys the task's captures before the lock is taken, so a destructor that calls spawn
        // does not block on mu_.
        fn = nullptr;
        lk.lock();
    }
    --running_;
    cv_done_.notify_all();
}

void Runtime::blocking_loop(Worker* self) {
    set_thread_name("rt-blocking");
    std::unique_lock lk(mu_);
    for (;;) {
        ++idle_blocking_;
        bool got = cv_blocking_.wait_for(lk, kBlockingIdle,
                                         [this] { return stopping_ || !blocking_q_.empty(); });
        --idle_blocking_;
        if (!got || blocking_q_.empty()) break;  // idle too long, or stopping and drained
        auto fn = std::move(blocking_q_.front());
        blocking_q_.pop_front();
        lk.unlock();
        fn();
        fn = nullptr;
        lk.lock();
    }
    self->done = true;
    --running_;
    cv_done_.notify_all();
}

bool Runtime::stop(std::chrono::milliseconds grace) {
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_async_.notify_all();
    cv_blocking_.notify_all();
    bool all = cv_done_.wait_for(lk, grace, [this] { return running_ == 0; });
    // Nothing is joined on a timeout, so a join cannot outlast grace.
    if (!all) return false;
    auto asyncs = std::move(async_threads_);
    auto blocking = std::move(blocking_workers_);
    lk.unlock();
    for (auto& t : asyncs) t.join();
    for (auto& w : blocking) w->thread.join();
    return true;
}

}  // namespace fw
