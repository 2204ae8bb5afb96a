/*
 * Checks, repairs, trims and cuts UTF-8 text. The public functions step through their input with
 * sequence_length, which accepts one well-formed sequence or returns 0, and they differ in what a
 * 0 means: valid_utf8 fails, lossy_utf8 substitutes, trim_unicode stops and first_code_points
 * counts one byte. No state is kept between calls.
 */
#include "zorvan_ai/text.h"

#include <cstdint>

namespace zai {
namespace {

// Length of the valid sequence at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t* cp = nullptr) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t len;
    char32_t v;
    if (c < 0x80) {
        if (cp) *cp = c;
        // C0 and C1 are left out because they could only start overlong forms.
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, v = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 0x20AC.
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    if (cp) *cp = v;
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sequence_length(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sequence_length(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // One U+FFFD per bad byte, so a cut-off E2 82 becomes two of them.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// The result is a view into s, so the caller must keep those bytes alive.
std::string_view trim_unicode(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t cp = 0;
        std::size_t n = sequence_length(s, start, &cp);
        if (!n || !is_white_space(cp)) break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Steps back to the lead byte; the sequence there must fill the rest exactly, so a stray
        // continuation byte ends the trimming.
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
        char32_t cp = 0;
        std::size_t n = sequence_length(s, back, &cp);
        if (n != end - back || !is_white_space(cp)) break;
        end = back;
    }
    return s.substr(start, end - start);
}

// A valid sequence is never split, and an n beyond the end returns the whole text.
std::string first_code_points(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        std::size_t len = sequence_length(s, i);
        i += len ? len : 1;
    }
    return std::string(s.substr(0, i));
}

}  // namespace zai
