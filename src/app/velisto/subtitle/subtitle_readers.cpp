// The two subtitle readers: SubRip/WebVTT and Advanced SubStation.
#include "subtitle.h"
#include "text_util.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Lines end at "\n"; a "\r" right before it goes with it, a lone "\r" stays. Read one at a
// time: a file of empty lines would otherwise cost 16 bytes of index per byte.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        size_t nl = text_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            line = text_.substr(pos_);
            pos_ = text_.size();
            return true;
        }
        size_t end = nl;
        if (end > pos_ && text_[end - 1] == '\r') --end;
        line = text_.substr(pos_, end - pos_);
        pos_ = nl + 1;
        return true;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

std::string_view strip_boms(std::string_view s) {
    while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
    return s;
}

// Empty after trimming white space; most text lines tell by their first byte.
bool blank_line(std::string_view line) {
    if (!line.empty()) {
        unsigned char b = static_cast<unsigned char>(line[0]);
        if (b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D)) return false;
    }
    return trim_space(line).empty();
}

}  // namespace

std::vector<Cue> read_srt_vtt(std::string_view text) {
    std::vector<Cue> cues;
    LineReader lines(strip_boms(text));
    std::string_view line;
    std::string joined;
    bool held = false;  // the line that ended a cue's text is looked at again
    while (held || lines.next(line)) {
        held = false;
        size_t arrow = line.find("-->");
        if (arrow == std::string_view::npos) continue;
        auto start = parse_timestamp(line.substr(0, arrow));
        auto end = parse_timestamp(line.substr(arrow + 3));
        if (!start || !end) continue;
        // The kept lines are cleaned straight into the cue's text; a noise line is taken back.
        const bool timed = *start < *end;
        joined.clear();
        bool any = false;
        while (lines.next(line)) {
            if (blank_line(line) || line.find("-->") != std::string_view::npos) {
                held = true;
                break;
            }
            if (!timed) continue;
            const size_t mark = joined.size();
            if (any) joined += ' ';
            append_clean_cue_text(line, joined);
            if (is_noise_cue(std::string_view(joined).substr(mark + (any ? 1 : 0)))) {
                joined.resize(mark);
                continue;
            }
            any = true;
        }
        if (timed && any) cues.push_back(Cue{std::move(joined), {}, *start, *end});
    }
    return cues;
}

std::vector<Cue> read_ass(std::string_view text) {
    std::vector<Cue> cues;
    constexpr std::string_view kDialogue = "Dialogue:";
    LineReader lines(text);
    std::string_view line;
    while (lines.next(line)) {
        line = strip_boms(line);
        if (!line.starts_with(kDialogue)) continue;
        line.remove_prefix(kDialogue.size());
        std::string_view fields[10];
        size_t n = 0;
        while (n < 9) {
            size_t comma = line.find(',');
            if (comma == std::string_view::npos) break;
            fields[n++] = line.substr(0, comma);
            line.remove_prefix(comma + 1);
        }
        if (n < 9) continue;
        fields[9] = line;
        auto start = parse_timestamp(fields[1]);
        auto end = parse_timestamp(fields[2]);
        if (!start || !end) continue;
        std::string cleaned = clean_cue_text(fields[9]);
        if (*start >= *end || is_noise_cue(cleaned)) continue;
        cues.push_back(Cue{std::move(cleaned), {}, *start, *end});
    }
    return cues;
}
