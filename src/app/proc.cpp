/*
 * Blocking helpers for the tool runner: a pipe is drained on its own thread and handed over at the
 * join, a listing is advanced one regular file at a time, and one process-wide table is lent out
 * together with its held lock.
 */
#include "proc.h"

#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

std::string read_pipe_to_end(std::optional<int> fd) {
    std::string out;
    if (!fd || *fd < 0) return out;
    char buf[8192];
    for (;;) {
        ssize_t n = read(*fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(*fd);
    return out;
}

PipeReader::PipeReader(std::optional<int> fd)
    : thread_([this, fd] { bytes_ = read_pipe_to_end(fd); }) {}

PipeReader::~PipeReader() {
    if (thread_.joinable()) thread_.join();
}

std::string PipeReader::take() {
    if (thread_.joinable()) thread_.join();
    // The join above puts the thread's write before this move.
    return std::move(bytes_);
}

std::optional<fs::path> next_file_in_dir(fs::directory_iterator& it) {
    const fs::directory_iterator end;
    while (it != end) {
        std::error_code type_ec, next_ec;
        // The entry's own type: a link is not followed.
        bool regular = fs::is_regular_file(it->symlink_status(type_ec));
        // Copied before the increment, which changes what the iterator points at.
        fs::path p = it->path();
        it.increment(next_ec);
        // A failed increment ends the listing, yet the entry already in p is still returned.
        if (next_ec) it = end;
        if (!type_ec && regular) return p;
    }
    return std::nullopt;
}

MediaJobsGuard lock_media_jobs() {
    static std::mutex mu;
    // Leaked on purpose: exit and workers may reach it while statics are destroyed.
    static auto* table = new MediaJobTable();
    return MediaJobsGuard{std::unique_lock<std::mutex>(mu), *table};
}
