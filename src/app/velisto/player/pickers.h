#pragma once
// The two file pickers (media, subtitles) and their commands.
#include <optional>
#include <string>
#include <vector>

#include "json.h"

#include "result.h"

namespace player {

// Blocking; never on the main thread.
std::optional<std::string> open_file_dialog(const std::string& title,
                                            const std::vector<std::string>& extensions);
std::optional<std::string> pick_media_file();
std::optional<std::string> pick_subtitle_file();
// Runs a picker on the calling blocking-pool thread (a failure throws on).
Result<std::optional<std::string>> pick_file_async(std::optional<std::string> (*picker)());
// A chosen path as a JSON string, or null.
json option_path_json(const std::optional<std::string>& path);

void register_picker_commands();

}  // namespace player
