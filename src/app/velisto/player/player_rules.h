#pragma once
// What the user typed into the player, turned into the content view's target: a local file or
// a media address (played by the media page), or an ordinary page. No Qt, no state.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace player {

inline constexpr std::string_view kOrigin = "http://vlplayer.localhost";
inline constexpr std::string_view kHost = "vlplayer.localhost";
inline constexpr std::string_view kBlankUrl = "http://vlplayer.localhost/blank";
inline constexpr std::string_view kMediaPagePrefix = "http://vlplayer.localhost/media.html?t=";

// Shared with the media file picker, in this order.
inline constexpr std::array<const char*, 13> kMediaExtensions = {
    "mp3", "m4a", "aac", "wav", "ogg", "oga", "opus", "flac", "mp4", "m4v", "webm", "mov", "mkv"};

struct PlayerMedia {
    std::string source;  // local path, or the media address
    std::string name;    // what the player shows
    bool operator==(const PlayerMedia&) const = default;
};

struct NavTarget {
    bool media = false;
    PlayerMedia entry;    // when media
    std::string address;  // when an ordinary page
};

// Unicode white space off both ends.
std::string trim_input(std::string_view s);
// A drive path, a UNC path, a "file:" address, or (here) an absolute POSIX path.
bool is_local_input(std::string_view input);
// The first ':' at index 2 or later with only scheme characters before it.
bool has_scheme(std::string_view input);
// The path a "file:" address names: a drive or UNC path by the Windows rules, or a POSIX path
// for a local address without a drive letter; none when it cannot be converted.
std::optional<std::string> file_url_to_path(std::string_view url);
// The final component of a local path, or the path itself when it has none.
std::string local_name(std::string_view path);
// Classifies a trimmed, non-empty input.
NavTarget classify_input(std::string_view input);
// Checks that a target parses as a URL; answers its serialisation, or the parser's message.
Result<std::string> parse_target(std::string_view target);

// The player window's inner size (logical) for a work area in physical pixels.
struct Size {
    int w = 1100, h = 760;
};
Size player_window_size(int work_w, int work_h, double scale);

// Compares without an early exit, so the time taken says nothing of where they differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace player
