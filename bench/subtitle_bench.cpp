// Subtitle files of a feature film (2,000 cues as SubRip, WebVTT and Advanced SubStation) and
// a one-hour whisper transcript, read and segmented; next to Debian's python3-srt parsing the
// same SubRip file in the same run (target: at least 20 times faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "subtitle.h"
#include "text_util.h"

namespace {

constexpr int kCues = 2000;

std::string stamp(long ms, char sep, bool ass = false) {
    char buf[32];
    long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    if (ass)
        snprintf(buf, sizeof buf, "%ld:%02ld:%02ld.%02ld", h, m, s, f / 10);
    else
        snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld%c%03ld", h, m, s, sep, f);
    return buf;
}

const char* kLines[] = {
    "We should get going before the <i>rain</i> starts.",
    "I told you, I never saw him after that night.",
    "- Where are you going?\n- Home. It's late.",
    "[door slams]",
    "That's not what I meant, and you know it.",
    "Việt Nam is beautiful in the spring, isn't it?",
};

// Cue i runs 1.8 s and the next starts 200 ms later, like dialogue.
template <class F>
void each_cue(F f) {
    for (int i = 0; i < kCues; ++i) {
        long start = 1000 + i * 2000L;
        f(i, start, start + 1800, std::string(kLines[i % 6]));
    }
}

std::string make_srt() {
    std::string out;
    each_cue([&](int i, long a, long b, const std::string& t) {
        out += std::to_string(i + 1) + "\n" + stamp(a, ',') + " --> " + stamp(b, ',') + "\n" + t +
               "\n\n";
    });
    return out;
}

std::string make_vtt() {
    std::string out = "WEBVTT\n\n";
    each_cue([&](int, long a, long b, const std::string& t) {
        out += stamp(a, '.') + " --> " + stamp(b, '.') + " align:start position:10%\n" + t + "\n\n";
    });
    return out;
}

std::string make_ass() {
    std::string out =
        "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Name, "
        "MarginL, MarginR, MarginV, Effect, Text\n";
    each_cue([&](int, long a, long b, std::string t) {
        for (size_t p; (p = t.find('\n')) != std::string::npos;) t.replace(p, 1, "\\N");
        out += "Dialogue: 0," + stamp(a, '.', true) + "," + stamp(b, '.', true) +
               ",Default,,0,0,0,,{\\an8}" + t + "\n";
    });
    return out;
}

// One hour of speech: items of about 5 s, each with its word tokens and time marks.
std::string make_whisper() {
    std::string out = "{\"systeminfo\":\"bench\",\"transcription\":[";
    const char* words[] = {" we",     " should", " get",  " go",     "ing",
                           " before", " the",    " rain", " starts", "."};
    for (long t = 0, n = 0; t < 3600000; t += 5000, ++n) {
        if (n) out += ",";
        out += "{\"timestamps\":{\"from\":\"x\",\"to\":\"y\"},\"offsets\":{\"from\":" +
               std::to_string(t) + ",\"to\":" + std::to_string(t + 4800) +
               "},\"text\":\" we should get going before the rain starts.\",\"tokens\":[";
        out += "{\"text\":\"[_BEG_]\",\"offsets\":{\"from\":" + std::to_string(t) +
               ",\"to\":" + std::to_string(t) + "},\"id\":50365,\"p\":0.9}";
        for (int w = 0; w < 10; ++w) {
            long a = t + w * 480;
            out += ",{\"text\":\"" + std::string(words[w]) +
                   "\",\"timestamps\":{\"from\":\"a\","
                   "\"to\":\"b\"},\"offsets\":{\"from\":" +
                   std::to_string(a) + ",\"to\":" + std::to_string(a + 480) +
                   "},\"id\":1,\"p\":0.95,\"t_dtw\":-1}";
        }
        out += ",{\"text\":\"[_TT_240]\",\"offsets\":{\"from\":" + std::to_string(t + 4800) +
               ",\"to\":" + std::to_string(t + 4800) + "},\"id\":50605,\"p\":0.5}]}";
    }
    return out + "]}";
}

struct Files {
    std::string dir = "/tmp/velisto-subtitle-bench";
    std::string srt = dir + "/film.srt", vtt = dir + "/film.vtt", ass = dir + "/film.ass",
                json = dir + "/talk.json";
    Files() {
        std::filesystem::create_directories(dir);
        std::ofstream(srt) << make_srt();
        std::ofstream(vtt) << make_vtt();
        std::ofstream(ass) << make_ass();
        std::ofstream(json) << make_whisper();
    }
};

const Files& files() {
    static Files f;
    return f;
}

void run_file(benchmark::State& state, const std::string& path) {
    size_t segs = 0;
    for (auto _ : state) {
        auto s = parse_subtitle_file(path);
        segs = s.size();
        benchmark::DoNotOptimize(s);
    }
    state.counters["segments"] = double(segs);
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(path)));
}

void BM_Srt2000(benchmark::State& s) {
    run_file(s, files().srt);
}
void BM_Vtt2000(benchmark::State& s) {
    run_file(s, files().vtt);
}
void BM_Ass2000(benchmark::State& s) {
    run_file(s, files().ass);
}
void BM_WhisperOneHour(benchmark::State& s) {
    run_file(s, files().json);
}
BENCHMARK(BM_Srt2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtt2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ass2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhisperOneHour)->Unit(benchmark::kMillisecond);

// Best of 20: the whole pipeline, or (reader_only) reading the file and its cues, which is
// the work python3-srt's parse does.
double ours_ms(const std::string& path, bool reader_only = false) {
    auto once = [&] {
        if (!reader_only) return parse_subtitle_file(path).size();
        // Read in one piece, as python3-srt's open().read() does (a stream iterator would time
        // the iterator), and checked as UTF-8 as the pipeline does.
        std::ifstream f(path, std::ios::binary | std::ios::ate);
        std::string bytes(size_t(f.tellg()), '\0');
        f.seekg(0);
        f.read(bytes.data(), std::streamsize(bytes.size()));
        if (!is_valid_utf8(bytes)) bytes = decode_utf8_lossy(bytes);
        return read_srt_vtt(bytes).size();
    };
    (void)once();
    double best = 1e9;
    for (int r = 0; r < 20; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto s = once();
        benchmark::DoNotOptimize(s);
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count());
    }
    return best;
}

// Best of 20 parses of the same file by python3-srt (file read included, as for ours).
double python_srt_ms(const std::string& path) {
    std::string cmd =
        "/usr/bin/python3 -c 'import srt,sys,time\n"
        "best=1e9\n"
        "for _ in range(20):\n"
        " t=time.perf_counter(); "
        "s=list(srt.parse(open(sys.argv[1],encoding=\"utf-8-sig\").read()))\n"
        " best=min(best,time.perf_counter()-t)\n"
        "print(best*1000)' " +
        path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double ms = -1;
    if (fscanf(p, "%lf", &ms) != 1) ms = -1;
    pclose(p);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    files();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double ours = ours_ms(files().srt);
    double reader = ours_ms(files().srt, true);
    double py = python_srt_ms(files().srt);
    if (py < 0) {
        printf(
            "2,000-cue SubRip: ours %.3f ms; python3-srt not available (apt-get install "
            "python3-srt)\n",
            ours);
        return 0;
    }
    printf(
        "2,000-cue SubRip, best of 20: ours %.3f ms (read, clean, segment), python3-srt %.3f "
        "ms (parse only): %.1fx faster (target >= 20x)\n",
        ours, py, py / ours);
    printf(
        "2,000-cue SubRip, best of 20: our reader alone %.3f ms (read, cues with cleaned text): "
        "%.1fx faster than python3-srt\n",
        reader, py / reader);
    return 0;
}
