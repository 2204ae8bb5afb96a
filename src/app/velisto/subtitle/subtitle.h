#pragma once
// Subtitle files (SubRip, WebVTT, Advanced SubStation) and whisper-cli's full JSON transcript,
// read into timed cues and cut into lesson segments. Pure text processing: any bytes in, never
// an error out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CueWord {
    std::string text;
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    bool operator==(const CueWord&) const = default;
};

struct Cue {
    std::string text;
    std::vector<CueWord> words;  // only whisper transcripts have timed words
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    bool operator==(const Cue&) const = default;
};

struct Segment {
    std::string text;
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    bool operator==(const Segment&) const = default;
};

// Times read from files are held inside ±this bound (about 31,700 years) so that the
// segmenting arithmetic never comes near the 64-bit limits.
inline constexpr int64_t kTimeLimitMs = 1'000'000'000'000'000;

enum class SubtitleFormat { SrtVtt, Ass, WhisperJson };

// The reader chosen by the path's extension: ".ass", ".json", anything else SubRip/WebVTT.
SubtitleFormat subtitle_format_for(const std::filesystem::path& path);

// Reads, de-duplicates rolling captions (subtitle formats) and segments. A file that cannot
// be read, or holds nothing usable, gives an empty list.
std::vector<Segment> parse_subtitle_file(const std::filesystem::path& path);
// The same on bytes already in memory.
std::vector<Segment> parse_subtitle_bytes(std::string_view bytes, SubtitleFormat format);

// The three readers. The subtitle readers take decoded (valid UTF-8) text; the whisper reader
// takes the file's raw bytes, so that a character whose bytes whisper split over two tokens is
// put back together.
std::vector<Cue> read_srt_vtt(std::string_view text);
std::vector<Cue> read_ass(std::string_view text);
std::vector<Cue> read_whisper_json(std::string_view bytes);

// "H:MM:SS,mmm", "MM:SS.mmm", "H:MM:SS.cc" and the like; the first word of `text` only.
std::optional<int64_t> parse_timestamp(std::string_view text);
// Drops tags and override blocks, decodes the common entities, collapses white space.
std::string clean_cue_text(std::string_view text);
// The same, appended to `out`.
void append_clean_cue_text(std::string_view text, std::string& out);
// True when nothing is left but sound descriptions, brackets and signs.
bool is_noise_cue(std::string_view text);

// Removes the repeated text of rolling captions.
std::vector<Cue> dedupe_rolling_cues(std::vector<Cue> cues);
// Noise filter, splitting of long cues, merging of short pieces, final bounds.
std::vector<Segment> segment_cues(std::vector<Cue> cues);
bool ends_sentence(std::string_view text);
