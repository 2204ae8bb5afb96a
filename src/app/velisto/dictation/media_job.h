#pragma once
// One running media preparation: its kill-on-close job, the lock that orders tool starts
// against a kill, and the flag a kill leaves behind.
#include <atomic>
#include <memory>
#include <mutex>

#include "kill_job.h"

struct MediaJob {
    std::shared_ptr<platform::KillJob> job;
    std::mutex lock;
    std::atomic<bool> killed{false};

    explicit MediaJob(std::shared_ptr<platform::KillJob> j) : job(std::move(j)) {}
    // Ends the running tool and keeps later ones from starting. May be called again.
    void kill();
};
