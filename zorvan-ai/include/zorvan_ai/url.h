#pragma once
// The subset of the WHATWG URL Standard the provider rules need: parsing an absolute URL
// (special schemes with domain, IPv4 and IPv6 hosts; others with opaque hosts or paths),
// serialising it, and the origin. Plus the base-URL rules of the providers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvan_ai/lib.h"

namespace zai {

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialised: IPv6 in brackets
    std::optional<std::uint16_t> port;  // absent also when it is the scheme's default
    bool opaque_path = false;
    std::vector<std::string> path;  // segments, or the one opaque path
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    std::string href() const;
};

// No base URL: relative input fails.
std::optional<Url> parse_url(std::string_view input);

bool is_local_or_lan_host(const Url& url);
// The ASCII serialisation of the origin, "null" for an opaque one, "" when `text` is no URL.
std::string url_origin(std::string_view text);
// The provider's base URL; "" when there is no usable address.
std::string provider_base_url(const json& settings, const ProviderInfo& row);

}  // namespace zai
