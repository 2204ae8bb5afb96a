#pragma once
// One step of a UTF-8 decoder that follows the "maximal subpart" rule for invalid input.
#include <string_view>

struct Utf8Step {
    bool valid;
    size_t length;  // bytes of the sequence, or of the invalid subpart that one U+FFFD replaces
};

inline Utf8Step scan_utf8(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = at(i);
    if (b < 0x80) return {true, 1};
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {false, 1};
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {false, k};
        unsigned char c = at(i + k);
        if (c < lo || c > hi) return {false, k};
        lo = 0x80;
        hi = 0xBF;
    }
    return {true, need + 1};
}
