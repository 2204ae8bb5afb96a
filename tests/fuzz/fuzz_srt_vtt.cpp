// SubRip/WebVTT reader and the segmenter behind it, on any bytes.
#include <cstddef>
#include <cstdint>

#include "subtitle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)parse_subtitle_bytes(bytes, SubtitleFormat::SrtVtt);
    return 0;
}
