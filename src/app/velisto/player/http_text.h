#pragma once
// Small ASCII helpers for HTTP heads: names compare without case, values lose their padding.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace player {

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

inline std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The first header of that name, or null.
inline const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& h,
                                      std::string_view name) {
    const std::string want = ascii_lower(name);
    for (const auto& [k, v] : h)
        if (ascii_lower(k) == want) return &v;
    return nullptr;
}

}  // namespace player
