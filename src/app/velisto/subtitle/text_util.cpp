/*
 * Turns raw subtitle bytes into valid UTF-8, then walks that text by code point to classify,
 * lower-case, trim, split and join it. Decoding and validation accept arbitrary bytes and use
 * scan_utf8 past ASCII; the code-point functions take the length from the lead byte without
 * checking it, so decoding has to come first. ASCII is settled in byte loops, partly eight bytes
 * at a time, and other characters go to binary searches in the included tables. Trimming and
 * splitting return views into the caller's text, which must outlive them.
 */
#include "text_util.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "utf8_scan.h"

namespace {

struct CodeRange {
    char32_t first, last;
};
struct CaseMap {
    char32_t from, to;
};

#include "unicode_tables.inc"

template <size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
    // upper_bound finds the first range that starts after cp, so only the range before it can hold
    // cp. This needs the table sorted by `first` without overlaps. With ranges 10-20 and 30-40, cp
    // 25 lands on the second, and the check against 20 fails.
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(table) && cp <= std::prev(it)->last;
}

char32_t lower_of(char32_t cp) {
    auto it = std::lower_bound(std::begin(kLowerMap), std::end(kLowerMap), cp,
                               [](const CaseMap& m, char32_t c) { return m.from < c; });
    // A code point with no entry maps to itself. The search needs kLowerMap sorted by `from`.
    return it != std::end(kLowerMap) && it->from == cp ? it->to : cp;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t run = i;
        // Eight bytes at a time while none has its high bit set.
        while (run + 8 <= bytes.size()) {
            uint64_t w;
            // memcpy reads the word at any alignment; a plain pointer cast would not be allowed
            // to. The mask has the top bit of each byte, so the test is independent of byte order.
            memcpy(&w, bytes.data() + run, 8);
            if (w & 0x8080808080808080ull) break;
            run += 8;
        }
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size()) break;
        Utf8Step step = scan_utf8(bytes, i);
        if (step.valid)
            out.append(bytes.data() + i, step.length);
        else
            out += "\xEF\xBF\xBD";
        // A valid sequence and a replaced one both advance by step.length, so the bytes after a
        // bad sequence are examined afresh.
        i += step.length;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        while (i + 8 <= bytes.size()) {
            uint64_t w;
            memcpy(&w, bytes.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        if (i >= bytes.size()) break;
        Utf8Step step = scan_utf8(bytes, i);
        // The same walk as decode_utf8_lossy, but the first sequence it would replace settles the
        // answer.
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

char32_t next_code_point_slow(std::string_view s, size_t& pos) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    // n is the number of continuation bytes. An ASCII byte would also get n = 1 and swallow its
    // neighbour, so callers must handle bytes below 0x80 themselves, as next_code_point does.
    int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    // The mask keeps the payload of the lead byte: 5, 4 or 3 bits for n = 1, 2 or 3. For C3 A9,
    // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
    char32_t cp = b & (0x3F >> n);
    ++pos;
    for (int k = 0; k < n && pos < s.size(); ++k, ++pos)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
    return cp;
}

char32_t prev_code_point(std::string_view s, size_t& end) {
    size_t p = end;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. `end` must be above 0, since
    // p is decremented before it is tested. In "aé" with end = 3, p goes to 2, then 1, and `end`
    // becomes 1.
    do {
        --p;
    } while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80);
    end = p;
    size_t q = p;
    return next_code_point(s, q);
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // The lead byte takes the bits above the low six. U+00E9 gives 0xC0 | 3 = C3, then 0x80 |
        // 0x29 = A9; the longer forms add further groups of six.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_space_slow(char32_t cp) {
    return in_ranges(kSpaceRanges, cp);
}

bool is_alnum(char32_t cp) {
    if (cp < 0x80)
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return in_ranges(kAlnumRanges, cp);
}

std::string to_lower(std::string_view text) {
    std::string out;
    to_lower_into(text, out);
    return out;
}

namespace {

// Eight ASCII bytes with 'A'-'Z' turned to lower case, the others as they were.
uint64_t lower_ascii8(uint64_t w) {
    // Requires every byte below 0x80: the largest sum is then 0x7F + 0x3F = 0xBE, so no carry
    // reaches the next byte.
    constexpr uint64_t ones = 0x0101010101010101ull;
    uint64_t ge_a = w + ones * (0x80 - 'A');      // high bit set from 'A' on
    uint64_t gt_z = w + ones * (0x80 - 'Z' - 1);  // high bit set from '[' on
    // Only 'A'-'Z' has the high bit in ge_a but not in gt_z. Shifted right by two, that 0x80
    // becomes 0x20, the distance to lower case: 'A' 0x41 becomes 0x61, while '[' sets both bits
    // and stays.
    return w | (((ge_a ^ gt_z) & ones * 0x80) >> 2);
}

}  // namespace

void to_lower_into(std::string_view text, std::string& out) {
    // `text` must not be a view of `out`, which is emptied before the first read.
    out.clear();
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            size_t run = i;
            while (run + 8 <= text.size()) {
                uint64_t w;
                memcpy(&w, text.data() + run, 8);
                if (w & 0x8080808080808080ull) break;
                run += 8;
            }
            while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
            size_t at = out.size();
            // The run is written straight into the grown string. The pointer is taken after the
            // resize, which may move the buffer.
            out.resize(at + (run - i));
            char* dst = out.data() + at;
            size_t k = i;
            for (; k + 8 <= run; k += 8, dst += 8) {
                uint64_t w;
                memcpy(&w, text.data() + k, 8);
                w = lower_ascii8(w);
                memcpy(dst, &w, 8);
            }
            // The last bytes of the run, fewer than eight.
            for (; k < run; ++k, ++dst) {
                char c = text[k];
                *dst = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
            }
            i = run;
            continue;
        }
        char32_t cp = next_code_point(text, i);
        // U+0130 becomes 'i' plus U+0307, three bytes for two, so the reserved size is a starting
        // point and not a limit.
        if (cp == 0x130) {
            // The one unconditional full mapping longer than one character.
            out += "i\xCC\x87";
            continue;
        }
        append_utf8(out, lower_of(cp));
    }
}

std::string_view trim_end_space(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        size_t p = end;
        // The step back works on a copy, so `end` moves only once the character is known to be
        // white space.
        if (!is_space(prev_code_point(text, p))) break;
        end = p;
    }
    return text.substr(0, end);
}

std::string_view trim_space(std::string_view text) {
    text = trim_end_space(text);
    size_t i = 0;
    while (i < text.size()) {
        size_t p = i;
        if (!is_space(next_code_point(text, p))) break;
        i = p;
    }
    return text.substr(i);
}

void split_space_into(std::string_view text, std::vector<std::string_view>& words) {
    words.clear();
    // The pieces are views into `text`; no characters are copied.
    for_each_word(text,
                  [&](size_t from, size_t to) { words.push_back(text.substr(from, to - from)); });
}

std::vector<std::string_view> split_space(std::string_view text) {
    std::vector<std::string_view> words;
    split_space_into(text, words);
    return words;
}

std::string join_words(const std::vector<std::string_view>& words, size_t from, size_t to) {
    std::string out;
    // Joins the half-open range [from, to); `to` must not exceed words.size(). An empty range
    // gives an empty string.
    for (size_t k = from; k < to; ++k) {
        if (k > from) out += ' ';
        out += words[k];
    }
    return out;
}

namespace {

// Already one blank between pieces and none at the ends: most subtitle lines.
bool is_collapsed(std::string_view s) {
    bool prev_blank = true;  // a blank at the start is not collapsed
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == ' ') {
                if (prev_blank) return false;
                prev_blank = true;
            } else if (b >= 0x09 && b <= 0x0D) {
                return false;
            } else {
                prev_blank = false;
            }
            ++i;
            continue;
        }
        // White space beyond ASCII has to be replaced by a plain blank, so even a single one means
        // the text is not collapsed.
        if (is_space_slow(next_code_point_slow(s, i))) return false;
        prev_blank = false;
    }
    // A blank at the end fails here. Empty text leaves prev_blank at its initial true and needs
    // its own test.
    return !prev_blank || s.empty();
}

}  // namespace

std::string collapse_space(std::string_view text) {
    if (is_collapsed(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    // A blank is owed, not written, until the next visible character arrives. For " a \t b " the
    // first blank is ignored because `out` is empty, those after 'a' merge into one, and the last
    // is never written: "a b".
    bool pending_blank = false;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D)) {
            // A run of plain ASCII goes over in one piece.
            size_t run = i + 1;
            while (run < text.size()) {
                unsigned char c = static_cast<unsigned char>(text[run]);
                if (c >= 0x80 || c == ' ' || (c >= 0x09 && c <= 0x0D)) break;
                ++run;
            }
            if (pending_blank) out += ' ';
            pending_blank = false;
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        size_t at = i;
        if (is_space(next_code_point(text, i))) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(text.data() + at, i - at);
    }
    return out;
}

bool has_alnum_ignoring_case(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = next_code_point(text, i);
        // ASCII letters are alphanumeric in either case, so only other characters need the second
        // look in lower case.
        if (is_alnum(cp) || (cp >= 0x80 && is_alnum(lower_of(cp)))) return true;
    }
    return false;
}

size_t count_code_points(std::string_view text) {
    size_t n = 0;
    // Counts the bytes that are not continuation bytes, one per character of valid UTF-8: "é" has
    // two bytes and adds 1.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}
