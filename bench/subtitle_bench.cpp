// Subtitle files of a feature film (2,000 cues as SubRip, WebVTT and Advanced SubStation) and
// a one-hour whisper transcript, read and segmented; next to Debian's python3-srt parsing the
// same SubRip file in the same run (target: at least 20 times faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

// One run of the whole pipeline, or (reader_only) of reading the file and its cues, which is
// the work python3-srt's parse does, in milliseconds.
double ours_ms(const std::string& path, bool reader_only) {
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
    auto t0 = std::chrono::steady_clock::now();
    auto s = once();
    benchmark::DoNotOptimize(s);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// python3-srt in a process of its own that parses the file (file read included, as for ours)
// each time it is asked and answers the milliseconds, so that its runs and ours can alternate.
class PythonSrt {
  public:
    explicit PythonSrt(const std::string& path) {
        int to[2], from[2];
        if (pipe(to) != 0) return;
        if (pipe(from) != 0) {
            close(to[0]);
            close(to[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to[0], 0);
            dup2(from[1], 1);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
            execl("/usr/bin/python3", "python3", "-c",
                  "import srt,sys,time\n"
                  "for _ in sys.stdin:\n"
                  " t=time.perf_counter()\n"
                  " s=list(srt.parse(open(sys.argv[1],encoding='utf-8-sig').read()))\n"
                  " print((time.perf_counter()-t)*1000,flush=True)\n",
                  path.c_str(), nullptr);
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        ask_ = fdopen(to[1], "w");
        answer_ = fdopen(from[0], "r");
    }
    ~PythonSrt() {
        if (ask_) fclose(ask_);
        if (answer_) fclose(answer_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // One parse, or -1 when python3-srt is not there.
    double once() {
        if (!ask_ || !answer_) return -1;
        fputs("go\n", ask_);
        fflush(ask_);
        double ms;
        return fscanf(answer_, "%lf", &ms) == 1 ? ms : -1;
    }

  private:
    pid_t pid_ = -1;
    FILE* ask_ = nullptr;
    FILE* answer_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    files();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ours and python3-srt take turns, one run each, pinned to one CPU (the child inherits
    // it): on a shared machine a CPU slowed for a while then slows both alike. Best of each.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    signal(SIGPIPE, SIG_IGN);
    constexpr int kTurns = 40;
    double ours = 1e9, reader = 1e9, py = 1e9;
    {
        PythonSrt python(files().srt);
        for (int turn = 0; turn <= kTurns && py >= 0; ++turn) {
            double o = ours_ms(files().srt, false), r = ours_ms(files().srt, true);
            double p = python.once();
            if (p < 0) py = -1;
            if (turn == 0 || p < 0) continue;  // the first turn warms up
            ours = std::min(ours, o);
            reader = std::min(reader, r);
            py = std::min(py, p);
        }
    }
    if (py < 0) {
        printf(
            "2,000-cue SubRip: ours %.3f ms; python3-srt not available (apt-get install "
            "python3-srt)\n",
            ours);
        return 0;
    }
    printf(
        "2,000-cue SubRip, best of 40 turns on one CPU: ours %.3f ms (read, clean, segment), "
        "python3-srt %.3f "
        "ms (parse only): %.1fx faster (target >= 20x)\n",
        ours, py, py / ours);
    printf(
        "2,000-cue SubRip, best of 40 turns on one CPU: our reader alone %.3f ms (read, cues with "
        "cleaned text): "
        "%.1fx faster than python3-srt\n",
        reader, py / reader);
    return 0;
}
