// The test-mode WAV loader on any file contents.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_wav.h"

namespace {

// The path is made once per process, and each run reuses the same file.
const std::string& scratch_file() {
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / "fuzz-wav-XXXXXX").string();
        // mkstemp writes the final name over the X's in place; only the name is kept.
        int fd = mkstemp(p.data());
        if (fd < 0) abort();
        close(fd);
        std::atexit([] { std::remove(scratch_file().c_str()); });
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratch_file();
    // Opening with "wb" truncates, so no bytes of a longer earlier input remain.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && std::fwrite(data, 1, size, f) != size) abort();
    // Closing flushes the buffer, so the loader sees the whole input.
    std::fclose(f);
    auto wav = velisto::audio::load_test_wav(path);
    // Every sample comes from two bytes of the file.
    if (wav && wav->samples.size() > size / 2) __builtin_trap();
    return 0;
}
