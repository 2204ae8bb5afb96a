#pragma once
// Preparing a media lesson: a video link or a local audio/video file becomes a 16 kHz mono
// WAV file and a list of timed segments in the store, with progress sent as
// "vl-media-progress". One worker per item, each inside its own kill-on-close job.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_job.h"
#include "result.h"

struct MediaSource {
    bool is_link = false;
    std::string source;  // the link, or the file path
    std::optional<std::filesystem::path> subtitle;
    std::string lang;  // "vi" or "en"
};

// Records the item as preparing, registers its job and starts its worker; the item id.
Result<std::int64_t> prepare_media(const MediaSource& src);
// The worker's body (also run directly by tests).
void media_worker(std::int64_t id, std::shared_ptr<MediaJob> job, MediaSource src);

// Sends one `MediaProgress`; a failure to send is ignored.
void emit_media_progress(std::int64_t id, std::string_view stage, int percent,
                         const std::optional<std::string>& warning);

// Where an item's audio lives: "media/{id}.wav" beside the database file.
std::filesystem::path media_audio_path(std::int64_t id);
// Removes it; every failure (a missing file included) is ignored.
void remove_media_audio(std::int64_t id);

// Building blocks of the worker.
std::string link_title(std::string_view link);
std::string title_from_path(std::string_view source);
// The last line of a tool's error text, or `fallback` when it has none.
std::string last_line(std::string_view text, std::string_view fallback);
// The length of 16 kHz 16-bit mono sound behind the 44-byte header; 0 when unreadable.
std::int64_t wav_duration_ms(const std::filesystem::path& wav);

Result<std::string> run_yt_dlp(MediaJob& job, const std::filesystem::path& yt_dlp,
                               const std::vector<std::string>& args, const std::string& link,
                               const std::filesystem::path& cwd);
// An error text becomes the message of its class; output passes unchanged.
Result<std::string> classify_yt_error(Result<std::string> r);
// The regular files directly in the folder, in listing order; none when unreadable.
std::vector<std::filesystem::path> list_folder_files(const std::filesystem::path& folder);
std::optional<std::filesystem::path> find_yt_audio(const std::vector<std::filesystem::path>& files);
// The position (among subtitle tracks) of the first track in the lesson's language, 0 when
// none matches, none when the file has no subtitle track or ffprobe fails.
std::optional<int> probe_subtitle_track(MediaJob& job, const std::filesystem::path& ffprobe,
                                        const std::filesystem::path& file, std::string_view lang,
                                        const std::filesystem::path& cwd);
