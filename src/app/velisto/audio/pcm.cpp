/*
 * Converts captured sound for sending: device frames are averaged to mono floats, which are then
 * resampled to 16-bit bytes. No state is kept between calls, so packets can be converted
 * independently.
 */
#include "pcm.h"

#include "json.h"

#include <cmath>
#include <cstring>

namespace velisto::audio {

Pcm16 resample_to_i16(const float* x, std::size_t n, std::uint32_t s, std::uint32_t t) {
    Pcm16 out;
    if (n == 0 || s == 0 || t == 0) return out;
    // Input samples per output sample: 48000 to 16000 gives 3, so 480 samples become 160, read at
    // 0, 3, 6 and so on. Two samples at that ratio floor to an empty result.
    const double ratio = double(s) / double(t);
    const double len = std::floor(double(n) / ratio);
    const std::uint64_t m = len <= 0.0 ? 0 : static_cast<std::uint64_t>(len);
    out.resize(m * 2);
    unsigned char* p = out.data();
    for (std::uint64_t i = 0; i < m; ++i) {
        const double pos = double(i) * ratio;
        const auto k = static_cast<std::uint64_t>(pos);
        const float a = k < n ? x[k] : 0.0f;
        // After the last sample its value is held: 24000 to 48000 with two samples reads position
        // 1.5, where k + 1 is past the end.
        const float b = k + 1 < n ? x[k + 1] : a;
        const auto frac = static_cast<float>(pos - double(k));
        float v = (b - a) * frac + a;
        std::int16_t q = 0;
        // NaN would pass both clamp comparisons unchanged, and casting it to an integer is
        // undefined, so it becomes 0.
        if (!std::isnan(v)) {
            v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
            // Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767.
            float r = std::round(v * 32767.0f);  // half away from zero
            r = r < -32768.0f ? -32768.0f : (r > 32767.0f ? 32767.0f : r);
            q = static_cast<std::int16_t>(r);
        }
        const auto u = static_cast<std::uint16_t>(q);
        *p++ = static_cast<unsigned char>(u & 0xFF);
        *p++ = static_cast<unsigned char>(u >> 8);
    }
    return out;
}

void mix_down(const platform::CapturePacket& packet, const platform::MixFormat& format,
              std::vector<float>& out) {
    const std::uint32_t frames = packet.frames;
    // Zeros keep the stream as long as the sound it stands for.
    if (packet.silent || packet.data == nullptr) {
        out.insert(out.end(), frames, 0.0f);
        return;
    }
    // A channel count of zero is read as mono, which avoids dividing by zero.
    const unsigned ch = format.channels == 0 ? 1 : format.channels;
    const float div = static_cast<float>(ch);
    const unsigned char* d = packet.data;
    // Float needs 32 bits; any other float width falls through to the 16-bit reading.
    if (format.is_float && format.bits == 32) {
        for (std::uint32_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (unsigned c = 0; c < ch; ++c) {
                float v;
                // Copied bytewise because the packet pointer need not be aligned for float.
                std::memcpy(&v, d + (std::size_t(f) * ch + c) * 4, 4);
                sum += v;
            }
            out.push_back(sum / div);
        }
    } else if (format.bits == 16) {
        for (std::uint32_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (unsigned c = 0; c < ch; ++c) {
                const unsigned char* s = d + (std::size_t(f) * ch + c) * 2;
                auto v =
                    static_cast<std::int16_t>(std::uint16_t(s[0]) | (std::uint16_t(s[1]) << 8));
                sum += static_cast<float>(v) * (1.0f / 32768.0f);
            }
            out.push_back(sum / div);
        }
    }
}

std::string pcm_json_text(const unsigned char* bytes, std::size_t n) {
    return byte_list_text(bytes, n);
}

}  // namespace velisto::audio
