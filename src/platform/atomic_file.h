#pragma once
// Replaces a file in one step: a temporary file beside it, written, synced, renamed over it.
// A reader sees the old content or the new, never a half-written file.
#include <sys/types.h>
#include <filesystem>
#include <string>

#include "result.h"

namespace platform {

Result<void> write_file_atomic(const std::filesystem::path& path, const std::string& data,
                               mode_t mode = 0600);
// The same through a temporary file of the caller's name, which must lie in the same folder.
Result<void> write_file_atomic(const std::filesystem::path& path, const std::string& data,
                               mode_t mode, const std::filesystem::path& tmp);

// Flushes a file's content, or a folder's entries, to the disk.
Result<void> sync_path(const std::filesystem::path& path);

}  // namespace platform
