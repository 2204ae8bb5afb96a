#pragma once
// Random bytes from the system's random source.
#include <cstddef>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// Fills `out` with `n` random bytes; the system's message when the source fails.
tl::expected<void, std::string> random_bytes(void* out, std::size_t n);

// `bytes` random bytes as lower-case hexadecimal, two digits per byte (4 unless told).
tl::expected<std::string, std::string> random_hex_token(std::size_t bytes = 4);

}  // namespace platform
