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
    std::string data;
    data.reserve(size_t(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, size_t(n));
    }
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
    switch (format) {
        case SubtitleFormat::WhisperJson:
            return segment_cues(read_whisper_json(bytes));
        case SubtitleFormat::Ass:
            return segment_cues(dedupe_rolling_cues(read_ass(decode_utf8_lossy(bytes))));
        case SubtitleFormat::SrtVtt:
            break;
    }
    return segment_cues(dedupe_rolling_cues(read_srt_vtt(decode_utf8_lossy(bytes))));
}

std::vector<Segment> parse_subtitle_file(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return {};
    return parse_subtitle_bytes(*bytes, subtitle_format_for(path));
}
