#pragma once
// One running media preparation: its kill-on-close job, the lock that orders tool starts
// against a kill, and the flag a kill leaves behind. Also the table of running preparations
// by media item id.
//
// Lock order: the practice database slot may be held while the table is locked, never the
// other way round. A preparation registers its job under the slot's lock together with its
// row, so a worker that finds its own job in the table (checked under the slot's lock) knows
// the row with that id is still its own, even where ids are handed out again after a delete.
#include <atomic>
#include <cstdint>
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

// Puts the job into the table under `id`, replacing any entry there.
void register_media_job(std::int64_t id, std::shared_ptr<MediaJob> job);
// Whether `job` is the table's entry for `id`.
bool is_current_media_job(std::int64_t id, const MediaJob* job);
// Removes the entry for `id` when it is `job`; true when it was.
bool forget_media_job(std::int64_t id, const MediaJob* job);
// The running job of `id`, if any.
std::shared_ptr<MediaJob> find_media_job(std::int64_t id);

// Kills the preparation of `id` when one runs; the kill happens after the table is released.
void cancel_media_job(std::int64_t id);
// Kills every running preparation (exit).
void kill_media_jobs();
// Kills every running preparation and drops it from the table, so that none of them touches
// the store, an audio file or the pages again: for replacing the store, whose ids name other
// items. Call it before the new store goes into the slot (ideally holding the slot's lock).
void detach_media_jobs();
