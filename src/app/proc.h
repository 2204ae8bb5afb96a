#pragma once
// Helpers of the tool runner: reading a child's pipe to its end on a thread of its own, the
// files of a folder, and the lock of the table of running media preparations.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

// Reads the pipe to its end (interrupted reads retried), then closes it. A read error ends
// the reading and keeps what was read; no pipe gives an empty buffer.
std::string read_pipe_to_end(std::optional<int> fd);

// Drains one pipe on a thread of its own; take() joins it and hands over the bytes.
class PipeReader {
  public:
    explicit PipeReader(std::optional<int> fd);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    std::string take();

  private:
    // Before the thread: it writes the bytes, so they must exist when it starts.
    std::string bytes_;
    std::thread thread_;
};

// The next entry of the listing that is a regular file; none at the end of the listing.
// Entries that cannot be read, and folders, are skipped.
std::optional<std::filesystem::path> next_file_in_dir(std::filesystem::directory_iterator& it);

// The table of running media preparations, by media item id; its entries belong to the
// media preparation code.
struct MediaJob;
using MediaJobTable = std::unordered_map<std::int64_t, std::shared_ptr<MediaJob>>;

struct MediaJobsGuard {
    std::unique_lock<std::mutex> lock;
    MediaJobTable& jobs;
};
MediaJobsGuard lock_media_jobs();
