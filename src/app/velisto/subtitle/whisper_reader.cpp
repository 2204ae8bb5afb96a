// whisper-cli's full JSON transcript ("-ojf").
//
// whisper writes each token's raw bytes, so one character can be split over two tokens and
// neither half is valid UTF-8 on its own. The JSON parser only takes valid UTF-8, so every byte
// that is not part of a valid character is first carried as a code point of its own
// (U+10FF00 + byte); the bytes are put back together when a word is complete.
#include <nlohmann/json.hpp>

#include "json_read.h"
#include "subtitle.h"
#include "text_util.h"
#include "utf8_scan.h"

namespace {

constexpr char32_t kByteBase = 0x10FF00;

bool is_byte_carrier(char32_t cp) {
    return cp >= kByteBase && cp <= kByteBase + 0xFF;
}

std::string carry_invalid_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        Utf8Step step = scan_utf8(bytes, i);
        bool keep = step.valid;
        if (keep) {
            size_t p = i;
            // A real character of the carrier range is carried too, so the way back is exact.
            keep = !is_byte_carrier(next_code_point(bytes, p));
        }
        if (keep) {
            out.append(bytes.data() + i, step.length);
        } else {
            for (size_t k = 0; k < step.length; ++k)
                append_utf8(out, kByteBase + static_cast<unsigned char>(bytes[i + k]));
        }
        i += step.length;
    }
    return out;
}

// Back to bytes, then lossy UTF-8.
std::string restore_text(std::string_view carried) {
    std::string bytes;
    bytes.reserve(carried.size());
    size_t i = 0;
    while (i < carried.size()) {
        size_t at = i;
        char32_t cp = next_code_point(carried, i);
        if (is_byte_carrier(cp))
            bytes += static_cast<char>(cp - kByteBase);
        else
            bytes.append(carried.data() + at, i - at);
    }
    return decode_utf8_lossy(bytes);
}

using Json = nlohmann::json;

const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<int64_t> offset_of(const Json& obj, const char* key) {
    const Json* offsets = member(obj, "offsets");
    const Json* v = offsets ? member(*offsets, key) : nullptr;
    if (!v || !v->is_number_integer()) return std::nullopt;
    int64_t ms;
    if (v->is_number_unsigned()) {
        uint64_t u = v->get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) return std::nullopt;
        ms = int64_t(u);
    } else {
        ms = v->get<int64_t>();
    }
    return std::clamp(ms, -kTimeLimitMs, kTimeLimitMs);
}

std::string_view string_of(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_string()) return {};
    return v->get_ref<const std::string&>();
}

// Whisper's own marks: "[_BEG_]", "[_TT_150]" and the like.
bool is_special_token(std::string_view t) {
    t = trim_space(t);
    return t.size() >= 3 && t.starts_with("[_") && t.ends_with("]");
}

bool begins_with_space(std::string_view t) {
    size_t p = 0;
    return !t.empty() && is_space(next_code_point(t, p));
}

}  // namespace

std::vector<Cue> read_whisper_json(std::string_view bytes) {
    std::vector<Cue> cues;
    // whisper-cli writes no byte-order mark; a file that has one is not its transcript.
    if (bytes.starts_with("\xEF\xBB\xBF")) return cues;
    auto parsed = parse_json_text<Json>(carry_invalid_bytes(bytes));
    if (!parsed || !parsed->is_object()) return cues;
    const Json& doc = *parsed;
    const Json* items = member(doc, "transcription");
    if (!items || !items->is_array()) return cues;

    for (const Json& item : *items) {
        int64_t from = offset_of(item, "from").value_or(0);
        int64_t to = offset_of(item, "to").value_or(0);
        std::string text = clean_cue_text(restore_text(string_of(item, "text")));
        if (from >= to || is_noise_cue(text)) continue;

        std::vector<CueWord> words;  // texts still carried until the end
        const Json* tokens = member(item, "tokens");
        if (tokens && tokens->is_array()) {
            for (const Json& token : *tokens) {
                std::string_view t = string_of(token, "text");
                if (t.empty() || is_special_token(t)) continue;
                int64_t tfrom = offset_of(token, "from").value_or(from);
                int64_t tto = offset_of(token, "to").value_or(to);
                if (!begins_with_space(t) && !words.empty()) {
                    CueWord& last = words.back();
                    last.text = clean_cue_text(last.text + std::string(t));
                    last.end_ms = std::max(last.end_ms, tto);
                    continue;
                }
                std::string w = clean_cue_text(t);
                if (!w.empty())
                    words.push_back(
                        CueWord{std::move(w), tfrom, std::max(tto, sat_add(tfrom, 50))});
            }
        }
        std::vector<CueWord> done;
        done.reserve(words.size());
        for (CueWord& w : words) {
            w.text = collapse_space(restore_text(w.text));
            if (!w.text.empty()) done.push_back(std::move(w));
        }
        cues.push_back(Cue{std::move(text), std::move(done), from, to});
    }
    return cues;
}
