#include "media_job.h"

void MediaJob::kill() {
    std::lock_guard lk(lock);
    killed = true;
    if (job) job->terminate();
}
