// The settings.json reader on any bytes; what it accepts is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = parse_settings_file(text);
    if (!read) return 0;
    Settings s = sanitize_settings(*read);
    auto back = parse_settings_file(settings_file_text(s));
    if (!back || sanitize_settings(*back) != s) __builtin_trap();
    return 0;
}
