#pragma once
// UTF-8 helpers shared by the library and its callers.
#include <cstddef>
#include <string>
#include <string_view>

namespace zai {

bool valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view s);
// Removes Unicode white space at both ends; `s` must be valid UTF-8.
std::string_view trim_unicode(std::string_view s);
// The first `n` code points of valid UTF-8 text.
std::string first_code_points(std::string_view s, std::size_t n);

}  // namespace zai
