#pragma once
// UTF-8 and character-class helpers of the subtitle readers. Text handed to them is valid UTF-8
// (it went through decode_utf8_lossy) unless a function says otherwise.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Valid UTF-8 with each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// Whether decode_utf8_lossy would give the bytes back unchanged.
bool is_valid_utf8(std::string_view bytes);

char32_t next_code_point_slow(std::string_view text, size_t& pos);
// The code point at `pos` of valid UTF-8; `pos` moves past it.
inline char32_t next_code_point(std::string_view text, size_t& pos) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    return next_code_point_slow(text, pos);
}
// The last code point before `end`; `end` moves to its first byte.
char32_t prev_code_point(std::string_view text, size_t& end);
void append_utf8(std::string& out, char32_t cp);

bool is_space_slow(char32_t cp);
inline bool is_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return is_space_slow(cp);
}
// Alphabetic or numeric.
bool is_alnum(char32_t cp);
std::string to_lower(std::string_view text);
// The same into `out`, replacing what it held, so a loop can keep one buffer.
void to_lower_into(std::string_view text, std::string& out);
// Whether the text, once in lower case, holds a letter or a digit.
bool has_alnum_ignoring_case(std::string_view text);

std::string_view trim_space(std::string_view text);

// The next piece between white space from `i` on, as [from, to); false when none is left.
inline bool next_word(std::string_view text, size_t& i, size_t& from, size_t& to) {
    const size_t n = text.size();
    // ASCII stays in the tight loops.
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
            ++i;
            continue;
        }
        size_t p = i;
        if (!is_space_slow(next_code_point_slow(text, p))) break;
        i = p;
    }
    if (i >= n) return false;
    from = i;
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
            ++i;
            continue;
        }
        size_t p = i;
        if (is_space_slow(next_code_point_slow(text, p))) break;
        i = p;
    }
    to = i;
    return true;
}

// Calls f(from, to) with the byte range of each piece between white space, in order.
template <class F>
void for_each_word(std::string_view text, F&& f) {
    size_t i = 0, from, to;
    while (next_word(text, i, from, to)) f(from, to);
}

std::string_view trim_end_space(std::string_view text);
std::vector<std::string_view> split_space(std::string_view text);
// The same into a vector kept by the caller, so a loop allocates once.
void split_space_into(std::string_view text, std::vector<std::string_view>& words);
// The pieces between white space joined by one blank.
std::string collapse_space(std::string_view text);
std::string join_words(const std::vector<std::string_view>& words, size_t from, size_t to);
size_t count_code_points(std::string_view text);

// Saturating 64-bit arithmetic for times that come from files.
inline int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
inline int64_t sat_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}
inline int64_t sat_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX;
    return r;
}
