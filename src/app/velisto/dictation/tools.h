#pragma once
// The outside tools of media lessons: where they are looked for, the message for a missing
// one, and running one inside a preparation's job.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_job.h"
#include "result.h"

struct ToolPaths {
    std::optional<std::filesystem::path> yt_dlp;
    std::optional<std::filesystem::path> ffmpeg;
    std::optional<std::filesystem::path> ffprobe;
    std::optional<std::filesystem::path> whisper_cli;
    std::optional<std::filesystem::path> whisper_model;
};

// File names of the tools as this platform spells them.
inline constexpr const char* kYtDlpName = "yt-dlp";
inline constexpr const char* kFfmpegName = "ffmpeg";
inline constexpr const char* kFfprobeName = "ffprobe";
inline constexpr const char* kWhisperCliName = "whisper-cli";
inline constexpr const char* kWhisperModelName = "ggml-large-v3-turbo.bin";

// The default tools folder: the data folder's "tools" in test mode, else "Zorvan/tools" under
// the per-user local data folder.
std::filesystem::path tools_dir();

// The settings' app[setting_key] folder (trimmed), the variable's folder (as is), the extra
// folder and the default folder, each only when present, in that order.
std::vector<std::filesystem::path> candidate_dirs(std::string_view setting_key,
                                                  const char* env_name,
                                                  std::optional<std::filesystem::path> extra,
                                                  std::filesystem::path fallback);

enum class FileKind { Regular, Executable };

// For each folder in order, for each name in order: the first existing regular file (for
// FileKind::Executable, one this user may run).
std::optional<std::filesystem::path> find_first_file(
    const std::vector<std::filesystem::path>& folders, const std::vector<std::string>& names,
    FileKind kind = FileKind::Regular);

// Looked up anew on every call, so a tool dropped in while the program runs is found.
ToolPaths find_tools();

// The path, or the missing-tool message naming `file_name` and the default tools folder.
Result<std::filesystem::path> require_tool(const std::optional<std::filesystem::path>& path,
                                           std::string_view file_name);

// Runs a tool inside the preparation's job with standard input from /dev/null. Answers its
// standard output (lossy UTF-8) on exit code 0; otherwise its trimmed standard error, or
// "{program}: exit code: N" / "{program}: signal: N" when it wrote none; "cancelled" when the
// job was killed before or during the run.
Result<std::string> run_tool(MediaJob& job, const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& cwd);
