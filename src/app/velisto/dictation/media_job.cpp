/*
 * Keeps the table of running preparations by item id and carries kills to them. The table's lock
 * is held only to look up, copy or take out entries; kills run after its release, on shared
 * pointers that keep the jobs alive meanwhile. A worker asks about its entry with its job pointer
 * as well as the id, so one whose id was taken over cannot act on the new job.
 */
#include "media_job.h"

#include <vector>

#include "proc.h"

void MediaJob::kill() {
    std::lock_guard lk(lock);
    killed = true;
    if (job) job->terminate();
}

void register_media_job(std::int64_t id, std::shared_ptr<MediaJob> job) {
    std::shared_ptr<MediaJob> replaced;
    {
        auto t = lock_media_jobs();
        auto& slot = t.jobs[id];
        replaced = std::move(slot);
        slot = std::move(job);
    }
    // A replaced job's last reference may close its kill job: not under the table's lock.
}

bool is_current_media_job(std::int64_t id, const MediaJob* job) {
    auto t = lock_media_jobs();
    auto it = t.jobs.find(id);
    return it != t.jobs.end() && it->second.get() == job;
}

bool forget_media_job(std::int64_t id, const MediaJob* job) {
    std::shared_ptr<MediaJob> gone;
    {
        auto t = lock_media_jobs();
        auto it = t.jobs.find(id);
        if (it == t.jobs.end() || it->second.get() != job) return false;
        gone = std::move(it->second);
        t.jobs.erase(it);
    }
    return true;
}

std::shared_ptr<MediaJob> find_media_job(std::int64_t id) {
    auto t = lock_media_jobs();
    auto it = t.jobs.find(id);
    return it == t.jobs.end() ? nullptr : it->second;
}

void cancel_media_job(std::int64_t id) {
    if (auto job = find_media_job(id)) job->kill();
}

void kill_media_jobs() {
    std::vector<std::shared_ptr<MediaJob>> running;
    {
        auto t = lock_media_jobs();
        running.reserve(t.jobs.size());
        // The entries stay in the table, so a killed worker still owns its item in finish() and
        // can mark it failed. detach_media_jobs takes that ownership away by emptying the table.
        for (auto& [id, job] : t.jobs) running.push_back(job);
    }
    for (auto& job : running) job->kill();
}

void detach_media_jobs() {
    MediaJobTable running;
    {
        auto t = lock_media_jobs();
        running.swap(t.jobs);
    }
    for (auto& [id, job] : running) job->kill();
}
