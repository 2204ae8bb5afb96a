// The text helpers on their own: time stamps, cleanup, the noise filter, sentence ends, and
// the rolling-caption clean-up on cues cut from the input.
#include <cstddef>
#include <cstdint>

#include "subtitle.h"
#include "text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = decode_utf8_lossy({reinterpret_cast<const char*>(data), size});
    (void)parse_timestamp(text);
    std::string cleaned = clean_cue_text(text);
    (void)is_noise_cue(text);
    (void)ends_sentence(text);
    std::vector<Cue> cues;
    int64_t t = 0;
    for (auto line : split_space(cleaned)) {
        int64_t len = int64_t(line.size()) * 700 - 300;
        cues.push_back(Cue{std::string(line), {}, t, t + len});
        t += len / 2;
    }
    (void)segment_cues(dedupe_rolling_cues(cues));
    return 0;
}
