// The URL parser and the provider base-URL rules on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvan_ai/lib.h"
#include "zorvan_ai/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)zai::url_origin(text);
    if (auto url = zai::parse_url(text)) {
        (void)zai::is_local_or_lan_host(*url);
        // A serialised URL parses back to itself.
        std::string href = url->href();
        auto again = zai::parse_url(href);
        if (!again || again->href() != href) __builtin_trap();
    }
    zai::json settings = {{"providers", {{"custom", {{"baseUrl", text}}}}}};
    for (const auto& row : zai::provider_table()) (void)zai::provider_base_url(settings, row);
    return 0;
}
