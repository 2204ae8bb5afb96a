#pragma once
// Sample conversions of the capture path: mix-down of a device packet to mono, the
// rate converter to 16-bit PCM, and the PCM message text sent to the page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_capture.h"

namespace velisto::audio {

using Pcm16 = std::vector<unsigned char>;

// Linear interpolation from `source_rate` to `target_rate`, signed 16-bit little-endian out.
// Each call starts again at position 0 and looks only at its own input.
Pcm16 resample_to_i16(const float* samples, std::size_t n, std::uint32_t source_rate,
                      std::uint32_t target_rate);
inline Pcm16 resample_to_i16(const std::vector<float>& x, std::uint32_t s, std::uint32_t t) {
    return resample_to_i16(x.data(), x.size(), s, t);
}

// Appends the packet's frames to `out` as mono floats (the mean of the channels). A silent
// packet or a gap appends zeros; a format other than 32-bit float or 16-bit integer appends
// nothing.
void mix_down(const platform::CapturePacket& packet, const platform::MixFormat& format,
              std::vector<float>& out);

// The PCM message: the bytes as a JSON array of decimal numbers, without spaces.
std::string pcm_json_text(const unsigned char* bytes, std::size_t n);
inline std::string pcm_json_text(const Pcm16& b) {
    return pcm_json_text(b.data(), b.size());
}

}  // namespace velisto::audio
