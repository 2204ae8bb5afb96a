#pragma once
// A segment's stretch of an item's audio as a small WAV file of its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

using ClipBytes = std::vector<unsigned char>;

// The samples from start − 300 ms (not below 0) to end + 300 ms (at least 200 ms in all) of a
// 16 kHz mono 16-bit WAV file, behind a fresh 44-byte header. Only the header window and the
// clip itself are read. None for any file problem or an empty range.
std::optional<ClipBytes> cut_segment_clip(const std::filesystem::path& wav, std::int64_t start_ms,
                                          std::int64_t end_ms);
