#pragma once
// The WAV reader of the "file" source: 16-bit PCM only, mixed down to mono floats.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace velisto::audio {

struct TestWav {
    std::vector<float> samples;
    std::uint32_t rate = 16000;
};

Result<TestWav> load_test_wav(const std::optional<std::string>& path);

// The position of the chunk after one at `p` of `size` bytes (with its pad byte), or no value
// when it does not fit in 64 bits.
std::optional<std::uint64_t> next_chunk_position(std::uint64_t p, std::uint32_t size);

}  // namespace velisto::audio
