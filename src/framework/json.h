#pragma once
// Every JSON value of the program: object keys keep their insertion order and integers stay
// distinct from floats (5 is not 5.0).
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using json = nlohmann::ordered_json;

// A byte list as JSON text, "[82,73,70]": what a list of byte numbers dumps to, written by a
// table instead of number by number.
inline std::string byte_list_text(const std::uint8_t* bytes, std::size_t n) {
    static const auto digits = [] {
        std::array<std::array<char, 4>, 256> t{};  // the digits, then their count in [3]
        for (int b = 0; b < 256; ++b) {
            std::string d = std::to_string(b);
            for (std::size_t i = 0; i < d.size(); ++i) t[b][i] = d[i];
            t[b][3] = char(d.size());
        }
        return t;
    }();
    std::string out;
    out.resize(2 + n * 4);
    char* p = out.data();
    *p++ = '[';
    for (std::size_t i = 0; i < n; ++i) {
        if (i) *p++ = ',';
        const auto& d = digits[bytes[i]];
        // Four bytes copied, the count advanced: a fixed-size copy the compiler inlines.
        __builtin_memcpy(p, d.data(), 4);
        p += d[3];
    }
    *p++ = ']';
    out.resize(p - out.data());
    return out;
}
inline std::string byte_list_text(const std::vector<std::uint8_t>& bytes) {
    return byte_list_text(bytes.data(), bytes.size());
}

// An answer whose JSON text is already written (a long list written row by row): a binary
// value of this subtype, written out as it stands. Use it as a whole answer only.
inline constexpr std::uint64_t kJsonTextSubtype = 0x4a53;
inline json json_text_value(const std::string& text) {
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonTextSubtype);
}

// Serialises without ever throwing: invalid UTF-8 becomes U+FFFD. A binary value (an answer
// that is a byte list) is written as its list of numbers; one of kJsonTextSubtype as its text.
inline std::string to_json_text(const json& v) {
    if (v.is_binary()) {
        const auto& b = v.get_binary();
        if (b.has_subtype() && b.subtype() == kJsonTextSubtype)
            return std::string(b.begin(), b.end());
        return byte_list_text(b);
    }
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}
