#pragma once
// The operating system's preferred random generator.
#include <cstddef>
#include <string>

namespace platform {

// Fills `out` with `n` random bytes; false when the generator fails.
bool random_bytes(void* out, std::size_t n);

// `bytes` random bytes as lower-case hex, two digits per byte. The program cannot go on
// without randomness: a failing generator ends it.
std::string random_hex_token(std::size_t bytes);

}  // namespace platform
