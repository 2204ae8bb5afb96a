/*
 * Turns a time range into a byte range and copies those bytes behind a newly written header.
 * cut_segment_clip widens the range, reads the start of the file, lets find_data walk its chunks
 * to learn where the samples sit, then seeks straight to the wanted bytes. Nothing is kept between
 * calls.
 */
#include "segment_clip.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "text_util.h"

namespace {

// 16000 samples a second at 2 bytes each make 32000 bytes a second, so 700 ms is 22400 bytes into
// the samples.
constexpr std::int64_t kBytesPerMs = 32;
constexpr std::uint64_t kHeaderWindow = 4096;

std::uint32_t u32le(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void put_u32(ClipBytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}
void put_u16(ClipBytes& out, std::uint16_t v) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}
void put_tag(ClipBytes& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

struct DataChunk {
    std::uint64_t start = 44;
    std::uint64_t length = 0;
};

// Where the samples are: the "data" chunk when the header window holds it, else byte 44 to
// the end of the file. None when the chunk walk overflows.
std::optional<DataChunk> find_data(const unsigned char* window, std::uint64_t window_len,
                                   std::uint64_t file_size) {
    std::uint64_t off = 12;
    while (off + 8 <= window_len) {
        std::uint32_t size = u32le(window + off + 4);
        if (std::memcmp(window + off, "data", 4) == 0) {
            DataChunk d;
            d.start = off + 8;
            // A size field larger than the rest of the file is cut to the bytes that are really
            // there.
            d.length = std::min<std::uint64_t>(size, file_size > d.start ? file_size - d.start : 0);
            return d;
        }
        // Chunks of odd size carry a pad byte: a 27-byte chunk at 12 puts the next one at 12 + 8 +
        // 27 + 1 = 48.
        std::uint64_t next;
        if (__builtin_add_overflow(off, 8 + std::uint64_t(size) + (size & 1), &next) || next < off)
            return std::nullopt;
        off = next;
    }
    // The caller has refused files under 44 bytes, so this cannot wrap.
    return DataChunk{44, file_size - 44};
}

}  // namespace

std::optional<ClipBytes> cut_segment_clip(const std::filesystem::path& wav, std::int64_t start_ms,
                                          std::int64_t end_ms) {
    const std::int64_t s = std::max<std::int64_t>(sat_sub(start_ms, 300), 0);
    std::int64_t e = sat_add(end_ms, 300);
    // Keeps the range forward when the end lies before the start: 5000 to 4500 widens to 4700 to
    // 4800, and the end then moves to 4900.
    if (e < sat_add(s, 200)) e = sat_add(s, 200);

    std::ifstream f(wav, std::ios::binary);
    if (!f) return std::nullopt;
    f.seekg(0, std::ios::end);
    const std::streamoff end_pos = f.tellg();
    if (end_pos < 44) return std::nullopt;
    const auto size = std::uint64_t(end_pos);

    unsigned char window[kHeaderWindow];
    const std::uint64_t window_len = std::min(size, kHeaderWindow);
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(window), std::streamsize(window_len))) return std::nullopt;
    if (std::memcmp(window, "RIFF", 4) != 0 || std::memcmp(window + 8, "WAVE", 4) != 0)
        return std::nullopt;
    auto data = find_data(window, window_len, size);
    if (!data) return std::nullopt;

    // s and e are not negative here, so the products saturate upwards only.
    const auto first = std::uint64_t(sat_mul(s, kBytesPerMs));
    // Rounding the length down to even keeps half a sample out of the clip.
    const std::uint64_t last =
        std::min(std::uint64_t(sat_mul(e, kBytesPerMs)), data->length & ~std::uint64_t(1));
    if (last <= first) return std::nullopt;
    const std::uint64_t n = last - first;
    // A clip is a few seconds; a range that does not fit the header's 32-bit size is refused.
    if (n > 0xFFFFFFFFull - 36) return std::nullopt;

    ClipBytes out;
    out.reserve(44 + n);
    put_tag(out, "RIFF");
    put_u32(out, std::uint32_t(n + 36));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    // The format is written from constants and the source's own is not consulted, so the caller
    // must pass sound already in it.
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, 16000);
    put_u32(out, 32000);
    put_u16(out, 2);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, std::uint32_t(n));
    out.resize(44 + n);
    f.seekg(std::streamoff(data->start + first));
    if (!f.read(reinterpret_cast<char*>(out.data() + 44), std::streamsize(n))) return std::nullopt;
    return out;
}
