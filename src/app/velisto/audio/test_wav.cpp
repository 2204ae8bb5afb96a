/*
 * Loads a WAV file into memory as mono floats. After the size and the RIFF/WAVE header are
 * checked, the chunks are walked from byte 12: a format chunk updates the sample layout, a data
 * chunk is read and ends the walk, others are skipped. Reads are positioned, so no file offset is
 * shared between steps.
 */
#include "test_wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velisto::audio {
namespace {

std::string os_error(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Owns the descriptor, so each early return of the loader closes it; copying is barred because two
// owners would close it twice.
class File {
  public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Exactly n bytes at `pos`; a short read is an error.
    Result<void> read_at(std::uint64_t pos, unsigned char* buf, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, buf + done, n - done, off_t(pos + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                return Err(os_error(errno));
            }
            // Zero means end of file; without this return the loop would never finish.
            if (r == 0) return Err("failed to fill whole buffer");
            done += std::size_t(r);
        }
        return {};
    }

  private:
    int fd_;
};

std::uint16_t u16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

}  // namespace

// Adds the 8-byte header, the size and a pad byte for odd sizes: a chunk at 12 of 16 bytes leads
// to 36, one at 36 of 5 bytes to 50. The added part is computed in 64 bits, so only the sum with p
// can overflow.
std::optional<std::uint64_t> next_chunk_position(std::uint64_t p, std::uint32_t size) {
    std::uint64_t next = 0;
    if (__builtin_add_overflow(p, std::uint64_t(8) + size + (size & 1u), &next)) return {};
    return next;
}

Result<TestWav> load_test_wav(const std::optional<std::string>& path) {
    if (!path) return Err("file_path");
    struct stat st;
    // lstat looks at the link itself, so a symbolic link is refused just like a folder.
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Err("khong tim thay file WAV: " + *path);

    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(os_error(errno));
    File file(fd);
    // Asked again through the descriptor, so the length belongs to the file that is actually read.
    if (::fstat(fd, &st) != 0) return Err(os_error(errno));
    const auto len = std::uint64_t(st.st_size);
    // The smallest usual layout takes 44 bytes: 12 of RIFF header, 24 of format chunk and 8 of
    // data header.
    if (len <= 43) return Err("file WAV qua ngan");

    unsigned char head[12];
    if (auto r = file.read_at(0, head, sizeof head); !r) return Err(r.error());
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return Err("khong phai file RIFF/WAVE hop le");

    // These defaults apply when a data chunk comes before any format chunk.
    std::uint32_t channels = 1, rate = 16000, bits = 16;
    std::vector<unsigned char> data;
    for (std::uint64_t p = 12;;) {
        unsigned char hdr[8];
        if (auto r = file.read_at(p, hdr, sizeof hdr); !r) return Err(r.error());
        const std::uint32_t size = u32(hdr + 4);
        // Only the first 16 bytes are needed; a longer format chunk is still skipped by its full
        // size.
        if (std::memcmp(hdr, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (auto r = file.read_at(p + 8, fmt, sizeof fmt); !r) return Err(r.error());
            channels = u16(fmt + 2);
            if (channels == 0) channels = 1;
            rate = u32(fmt + 4);
            bits = u16(fmt + 14);
        } else if (std::memcmp(hdr, "data", 4) == 0) {
            if (bits != 16) return Err("chi ho tro WAV PCM 16-bit");
            const std::uint64_t start = p + 8;
            // A declared size past the end is cut to what is there: with 1044 bytes in the file
            // and a start of 44, at most 1000 are read.
            const std::uint64_t n = start > len ? 0 : std::min<std::uint64_t>(size, len - start);
            data.resize(n);
            if (n > 0) {
                if (auto r = file.read_at(start, data.data(), n); !r) return Err(r.error());
            }
            break;
        }
        auto next = next_chunk_position(p, size);
        if (!next) return Err("vi tri chunk WAV bi tran");
        std::uint64_t end = 0;
        // The next header must fit whole, so a file without a data chunk ends here with an error
        // instead of a read past its end.
        if (__builtin_add_overflow(*next, std::uint64_t(8), &end) || end > len)
            return Err("chi ho tro WAV PCM 16-bit");
        p = *next;
    }

    TestWav wav;
    wav.rate = rate;
    // Both divisions round down, dropping an incomplete last frame: 10 bytes of stereo give 2
    // frames and leave 2 bytes unused.
    const std::size_t frames = data.size() / 2 / channels;
    wav.samples.resize(frames);
    const float div = static_cast<float>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channels; ++c) {
            auto v = static_cast<std::int16_t>(u16(&data[(i * channels + c) * 2]));
            sum += static_cast<float>(v) * (1.0f / 32768.0f);
        }
        wav.samples[i] = sum / div;
    }
    return wav;
}

}  // namespace velisto::audio
