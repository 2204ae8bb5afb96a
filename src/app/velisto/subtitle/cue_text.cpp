// Time stamps, cue text cleanup and the sound-description filter.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "subtitle.h"
#include "text_util.h"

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

}  // namespace

std::optional<int64_t> parse_timestamp(std::string_view text) {
    if (int64_t ms; quick_timestamp(text, ms)) return ms;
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

std::string clean_cue_text(std::string_view text) {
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

bool is_noise_cue(std::string_view text) {
    // Brackets only remove text from themselves on, so a letter or digit before the first one
    // always stays; without brackets nothing is removed.
    const size_t first_bracket = std::min(text.find('['), text.find('('));
    if (has_alnum_ignoring_case(text.substr(0, first_bracket))) return false;
    if (first_bracket == std::string_view::npos) return true;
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
