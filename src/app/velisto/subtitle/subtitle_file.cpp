// Format choice, reading and the whole road from a file to lesson segments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "subtitle.h"
#include "text_util.h"

namespace {

// The whole file, or nothing when it is not a readable regular file (a pipe or a device
// would never end).
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    // Straight into the string at the size the file has; a file that grows is read on.
    std::string data(size_t(st.st_size), '\0');
    size_t have = 0;
    char more[65536];
    while (true) {
        const bool inside = have < data.size();
        ssize_t n =
            inside ? read(fd, data.data() + have, data.size() - have) : read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (!inside) data.append(more, size_t(n));
        have += size_t(n);
    }
    data.resize(have);
    close(fd);
    return data;
}

}  // namespace

SubtitleFormat subtitle_format_for(const std::filesystem::path& path) {
    std::string name = to_lower(decode_utf8_lossy(path.native()));
    if (name.ends_with(".ass")) return SubtitleFormat::Ass;
    if (name.ends_with(".json")) return SubtitleFormat::WhisperJson;
    return SubtitleFormat::SrtVtt;
}

std::vector<Segment> parse_subtitle_bytes(std::string_view bytes, SubtitleFormat format) {
    if (format == SubtitleFormat::WhisperJson) return segment_cues(read_whisper_json(bytes));
    // Nearly every file is valid UTF-8 already and is read where it lies.
    std::string decoded;
    std::string_view text = bytes;
    if (!is_valid_utf8(bytes)) {
        decoded = decode_utf8_lossy(bytes);
        text = decoded;
    }
    auto cues = format == SubtitleFormat::Ass ? read_ass(text) : read_srt_vtt(text);
    return segment_cues(dedupe_rolling_cues(std::move(cues)));
}

std::vector<Segment> parse_subtitle_file(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return {};
    return parse_subtitle_bytes(*bytes, subtitle_format_for(path));
}
