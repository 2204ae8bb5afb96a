// Time stamps, cue text cleanup and the sound-description filter.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "subtitle.h"
#include "text_util.h"
#include "utf8_scan.h"

namespace {

// Decimal integer with an optional sign, ASCII digits only.
std::optional<int64_t> parse_int(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (neg) {
        if (v > uint64_t(INT64_MAX) + 1) return std::nullopt;
        return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
    }
    if (v > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(v);
}

// A finite, non-negative decimal floating number.
std::optional<double> parse_seconds(std::string_view s) {
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small to hold is zero; too large is not finite.
        if (s.find("e-") == std::string_view::npos && s.find("E-") == std::string_view::npos)
            return std::nullopt;
        v = 0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

int64_t round_ms(double seconds) {
    double r = std::round(seconds * 1000.0);
    if (r >= 9.2e18) return INT64_MAX;
    return int64_t(r);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    size_t pos = s.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    size_t last = 0;
    while (pos != std::string::npos) {
        out.append(s, last, pos - last);
        out += to;
        last = pos + from.size();
        pos = s.find(from, last);
    }
    out.append(s, last);
    s = std::move(out);
}

// find_first_of tests every byte against the set with a call of its own; this is a plain loop.
template <char... Set>
bool contains_any(std::string_view s) {
    for (char c : s)
        if (((c == Set) || ...)) return true;
    return false;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Seconds written as digits with at most three decimals (after a point or a comma): exact in whole
// milliseconds, and what rounding the floating value would give.
std::optional<int64_t> plain_seconds_ms(std::string_view s) {
    size_t dot = s.find_first_of(".,");
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    if (whole.size() > 9 || !all_digits(whole) || frac.size() > 3) return std::nullopt;
    if (dot != std::string_view::npos && !frac.empty() && !all_digits(frac)) return std::nullopt;
    int64_t ms = 0;
    for (char c : whole) ms = ms * 10 + (c - '0');
    ms *= 1000;
    int64_t scale = 100;
    for (char c : frac) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    return ms;
}

constexpr std::array<std::string_view, 13> kSoundWords = {
    "music", "applause", "laughter", "cheering",   "sigh", "groan",  "panting",
    "cough", "sound",    "noise",    "tiếng động", "nhạc", "vỗ tay",
};

bool starts_with_sound_word(std::string_view s, size_t at) {
    std::string_view rest = s.substr(at);
    for (auto w : kSoundWords)
        if (rest.starts_with(w)) return true;
    return false;
}

}  // namespace

namespace {

bool ascii_blank(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Up to 9 ASCII digits at `i`; false when there are none or more.
bool small_number(std::string_view s, size_t& i, int64_t& v) {
    size_t start = i;
    v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (i - start == 9) return false;
        v = v * 10 + (s[i++] - '0');
    }
    return i > start;
}

// The usual forms ("HH:MM:SS,mmm", "MM:SS.mmm", "H:MM:SS.cc") in plain ASCII, read in one pass;
// false sends anything else to the general reading, which gives the same value for these.
bool quick_timestamp(std::string_view s, int64_t& ms) {
    size_t i = 0;
    while (i < s.size() && ascii_blank(s[i])) ++i;
    int64_t parts[3];
    int n = 0;
    while (true) {
        if (!small_number(s, i, parts[n++])) return false;
        if (i < s.size() && s[i] == ':' && n < 3) {
            ++i;
            continue;
        }
        break;
    }
    if (n < 2) return false;
    int64_t frac = 0;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        int64_t scale = 100;
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (i - start == 3) return false;
            frac += (s[i++] - '0') * scale;
            scale /= 10;
        }
    }
    if (i < s.size() && !ascii_blank(s[i])) return false;
    int64_t hours = n == 3 ? parts[0] : 0;
    ms = hours * 3'600'000 + parts[n - 2] * 60'000 + parts[n - 1] * 1000 + frac;
    return true;
}

// "HH:MM:SS,mmm" and "MM:SS.mmm" (either mark) as they stand in nearly every SubRip and WebVTT
// header, checked place by place.
bool fixed_timestamp(std::string_view s, int64_t& ms) {
    size_t i = 0;
    while (i < s.size() && ascii_blank(s[i])) ++i;
    s.remove_prefix(i);
    if (s.size() < 9) return false;
    const char* c = s.data();
    auto d = [&](size_t k) { return unsigned(c[k] - '0') <= 9; };
    auto v = [&](size_t k) { return c[k] - '0'; };
    auto mark = [&](size_t k) { return c[k] == '.' || c[k] == ','; };
    auto ends = [&](size_t k) { return s.size() == k || ascii_blank(c[k]); };
    if (!(d(0) && d(1) && c[2] == ':' && d(3) && d(4))) return false;
    const int64_t a = v(0) * 10 + v(1), b = v(3) * 10 + v(4);
    if (s.size() >= 12 && c[5] == ':' && d(6) && d(7) && mark(8) && d(9) && d(10) && d(11) &&
        ends(12)) {
        ms = ((a * 60 + b) * 60 + v(6) * 10 + v(7)) * 1000 + v(9) * 100 + v(10) * 10 + v(11);
        return true;
    }
    if (mark(5) && d(6) && d(7) && d(8) && ends(9)) {
        ms = (a * 60 + b) * 1000 + v(6) * 100 + v(7) * 10 + v(8);
        return true;
    }
    return false;
}

}  // namespace

std::optional<int64_t> parse_timestamp(std::string_view text) {
    if (int64_t ms; fixed_timestamp(text, ms) || quick_timestamp(text, ms)) return ms;
    std::string_view word;
    size_t i = 0;
    while (i < text.size()) {
        size_t at = i;
        if (!is_space(next_code_point(text, i))) {
            i = at;
            break;
        }
    }
    size_t start = i;
    while (i < text.size()) {
        size_t at = i;
        if (is_space(next_code_point(text, i))) {
            i = at;
            break;
        }
    }
    word = text.substr(start, i - start);
    if (word.empty()) return std::nullopt;

    std::array<std::string_view, 3> parts;
    size_t n = 0, from = 0;
    for (size_t k = 0; k <= word.size(); ++k) {
        if (k < word.size() && word[k] != ':') continue;
        if (n == 3) return std::nullopt;
        parts[n++] = word.substr(from, k - from);
        from = k + 1;
    }
    if (n < 2) return std::nullopt;
    int64_t hours = 0;
    if (n == 3) {
        auto h = parse_int(parts[0]);
        if (!h) return std::nullopt;
        hours = *h;
    }
    auto minutes = parse_int(parts[n - 2]);
    if (!minutes) return std::nullopt;
    auto sec_ms = plain_seconds_ms(parts[n - 1]);
    if (!sec_ms) {
        std::string sec(parts[n - 1]);
        for (char& c : sec)
            if (c == ',') c = '.';
        auto seconds = parse_seconds(sec);
        if (!seconds) return std::nullopt;
        sec_ms = round_ms(*seconds);
    }
    int64_t ms = sat_add(sat_add(sat_mul(hours, 3'600'000), sat_mul(*minutes, 60'000)), *sec_ms);
    return std::clamp(ms, -kTimeLimitMs, kTimeLimitMs);
}

namespace {

// The three passes one after the other, for text that is not valid UTF-8 (whisper's split
// tokens): its code points are read as the white-space pass has always read them.
std::string clean_stepwise(std::string_view text) {
    if (!contains_any<'<', '{', '\\', '&'>(text)) return collapse_space(text);
    std::string out;
    out.reserve(text.size());
    // The last '>' and '}' tell at once whether one follows, so a line full of unclosed
    // brackets stays linear.
    const size_t last_gt = text.rfind('>');
    const size_t last_brace = text.rfind('}');
    const size_t npos = std::string_view::npos;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '{' && i + 1 < text.size() && text[i + 1] == '\\' && last_brace != npos &&
            last_brace > i) {
            out += ' ';
            i = text.find('}', i + 1) + 1;
        } else if (c == '<' && last_gt != npos && last_gt > i) {
            out += ' ';
            i = text.find('>', i + 1) + 1;
        } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n')) {
            out += ' ';
            i += 2;
        } else {
            // Up to the next byte that may start a tag.
            size_t run = i + 1;
            while (run < text.size() && text[run] != '<' && text[run] != '{' && text[run] != '\\')
                ++run;
            out.append(text.data() + i, run - i);
            i = run;
        }
    }
    if (out.find('&') == std::string::npos) return collapse_space(out);
    replace_all(out, "&nbsp;", " ");
    replace_all(out, "&lt;", "<");
    replace_all(out, "&gt;", ">");
    replace_all(out, "&quot;", "\"");
    replace_all(out, "&#39;", "'");
    replace_all(out, "&amp;", "&");
    return collapse_space(out);
}

// The bracket removal and the final test, once no letter or digit comes before the first
// bracket.
bool noise_from_brackets(std::string_view text) {
    const std::string lower = to_lower(text);
    const size_t npos = std::string::npos;

    std::string kept;
    kept.reserve(lower.size());
    size_t pos = 0;
    while (true) {
        size_t open = lower.find('[', pos);
        size_t close = open == npos ? npos : lower.find(']', open + 1);
        if (close == npos) {
            kept.append(lower, pos);
            break;
        }
        kept.append(lower, pos, open - pos);
        pos = close + 1;
    }

    std::string left;
    left.reserve(kept.size());
    pos = 0;
    size_t close = 0;
    bool have_close = false;
    while (true) {
        size_t open = kept.find('(', pos);
        if (open == npos) {
            left.append(kept, pos);
            break;
        }
        if (!have_close || close <= open) {
            close = kept.find(')', open + 1);
            have_close = true;
        }
        if (close == npos) {
            left.append(kept, pos);
            break;
        }
        if (starts_with_sound_word(kept, open + 1)) {
            left.append(kept, pos, open - pos);
            pos = close + 1;
        } else {
            left.append(kept, pos, open + 1 - pos);
            pos = open + 1;
        }
    }

    size_t i = 0;
    while (i < left.size())
        if (is_alnum(next_code_point(left, i))) return false;
    return true;
}

// The whole test on bytes that may not be valid UTF-8.
bool noise_stepwise(std::string_view text) {
    // Brackets only remove text from themselves on, so a letter or digit before the first one
    // always stays; without brackets nothing is removed.
    const size_t first_bracket = std::min(text.find('['), text.find('('));
    if (has_alnum_ignoring_case(text.substr(0, first_bracket))) return false;
    if (first_bracket == std::string_view::npos) return true;
    return noise_from_brackets(text);
}

// Bytes that the cleanup copies as they are: ASCII other than white space and the bytes
// that may start a tag or an entity.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 128; ++c) t[c] = true;
    for (char c : std::string_view(" \t\n\v\f\r<{\\&")) t[static_cast<unsigned char>(c)] = false;
    return t;
}();

struct Entity {
    std::string_view name;
    char to;  // '\0': a blank
};
constexpr Entity kEntities[] = {{"&nbsp;", '\0'}, {"&lt;", '<'},   {"&gt;", '>'},
                                {"&quot;", '"'},  {"&#39;", '\''}, {"&amp;", '&'}};

// Tags, entities and white space in one pass, appended to `out`. The entities are plain ASCII
// that no replacement can form or split, so one pass from the left decodes them as the passes
// in turn do. False, with `out` as it was, at the first invalid UTF-8.
bool append_clean_fast(std::string_view text, std::string& out) {
    const size_t base = out.size();
    const size_t n = text.size();
    const char* p = text.data();
    constexpr size_t unknown = std::string_view::npos - 1;
    size_t last_gt = unknown, last_brace = unknown;
    // Every blank written stands for at least one byte that wrote nothing, so the text's own
    // length is room enough.
    out.resize(base + n);
    char* const first = out.data() + base;
    char* dst = first;
    bool blank = false;
    auto emit = [&](const char* s, size_t len) {
        if (blank && dst != first) *dst++ = ' ';
        blank = false;
        memcpy(dst, s, len);
        dst += len;
    };
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x80) {
            Utf8Step step = scan_utf8(text, i);
            if (!step.valid) {
                out.resize(base);
                return false;
            }
            size_t q = i;
            if (is_space_slow(next_code_point_slow(text, q)))
                blank = true;
            else
                emit(p + i, step.length);
            i += step.length;
            continue;
        }
        if (kPlain[c]) {
            // Words with single blanks between them are already in their final form.
            auto plain = [&](size_t k) { return kPlain[static_cast<unsigned char>(p[k])]; };
            size_t run = i + 1;
            while (run < n) {
                if (plain(run)) {
                    ++run;
                } else if (p[run] == ' ' && run + 1 < n && plain(run + 1)) {
                    run += 2;
                } else {
                    break;
                }
            }
            emit(p + i, run - i);
            i = run;
            continue;
        }
        switch (c) {
            case '<':
                if (last_gt == unknown) last_gt = text.rfind('>');
                if (last_gt != std::string_view::npos && last_gt > i) {
                    blank = true;
                    i = text.find('>', i + 1) + 1;
                    continue;
                }
                break;
            case '{':
                if (i + 1 < n && p[i + 1] == '\\') {
                    if (last_brace == unknown) last_brace = text.rfind('}');
                    if (last_brace != std::string_view::npos && last_brace > i) {
                        blank = true;
                        i = text.find('}', i + 1) + 1;
                        continue;
                    }
                }
                break;
            case '\\':
                if (i + 1 < n && (p[i + 1] == 'N' || p[i + 1] == 'n')) {
                    blank = true;
                    i += 2;
                    continue;
                }
                break;
            case '&': {
                const std::string_view rest = text.substr(i);
                const Entity* hit = nullptr;
                for (const Entity& e : kEntities)
                    if (rest.starts_with(e.name)) {
                        hit = &e;
                        break;
                    }
                if (!hit) break;
                if (hit->to == '\0')
                    blank = true;
                else
                    emit(&hit->to, 1);
                i += hit->name.size();
                continue;
            }
            default:  // ASCII white space
                blank = true;
                ++i;
                continue;
        }
        emit(p + i, 1);
        ++i;
    }
    out.resize(size_t(dst - out.data()));
    return true;
}

}  // namespace

void append_clean_cue_text(std::string_view text, std::string& out) {
    if (!append_clean_fast(text, out)) out += clean_stepwise(text);
}

std::string clean_cue_text(std::string_view text) {
    std::string out;
    append_clean_cue_text(text, out);
    return out;
}

bool is_noise_cue(std::string_view text) {
    // Brackets only remove text from themselves on, so a letter or digit before the first one
    // always stays; without brackets nothing is removed.
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z')) return false;
            if (b == '[' || b == '(') return noise_from_brackets(text);
            ++i;
            continue;
        }
        Utf8Step step = scan_utf8(text, i);
        if (!step.valid) return noise_stepwise(text);
        if (has_alnum_ignoring_case(text.substr(i, step.length))) return false;
        i += step.length;
    }
    return true;
}
