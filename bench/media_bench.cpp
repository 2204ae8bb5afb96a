// Media lessons, each next to a baseline measured in the same run:
// - preparing a 10-minute spoken file with a user subtitle (the whole run) next to ffmpeg's
//   conversion alone, and the program's own steps after it (parse, segment, store);
// - vl_media_segments of a 2,000-segment lesson next to the same SQL through plain sqlite3;
// - vl_media_segment_audio of a 5 s clip from a 1-hour file next to reading those bytes with
//   pread.
// Figures: p50_ms and p99_ms of single calls. Run: media_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "clock.h"
#include "commands.h"
#include "events.h"
#include "invoke.h"
#include "log.h"
#include "media.h"
#include "media_commands.h"
#include "media_pipeline.h"
#include "schema.h"
#include "segment_clip.h"
#include "slot.h"
#include "subtitle.h"
#include "tools.h"

namespace fs = std::filesystem;

namespace {

// Builds one temporary data directory on first use, with a database, a one-hour sound file and a
// ten-minute talk, and lets the benchmarks share it. Each benchmark hands a closure to timed(),
// which clocks single calls and passes the samples to report(). That sorts them and files p50 and
// p99 under the benchmark's name, where main() looks them up afterwards for its summary. The
// baselines reach the same data through a second sqlite3 connection, pread or ffmpeg. A failed
// check in must() ends the whole process.
constexpr int kSegments = 2000;
constexpr std::int64_t kHourMs = 3'600'000;

class NullResolver : public fw::Resolver {
  public:
    // The call has to sit in this destructor: once the base destructor runs, a virtual call no
    // longer reaches the deliver() below.
    ~NullResolver() override { settle_if_dropped(); }
    bool ok = false;
    std::string text;

  protected:
    void deliver(bool o, std::string t) override {
        ok = o;
        text = std::move(t);
    }
};

// Both arguments are evaluated even when the check passes, which is why callers write `c ? "" :
// c.error()` and do not ask a successful result for its error.
void must(bool ok, const std::string& what) {
    if (!ok) {
        fprintf(stderr, "%s\n", what.c_str());
        std::abort();
    }
}

// Writes exactly 44 bytes, the offset at which BM_pread_segment_audio expects the samples to
// begin. Numbers go out low byte first, as WAV requires, whatever the byte order of the machine.
void write_wav_header(std::ofstream& f, std::uint32_t data) {
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f.put(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        f.put(char(v & 0xff));
        f.put(char(v >> 8));
    };
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the samples, so 115,200,036
    // for the one-hour file.
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    // Bytes per second: 16,000 samples of 2 bytes on one channel. The 2 that follows is the size
    // of one such sample frame.
    u32(32000);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(data);
}

struct Store {
    fs::path dir;
    sqlite3* raw = nullptr;
    std::int64_t lesson = 0;  // 2,000 segments, a 1-hour audio file
    fs::path speech, subtitle;

    // The order matters: the data directory is set before any path is asked for, the database is
    // installed before fill() locks it, and fill() sets the lesson id that names the one-hour
    // file.
    Store() {
        char tmpl[] = "/tmp/velisto-media-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "logs");
        set_data_dir(dir);
        auto c = db::open_db(db::practice_db_path());
        must(bool(c), c ? "" : c.error());
        db::install_practice_db(std::move(*c));
        // Left empty on purpose of the call only; being static, it outlives this constructor, so a
        // registered command may hold on to the reference.
        static std::function<void()> hook;
        register_media_commands(hook);
        fill();
        // A second connection to the same file, used by the plain SQL baseline. It is opened for
        // writing because BM_cmd_segment_audio moves its segment through it between timed calls.
        must(sqlite3_open_v2(db::practice_db_path().c_str(), &raw, SQLITE_OPEN_READWRITE,
                             nullptr) == SQLITE_OK,
             "open");
        make_hour_file();
        make_spoken_file();
    }
    ~Store() {
        sqlite3_close(raw);
        db::close_practice_db();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void fill() {
        db::DbGuard g = db::lock_db();
        db::Connection& c = *g.connection();
        lesson = *db::insert_media_item(c, {"bench", "file", "/v.mp4", "en"});
        std::vector<std::string> texts;
        std::vector<db::NewSegment> segs;
        // All texts are built before the first segment takes one, so growth of this vector cannot
        // move a string that a segment merely points to.
        for (int i = 0; i < kSegments; ++i)
            texts.push_back("Segment number " + std::to_string(i) + " of a long lesson, spoken.");
        // Segments start 1,800 ms apart and last 1,500 ms, leaving gaps of 300 ms. The last one
        // runs from 3,598,200 to 3,599,700 ms, just inside the one-hour file.
        for (int i = 0; i < kSegments; ++i)
            segs.push_back({texts[i], i * 1800LL, i * 1800LL + 1500});
        must(bool(db::save_media_segments(c, lesson, segs, "user_file")), "segments");
        // Three tries on every third segment; a quarter of the segments starred.
        must(bool(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE "
                         "i < 1999) INSERT INTO media_attempts (segment_id, kind, input_text, "
                         "score, created_at) SELECT s.id, 'dictation', 'typed', (n.i % 10) / "
                         "10.0, n.i FROM n JOIN media_segments s ON s.idx = n.i % 667 * 3")),
             "attempts");
        // Neither this update nor the insert before it names a lesson, so both must run while the
        // main lesson is the only one stored. Here 500 of its 2,000 rows get a star.
        must(bool(c.exec("UPDATE media_segments SET starred = 1, due_at = idx WHERE idx % 4 = 0")),
             "stars");
        // 99 more lessons of 200 segments, each tried once, for the list of lessons.
        for (int k = 0; k < 99; ++k) {
            auto other = *db::insert_media_item(c, {"other", "youtube", "https://v", "vi"});
            // Copies the first 200 segments, so each of these lessons has the same texts and
            // times: 99 x 200 = 19,800 rows on top of the main lesson's 2,000.
            std::vector<db::NewSegment> few(segs.begin(), segs.begin() + 200);
            must(bool(db::save_media_segments(c, other, few, "youtube_auto")), "segments");
        }
        // Leaves out the main lesson, which already has its 2,000 attempts. The checkpoint then
        // moves the write-ahead log into the database file and empties it, so that the timed reads
        // do not have to go through the log of this bulk load.
        must(bool(c.exec("INSERT INTO media_attempts (segment_id, kind, input_text, score, "
                         "created_at) SELECT id, 'dictation', 'typed', 0.5, 1 FROM media_segments "
                         "WHERE media_id <> " +
                         std::to_string(lesson) + "; PRAGMA wal_checkpoint(TRUNCATE);")),
             "more attempts");
    }

    // One hour of 16 kHz mono 16-bit sound, as the preparation leaves it.
    void make_hour_file() {
        // One millisecond is 16 samples of 2 bytes, hence 32 bytes. An hour gives 115,200,000
        // bytes, which fits the 32-bit size fields of the header.
        const std::uint32_t data = std::uint32_t(kHourMs * 32);
        fs::create_directories(media_audio_path(lesson).parent_path());
        std::ofstream f(media_audio_path(lesson), std::ios::binary);
        write_wav_header(f, data);
        std::vector<char> block(1 << 20);
        // Scrambles the index so that the file holds varying bytes and not one long run of equal
        // ones.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = char(i * 2654435761u >> 24);
        // Writes 109 full blocks of 1 MiB and a last one of 905,216 bytes, so the length matches
        // the header exactly.
        for (std::uint32_t left = data; left;) {
            std::uint32_t n = std::min<std::uint32_t>(left, block.size());
            f.write(block.data(), n);
            left -= n;
        }
    }

    // Ten minutes of speech (espeak-ng looped by ffmpeg) and a subtitle of 200 cues.
    void make_spoken_file() {
        speech = dir / "talk.wav";
        subtitle = dir / "talk.srt";
        fs::path one = dir / "one.wav";
        // The short recording is looped without end and -t 600 cuts it at ten minutes. The &&
        // makes a failure of either tool show in the one exit status checked below.
        std::string cmd = "espeak-ng -v en -w '" + one.string() +
                          "' 'We are practising listening with a ten minute talk. Every line "
                          "comes back again and again.' && ffmpeg -v error -y -stream_loop -1 "
                          "-i '" +
                          one.string() + "' -t 600 -c:a pcm_s16le '" + speech.string() + "'";
        must(std::system(cmd.c_str()) == 0, "could not make the spoken file (espeak-ng, ffmpeg)");
        std::ofstream s(subtitle);
        // Formats a time as SRT wants it, with a comma before the milliseconds: 3,725,042 becomes
        // 01:02:05,042.
        auto stamp = [](std::int64_t ms) {
            char b[32];
            snprintf(b, sizeof b, "%02lld:%02lld:%02lld,%03lld", (long long)(ms / 3'600'000),
                     (long long)(ms / 60'000 % 60), (long long)(ms / 1000 % 60),
                     (long long)(ms % 1000));
            return std::string(b);
        };
        // One cue every 3 seconds fills the ten minutes; the last runs from 597,000 to 599,600 ms.
        // The tags in the text give the parser markup to deal with.
        for (int i = 0; i < 200; ++i)
            s << i + 1 << "\n"
              << stamp(i * 3000) << " --> " << stamp(i * 3000 + 2600) << "\n"
              << "Line " << i << " of the talk, with <i>some</i> words to write down.\n\n";
    }
};

// The first caller pays for building everything, so each benchmark calls this before it enters
// timed() and the set-up stays out of the figures.
Store& store() {
    static Store* s = new Store();
    return *s;
}

// p50 and p99 by benchmark name, for the summary.
std::map<std::string, std::pair<double, double>>& figures() {
    static std::map<std::string, std::pair<double, double>> f;
    return f;
}

// Sorts the caller's samples in place. Without samples it files nothing, and p50() and p99() then
// answer -1 for that name.
void report(benchmark::State& state, const char* key, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // Takes the sample at position q x count, cut to a whole number and held below the end. With
    // 50 samples p99 is index 49, the slowest call; with 8 samples p50 is index 4 and p99 is index
    // 7, again the slowest.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    figures()[key] = {at(0.50), at(0.99)};
}

// Runs the optional prepare step before the clock starts, so its cost is in neither the samples
// nor the reported time. SetIterationTime only counts for benchmarks registered with
// UseManualTime, as those below are.
void timed(benchmark::State& state, const char* key, const std::function<void()>& fn,
           const std::function<void()>& prepare = {}) {
    std::vector<double> ms;
    for (auto _ : state) {
        if (prepare) prepare();
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    report(state, key, ms);
}

// The command as the dispatcher runs it, answer serialised.
void command(const std::string& name, json args) {
    auto res = std::make_shared<NullResolver>();
    fw::Invoke inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.resolver = res;
    cmd::dispatch_command(inv);
    // ok starts out false, so a command that has not answered by the time the dispatcher returns
    // ends the run just as a failed one does.
    must(res->ok, name + ": " + res->text);
    benchmark::DoNotOptimize(res->text.size());
}

// --- segments of a lesson

void BM_cmd_media_segments(benchmark::State& s) {
    auto& st = store();
    timed(s, "BM_cmd_media_segments", [&] {
        command("vl_media_segments", {{"mediaId", st.lesson}});
    });
}
void BM_raw_media_segments(benchmark::State& s) {
    auto& st = store();
    // The program's own statement for the segments of an item.
    const char* sql =
        "SELECT ms.id, ms.media_id, ms.idx, ms.start_ms, ms.end_ms, ms.text, ms.translation, "
        "ms.starred, ms.box, ms.due_at, "
        "(SELECT COUNT(*) FROM media_attempts ma WHERE ma.segment_id = ms.id) AS attempts, "
        "(SELECT MAX(ma.score) FROM media_attempts ma WHERE ma.segment_id = ms.id) AS best_score, "
        "(SELECT ma2.score FROM media_attempts ma2 WHERE ma2.segment_id = ms.id "
        "ORDER BY ma2.created_at DESC, ma2.id DESC LIMIT 1) AS last_score "
        "FROM media_segments ms WHERE ms.media_id = ?1 ORDER BY ms.idx ASC";
    // Prepared once, outside the timed part, so the baseline measures binding, stepping and
    // reading but not the parsing of the SQL.
    sqlite3_stmt* q = nullptr;
    must(sqlite3_prepare_v3(st.raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &q, nullptr) == SQLITE_OK,
         sqlite3_errmsg(st.raw));
    timed(s, "BM_raw_media_segments", [&] {
        sqlite3_bind_int64(q, 1, st.lesson);
        int rows = 0;
        // Every column is read as text, so turning numbers into text is part of the baseline's
        // cost. A step that fails ends the loop like the end of the rows does; the row count check
        // below tells the two apart.
        while (sqlite3_step(q) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(q); ++i)
                benchmark::DoNotOptimize(sqlite3_column_text(q, i));
            ++rows;
        }
        must(rows == kSegments, "rows");
        // Without the reset, the next iteration could not bind its parameter to a statement that
        // has already been stepped.
        sqlite3_reset(q);
    });
    sqlite3_finalize(q);
}

// --- the list of lessons: 100 items, 21,800 segments, 21,800 attempts

void BM_cmd_media_list(benchmark::State& s) {
    store();
    timed(s, "BM_cmd_media_list", [&] { command("vl_media_list", json::object()); });
}

// --- a 5 s clip from the 1-hour file, at spread-out places

std::int64_t clip_start(int i) {
    return (std::int64_t(i) * 7'919'000) % (kHourMs - 10'000);
}
void BM_cmd_segment_audio(benchmark::State& s) {
    auto& st = store();
    // One segment moved about the hour, so each call reads another stretch of the file.
    std::int64_t seg = 0;
    {
        // The guard lives only in this block, so the database lock is free again when the commands
        // below run.
        db::DbGuard g = db::lock_db();
        auto row = db::media_segment_by_id(*g.connection(), 1);
        seg = row->at("id").get<std::int64_t>();
    }
    int i = 0;
    timed(
        s, "BM_cmd_segment_audio",
        [&] {
            command("vl_media_segment_audio", {{"id", seg}});
        },
        [&] {
            // Moves the segment before each timed call. The update commits by itself on the raw
            // connection, so the command finds the new times when it next reads the row.
            std::int64_t start = clip_start(i++);
            std::string sql = "UPDATE media_segments SET start_ms = " + std::to_string(start) +
                              ", end_ms = " + std::to_string(start + 4400) +
                              " WHERE id = " + std::to_string(seg);
            sqlite3_exec(st.raw, sql.c_str(), nullptr, nullptr, nullptr);
        });
}
// The file part alone (header, seek, one read), without the answer's JSON.
void BM_cut_segment_clip(benchmark::State& s) {
    auto& st = store();
    int i = 0;
    timed(s, "BM_cut_segment_clip", [&] {
        std::int64_t start = clip_start(i++);
        // Asks for 4,400 ms and expects 5,000 ms back, 44 + 160,000 = 160,044 bytes, so the cut
        // adds 600 ms around the segment. Starting 300 ms late leaves room in front even for call
        // 0, where clip_start() is 0.
        auto clip = cut_segment_clip(media_audio_path(st.lesson), start + 300, start + 4700);
        must(clip && clip->size() == 44 + 5000 * 32, "clip");
    });
}
void BM_pread_segment_audio(benchmark::State& s) {
    auto& st = store();
    std::vector<char> buf(5000 * 32);
    int i = 0;
    timed(s, "BM_pread_segment_audio", [&] {
        int fd = open(media_audio_path(st.lesson).c_str(), O_RDONLY | O_CLOEXEC);
        must(fd >= 0, "open");
        // Skips the header and then 32 bytes per millisecond: for a start of 739,000 ms the offset
        // is 23,648,044. Opening and closing the file count towards the time, but the buffer is
        // allocated once beforehand.
        ssize_t n = pread(fd, buf.data(), buf.size(), 44 + clip_start(i++) * 32);
        close(fd);
        must(n == ssize_t(buf.size()), "pread");
    });
}

// --- preparing a 10-minute file with the user's subtitle

// Waits for the run's last event.
class Finished {
  public:
    Finished()
        : id_(fw::EventBus::instance().listen("vl-media-progress", [this](const json& p) {
              const auto& st = p["stage"];
              if (st == "done" || st == "failed" || st == "cancelled") {
                  std::lock_guard lk(mu_);
                  ended_.push_back({p["mediaId"].get<std::int64_t>(), st == "done"});
                  cv_.notify_all();
              }
          })) {}
    // Stops listening before the mutex and the list that the callback uses are destroyed.
    ~Finished() { fw::EventBus::instance().unlisten(id_); }
    bool wait(std::int64_t id) {
        std::unique_lock lk(mu_);
        bool ok = false;
        // Blocks without a time limit until the run with this id has ended. The predicate looks
        // through the whole list, and its comma expression stores the outcome in ok before it
        // answers true.
        cv_.wait(lk, [&] {
            for (auto& [i, done] : ended_)
                if (i == id) return ok = done, true;
            return false;
        });
        return ok;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::int64_t, bool>> ended_;
    // Must stay the last member: its initialiser registers the callback, which uses the three
    // members above, and members are built in the order they are declared.
    int id_;
};

void BM_prepare_10min_with_subtitle(benchmark::State& s) {
    auto& st = store();
    Finished finished;
    timed(s, "BM_prepare_10min_with_subtitle", [&] {
        MediaSource src{false, st.speech.string(), st.subtitle, "en"};
        auto id = prepare_media(src);
        must(bool(id), id ? "" : id.error());
        // The clock stops only when the run's last event has come in, so the sample covers the
        // whole run and not just the call that starts it.
        must(finished.wait(*id), "the run failed");
    });
}
void BM_ffmpeg_10min_alone(benchmark::State& s) {
    auto& st = store();
    auto ffmpeg = find_tools().ffmpeg;
    must(bool(ffmpeg), "no ffmpeg");
    fs::path out = st.dir / "alone.wav";
    timed(s, "BM_ffmpeg_10min_alone", [&] {
        // Declared before the job that is built on it, so that it is destroyed after the job.
        auto kj = platform::new_kill_job();
        MediaJob job(*kj);
        auto r = run_tool(job, *ffmpeg,
                          {"-nostdin", "-y", "-i", st.speech.string(), "-vn", "-ac", "1", "-ar",
                           "16000", "-c:a", "pcm_s16le", out.string()},
                          st.dir);
        must(bool(r), r ? "" : r.error());
    });
}
// What the program does after the conversion: read and segment the subtitle, store it all.
void BM_own_steps_10min(benchmark::State& s) {
    auto& st = store();
    std::int64_t id = 0;
    timed(
        s, "BM_own_steps_10min",
        [&] {
            auto segs = parse_subtitle_file(st.subtitle);
            std::vector<db::NewSegment> rows;
            for (const auto& g : segs) rows.push_back({g.text, g.start_ms, g.end_ms});
            // The lock is taken after parsing and held across both writes. The prepare step's own
            // guard is gone by then, since it ends with that closure.
            db::DbGuard guard = db::lock_db();
            db::Connection& c = *guard.connection();
            must(bool(db::update_media_item(
                     c, id,
                     {{"title", std::string("talk.wav")}, {"duration_ms", std::int64_t(600'000)}})),
                 "update");
            must(bool(db::save_media_segments(c, id, rows, "user_file")), "save");
        },
        [&] {
            db::DbGuard guard = db::lock_db();
            id = *db::insert_media_item(*guard.connection(), {"talk", "file", "/t.wav", "en"});
        });
}

// Registers the two side by side, so a command and its baseline run one after the other. The extra
// argument is pasted on as it stands and so has to begin with an arrow; the closing semicolon
// comes from the place of use.
#define PAIR(a, b, ...)                        \
    BENCHMARK(a)->UseManualTime() __VA_ARGS__; \
    BENCHMARK(b)->UseManualTime() __VA_ARGS__

PAIR(BM_cmd_media_segments, BM_raw_media_segments, ->Iterations(300));
PAIR(BM_cmd_segment_audio, BM_pread_segment_audio, ->Iterations(300));
BENCHMARK(BM_cmd_media_list)->UseManualTime()->Iterations(50);
BENCHMARK(BM_cut_segment_clip)->UseManualTime()->Iterations(300);
// Few iterations, because each one converts ten minutes of sound. The p99 of this pair is simply
// its slowest call, and the summary uses p50.
PAIR(BM_prepare_10min_with_subtitle, BM_ffmpeg_10min_alone, ->Iterations(8));
BENCHMARK(BM_own_steps_10min)->UseManualTime()->Iterations(30);

// Answers -1 for a benchmark that did not run, for instance because a filter on the command line
// left it out.
double p50(const char* name) {
    auto it = figures().find(name);
    return it == figures().end() ? -1 : it->second.first;
}
double p99(const char* name) {
    auto it = figures().find(name);
    return it == figures().end() ? -1 : it->second.second;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double whole = p50("BM_prepare_10min_with_subtitle");
    double alone = p50("BM_ffmpeg_10min_alone");
    // The difference needs both medians, so the line is left out unless both benchmarks ran. The
    // figure for the program's own steps may still be missing and then prints as -1.00.
    if (whole >= 0 && alone >= 0)
        printf(
            "10-minute file with a user subtitle: whole run %.1f ms, ffmpeg alone %.1f ms: "
            "the program's own time %.1f ms (target < 50 ms); its steps after the conversion "
            "measured alone: %.2f ms\n",
            whole, alone, whole - alone, p50("BM_own_steps_10min"));
    double seg = p99("BM_cmd_media_segments");
    if (seg >= 0)
        printf(
            "vl_media_segments, 2,000 segments: p99 %.2f ms (target <= 16 ms); plain sqlite3 "
            "query p99 %.2f ms\n",
            seg, p99("BM_raw_media_segments"));
    if (p99("BM_cmd_media_list") >= 0)
        printf("vl_media_list, 100 lessons with 21,800 segments: p99 %.2f ms\n",
               p99("BM_cmd_media_list"));
    double clip = p99("BM_cmd_segment_audio");
    if (clip >= 0)
        printf(
            "vl_media_segment_audio, 5 s of a 1-hour file: p99 %.2f ms (target <= 5 ms), of "
            "which the file part %.2f ms; pread of the same bytes p99 %.2f ms\n",
            clip, p99("BM_cut_segment_clip"), p99("BM_pread_segment_audio"));
    return 0;
}
