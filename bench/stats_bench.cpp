// `vl_stats` on a large store (10,000 sentences with 3 s of audio, 20,000 attempts, 50 lessons
// of 200 segments with 10,000 segment attempts), next to the same statements run through
// plain sqlite3 calls on the same file, and to the plain grouped joins of the first design
// (before the statistics' indexes exist). Figures: p50_ms and p99_ms of single calls.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "clock.h"
#include "commands.h"
#include "invoke.h"
#include "practice_commands.h"
#include "schema.h"
#include "slot.h"
#include "stats.h"

namespace fs = std::filesystem;

namespace {

// The counts are tied together by the row formulas in fill(). Foreign keys there are computed, not
// looked up, so they assume empty tables whose ids start at 1 and run without gaps.
constexpr int kSessions = 100;
constexpr int kSentences = 10'000;
constexpr int kAttempts = 20'000;
constexpr int kLessons = 50;
constexpr int kSegments = 200;
constexpr int kMediaAttempts = 10'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'718'884'800'000;  // 2024-06-20T12:00Z

// Keeps a command's outcome in memory, so that command() can check ok and take the text once the
// dispatch has returned. ok starts false, so an answer that was never delivered counts as a
// failure.
class NullResolver : public fw::Resolver {
  public:
    // Called from this body and not left to the base destructor: here a virtual call still reaches
    // deliver() below, and ok and text still exist.
    ~NullResolver() override { settle_if_dropped(); }
    bool ok = false;
    std::string text;

  protected:
    void deliver(bool o, std::string t) override {
        ok = o;
        text = std::move(t);
    }
};

// Builds a mono 16-bit PCM file in memory: 48,000 samples at 16,000 per second are 3 s, or 96,000
// bytes of data behind a 44-byte header, 96,044 bytes in all.
std::vector<unsigned char> wav_3s() {
    const std::uint32_t samples = 48'000, data = samples * 2;
    std::vector<unsigned char> b(44 + data);
    // Writes the value byte by byte, lowest first, because RIFF fields are little-endian whatever
    // the host is.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
    };
    std::memcpy(b.data(), "RIFF", 4);
    // The RIFF size leaves out the 8 bytes of the tag and of the size itself: 44 + 96,000 - 8 =
    // 96,036.
    put32(4, 36 + data);
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    // Two 16-bit fields in one write: the low half is format 1 (PCM), the high half is one
    // channel. Offset 32 is packed alike, with 2 bytes per frame below and 16 bits per sample
    // above.
    put32(20, 1 | (1 << 16));
    put32(24, 16000);
    put32(28, 32000);
    put32(32, 2 | (16 << 16));
    std::memcpy(b.data() + 36, "data", 4);
    put32(40, data);
    // The top byte of a multiplicative hash gives noise-like data that is the same in each run;
    // the unsigned product wraps by design.
    for (std::uint32_t i = 0; i < data; ++i) b[44 + i] = (i * 2654435761u) >> 24;
    return b;
}

// Accepts OK, DONE and ROW, so one check serves exec, prepare and step. Anything else ends the
// process, since figures from a half-filled store would mean nothing.
void must(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

struct Store {
    fs::path dir;
    fs::path file;
    sqlite3* raw = nullptr;

    Store() {
        // Pins the local zone to central European time with its summer rule, so local-time
        // conversions do not depend on the machine. The pinned clock then reads 14:00 local time.
        // tzset() makes the C library take up the new value.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/velisto-stats-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        file = dir / "velisto.db";
        auto c = db::open_db(file);
        if (!c) {
            fprintf(stderr, "%s\n", c.error().c_str());
            std::abort();
        }
        // Has to come before the move below, which hands this connection over to the slot.
        fill((*c)->handle());
        // Put in directly: the slot's own open would build the statistics' indexes.
        db::install_practice_db(std::move(*c));
        // A second connection to the same file, used for the plain statements, so they run beside
        // the command's connection and not through it. Without the CREATE flag a missing file is
        // an error, not a new empty database.
        must(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), raw);
        db::register_practice_commands();
        // Freezes the commands' clock at the moment the rows are dated from; otherwise the 60 days
        // of data would drift out of the statistics' windows as real time passes.
        db::set_clock([] { return kNow; });
    }
    ~Store() {
        sqlite3_close(raw);
        db::close_practice_db();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Fills the tables parent first, so that the ids a child row points to exist already. The
    // prepare calls need no check of their own: a failed one leaves st null, and the first step
    // then returns SQLITE_MISUSE, on which must() aborts.
    void fill(sqlite3* h) {
        auto audio = wav_3s();
        must(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr), h);
        sqlite3_stmt* st;
        sqlite3_prepare_v2(h,
                           "INSERT INTO sessions (kind, source_kind, title, engine, started_at) "
                           "VALUES ('call', 'system', 'bench', 'openai', ?1)",
                           -1, &st, nullptr);
        for (int i = 0; i < kSessions; ++i) {
            sqlite3_bind_int64(st, 1, kNow - 60 * kDay + i * 3'600'000LL);
            must(sqlite3_step(st), h);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        // Sentences spread over the last 60 days, so the 30-day window holds half of them.
        sqlite3_prepare_v2(
            h,
            "INSERT INTO sentences (session_id, lang, text, translation, audio, audio_ms, "
            "media_time, created_at, starred, box, due_at) VALUES (?1, 'en', ?2, ?3, ?4, 3000, "
            "NULL, ?5, ?6, ?7, ?8)",
            -1, &st, nullptr);
        for (int i = 0; i < kSentences; ++i) {
            std::string text = "Sentence number " + std::to_string(i) + " of the bench store.";
            // Each session gets 100 sentences in a row: i = 0 to 99 go to session 1, i = 9,999 to
            // session 100. kSentences must stay a multiple of kSessions, or the last ids would
            // point past the last session.
            sqlite3_bind_int64(st, 1, 1 + i / (kSentences / kSessions));
            sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            // TRANSIENT makes SQLite copy the text, as the temporary string is gone before the
            // step runs.
            sqlite3_bind_text(st, 3, ("Cau so " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
            // STATIC spares a copy of the 96,044 bytes for each row; audio outlives the statement
            // and is not changed.
            sqlite3_bind_blob(st, 4, audio.data(), int(audio.size()), SQLITE_STATIC);
            // One sentence each 518,400 ms, the last of them one step before kNow.
            sqlite3_bind_int64(st, 5, kNow - 60 * kDay + i * (60 * kDay / kSentences));
            bool starred = i % 5 == 0;
            sqlite3_bind_int(st, 6, starred);
            sqlite3_bind_int(st, 7, 1 + i % 5);
            // One sentence in five is starred, 2,000 in all, and they alternate around kNow: i = 0
            // was due 1 s ago, i = 5 falls due in 6 s, i = 10 was due 11 s ago. The others need an
            // explicit null, because sqlite3_reset keeps bindings and they would inherit the
            // previous due time.
            if (starred)
                sqlite3_bind_int64(st, 8, kNow + ((i / 5) % 2 ? 1 : -1) * (i + 1) * 1000LL);
            else
                sqlite3_bind_null(st, 8);
            must(sqlite3_step(st), h);
            sqlite3_reset(st);
            // A commit after each 1,000 rows limits a transaction to about 96 MB of audio. The
            // last one, at i = 9,999, opens the transaction that the remaining inserts run in.
            if (i % 1000 == 999)
                must(sqlite3_exec(h, "COMMIT; BEGIN", nullptr, nullptr, nullptr), h);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(h,
                           "INSERT INTO attempts (sentence_id, kind, input_text, score, "
                           "created_at) VALUES (?1, ?2, 'typed words', ?3, ?4)",
                           -1, &st, nullptr);
        for (int i = 0; i < kAttempts; ++i) {
            // 7919 shares no factor with 10,000, so the ids visit each sentence once per 10,000
            // attempts, two attempts each in all, in scattered order: i = 1 gives 7920, i = 2
            // gives 5839. The largest product, about 158 million, still fits an int.
            sqlite3_bind_int64(st, 1, 1 + (i * 7919) % kSentences);
            sqlite3_bind_text(st, 2, i % 3 ? "dictation" : "speaking", -1, SQLITE_STATIC);
            sqlite3_bind_double(st, 3, (i % 101) / 100.0);
            sqlite3_bind_int64(st, 4, kNow - 60 * kDay + i * (60 * kDay / kAttempts));
            must(sqlite3_step(st), h);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(h,
                           "INSERT INTO media_items (title, source_kind, source_url, lang, "
                           "sub_origin, status, created_at) VALUES (?1, 'file', '/m.mp4', 'en', "
                           "'whisper', ?2, ?3)",
                           -1, &st, nullptr);
        for (int i = 0; i < kLessons; ++i) {
            sqlite3_bind_text(st, 1, ("Lesson " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
            // Lessons 0, 10, 20, 30 and 40 are marked failed, the other 45 ready.
            sqlite3_bind_text(st, 2, i % 10 ? "ready" : "failed", -1, SQLITE_STATIC);
            sqlite3_bind_int64(st, 3, kNow - (kLessons - i) * kDay);
            must(sqlite3_step(st), h);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(h,
                           "INSERT INTO media_segments (media_id, idx, start_ms, end_ms, text, "
                           "starred, due_at) VALUES (?1, ?2, ?3, ?4, 'a segment of the lesson', "
                           "?5, ?6)",
                           -1, &st, nullptr);
        // Inserting lesson by lesson gives lesson m + 1 the segment ids m * 200 + 1 to m * 200 +
        // 200.
        for (int m = 0; m < kLessons; ++m) {
            for (int k = 0; k < kSegments; ++k) {
                sqlite3_bind_int64(st, 1, m + 1);
                sqlite3_bind_int(st, 2, k);
                sqlite3_bind_int64(st, 3, k * 3000);
                sqlite3_bind_int64(st, 4, k * 3000 + 2500);
                bool starred = k % 4 == 0;
                sqlite3_bind_int(st, 5, starred);
                // Of the 50 starred segments in a lesson, k = 0, 8, 16 and so on were due a day
                // ago, and k = 4, 12, 20 and so on are due in a day.
                if (starred)
                    sqlite3_bind_int64(st, 6, kNow + (k % 8 ? kDay : -kDay));
                else
                    sqlite3_bind_null(st, 6);
                must(sqlite3_step(st), h);
                sqlite3_reset(st);
            }
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(h,
                           "INSERT INTO media_attempts (segment_id, kind, input_text, score, "
                           "hints_used, missing_words, created_at) VALUES (?1, 'dictation', "
                           "'typed', ?2, 0, ?3, ?4)",
                           -1, &st, nullptr);
        const char* words[] = {"[]", "[\"the\",\"cat\"]", "[\"Weather\"]",
                               "[\"is\",\"it\",\"was\"]"};
        for (int i = 0; i < kMediaAttempts; ++i) {
            // 7 shares no factor with the 10,000 segments, so each segment gets exactly one
            // attempt and each lesson has been practised.
            sqlite3_bind_int64(st, 1, 1 + (i * 7) % (kLessons * kSegments));
            sqlite3_bind_double(st, 2, (i % 97) / 96.0);
            // A quarter of the attempts carry the empty list, so the statements that filter on
            // '[]' keep 7,500 rows.
            sqlite3_bind_text(st, 3, words[i % 4], -1, SQLITE_STATIC);
            sqlite3_bind_int64(st, 4, kNow - 40 * kDay + i * (40 * kDay / kMediaAttempts));
            must(sqlite3_step(st), h);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        // The commit has to come first, as a checkpoint cannot run inside the open write
        // transaction. It moves the write-ahead log into the database file and empties it, so the
        // timed reads do not have to go through a large log.
        must(sqlite3_exec(h, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr),
             h);
    }
};

// The first caller pays for the filling and later ones get the same store, so the benchmarks call
// it before their timed part. Changes to the file, such as new indexes, stay visible to the
// benchmarks that run afterwards.
Store& store() {
    static Store* s = new Store();
    return *s;
}

void report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // Picks the sample at rank q * n, rounded down and held below n. With 3 samples, p50 is index
    // 1 and p99 is index 2, the slowest.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

// Times each call itself, since the percentiles need single samples and the library reports only
// totals. SetIterationTime counts only for benchmarks registered with UseManualTime. Storing the
// sample happens after the clock is read.
void timed(benchmark::State& state, const std::function<void()>& fn) {
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    report(state, ms);
}

// Reads the result straight after the dispatch, so it fits only commands that settle their
// resolver before dispatch_command returns. A failed command aborts, so that no error path gets
// timed.
std::string command(const std::string& name) {
    auto res = std::make_shared<NullResolver>();
    fw::Invoke inv;
    inv.name = name;
    inv.args = json::object();
    inv.resolver = res;
    cmd::dispatch_command(inv);
    if (!res->ok) {
        fprintf(stderr, "%s: %s\n", name.c_str(), res->text.c_str());
        std::abort();
    }
    benchmark::DoNotOptimize(res->text.data());
    return res->text;
}

// Statements prepared once and stepped to the end, every column read; `?1` is bound to `p1`
// where a statement has one.
struct RawSet {
    std::vector<sqlite3_stmt*> sts;
    explicit RawSet(const std::vector<std::string>& sqls) {
        for (auto& sql : sqls) {
            sqlite3_stmt* st = nullptr;
            // PERSISTENT tells SQLite that the statement will be kept and reused for long.
            must(sqlite3_prepare_v3(store().raw, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st,
                                    nullptr),
                 store().raw);
            sts.push_back(st);
        }
    }
    ~RawSet() {
        for (auto* st : sts) sqlite3_finalize(st);
    }
    void run(std::int64_t p1) {
        for (auto* st : sts) {
            // Must happen before the first step: binding to a statement that is still running is
            // refused. The reset at the end of the round makes the next bind possible.
            if (sqlite3_bind_parameter_count(st) > 0) sqlite3_bind_int64(st, 1, p1);
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                // SQLite decodes a column when it is asked for, so reading each one charges the
                // plain statements for the values too.
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    if (sqlite3_column_type(st, i) == SQLITE_TEXT)
                        benchmark::DoNotOptimize(sqlite3_column_text(st, i));
                    else
                        benchmark::DoNotOptimize(sqlite3_column_int64(st, i));
                }
            }
            must(rc, store().raw);
            sqlite3_reset(st);
        }
    }
};

// typeof needs only the stored type, so the audio itself is not read. This string must stay above
// the registrations at the end: they call stats_statements() during static initialisation, which
// runs in order of definition within a source file.
const std::string kSentenceRow =
    "SELECT s.id, s.session_id, s.lang, s.text, s.translation, typeof(s.audio) <> 'null', "
    "s.audio_ms, s.media_time, ss.source_url, s.created_at, s.starred, s.box, s.due_at, "
    "(SELECT COUNT(*) FROM attempts a WHERE a.sentence_id = s.id), "
    "(SELECT AVG(a.score) FROM attempts a WHERE a.sentence_id = s.id) "
    "FROM sentences s JOIN sessions ss ON ss.id = s.session_id ";

// The statements `vl_stats` runs, as it runs them: the first reads each of the five hardest
// rows by id (the means come from the pass over the attempts).
std::vector<std::string> stats_statements() {
    // Positions matter: BM_raw_stats_sql takes the first entry off as the one run per id, and
    // BM_raw_statement addresses entries by index. In the lesson query the inner LIMIT keeps 20 of
    // the 50 lessons before the counting subqueries run.
    return {
        kSentenceRow + "WHERE s.id = ?1",
        "SELECT m.id, m.title, m.source_kind, m.source_url, m.duration_ms, m.lang, m.sub_origin, "
        "m.status, m.error_message, m.created_at, "
        "(SELECT COUNT(*) FROM media_segments ms WHERE ms.media_id = m.id), "
        "(SELECT COUNT(*) FROM media_segments ms WHERE ms.media_id = m.id AND EXISTS "
        "(SELECT 1 FROM media_attempts ma WHERE ma.segment_id = ms.id)), "
        "(SELECT AVG(ma.score) FROM media_segments ms JOIN media_attempts ma "
        "ON ma.segment_id = ms.id WHERE ms.media_id = m.id) "
        "FROM (SELECT * FROM media_items ORDER BY created_at DESC, id DESC LIMIT 20) m "
        "ORDER BY m.created_at DESC, m.id DESC",
        "SELECT COALESCE(SUM(audio_ms), 0) / 60000.0 FROM sentences",
        "SELECT COUNT(*) FROM sentences",
        "SELECT (SELECT COUNT(*) FROM attempts) + (SELECT COUNT(*) FROM media_attempts)",
        "SELECT (SELECT COUNT(*) FROM sentences WHERE starred = 1) + "
        "(SELECT COUNT(*) FROM media_segments WHERE starred = 1)",
        "SELECT (SELECT COUNT(*) FROM sentences WHERE starred = 1 AND due_at <= ?1) + "
        "(SELECT COUNT(*) FROM media_segments WHERE starred = 1 AND due_at <= ?1)",
        "SELECT created_at, audio_ms FROM sentences ORDER BY created_at",
        "SELECT created_at, kind, score, sentence_id FROM attempts ORDER BY created_at",
        "SELECT created_at FROM media_attempts",
        "SELECT missing_words FROM media_attempts WHERE missing_words != '[]'",
        "SELECT COUNT(DISTINCT ms.media_id) FROM media_attempts ma "
        "JOIN media_segments ms ON ms.id = ma.segment_id",
    };
}

// The first design's statements: grouped joins over every row, one statement per figure.
std::vector<std::string> literal_statements() {
    // Joining attempts repeats a segment's row for each of its attempts, hence the DISTINCT
    // counts. The LIMITs apply only after all groups have been built and sorted, which is where
    // the cost lies.
    return {
        "SELECT s.id, s.session_id, s.lang, s.text, s.translation, s.audio IS NOT NULL, "
        "s.audio_ms, s.media_time, ss.source_url, s.created_at, s.starred, s.box, s.due_at, "
        "COUNT(a.id), AVG(a.score) FROM sentences s JOIN sessions ss ON ss.id = s.session_id "
        "LEFT JOIN attempts a ON a.sentence_id = s.id GROUP BY s.id HAVING COUNT(a.id) > 0 "
        "ORDER BY AVG(a.score) ASC, COUNT(a.id) DESC LIMIT 5",
        "SELECT m.id, m.title, m.source_kind, m.source_url, m.duration_ms, m.lang, m.sub_origin, "
        "m.status, m.error_message, m.created_at, COUNT(DISTINCT ms.id), COUNT(DISTINCT CASE "
        "WHEN ma.id IS NOT NULL THEN ms.id END), COUNT(DISTINCT CASE WHEN ma.score >= 0.8 THEN "
        "ms.id END), AVG(ma.score) FROM media_items m LEFT JOIN media_segments ms ON ms.media_id "
        "= m.id LEFT JOIN media_attempts ma ON ma.segment_id = ms.id GROUP BY m.id ORDER BY "
        "m.created_at DESC LIMIT 20",
        "SELECT COALESCE(SUM(audio_ms), 0) / 60000.0 FROM sentences",
        "SELECT COUNT(*) FROM sentences",
        "SELECT (SELECT COUNT(*) FROM attempts) + (SELECT COUNT(*) FROM media_attempts)",
        "SELECT (SELECT COUNT(*) FROM sentences WHERE starred = 1) + "
        "(SELECT COUNT(*) FROM media_segments WHERE starred = 1)",
        "SELECT (SELECT COUNT(*) FROM sentences WHERE starred = 1 AND due_at <= ?1) + "
        "(SELECT COUNT(*) FROM media_segments WHERE starred = 1 AND due_at <= ?1)",
        "SELECT created_at FROM sentences UNION ALL SELECT created_at FROM attempts UNION ALL "
        "SELECT created_at FROM media_attempts",
        "SELECT missing_words FROM media_attempts WHERE missing_words != '[]'",
        "SELECT created_at, audio_ms FROM sentences WHERE created_at >= ?1",
        "SELECT created_at, kind, score FROM attempts WHERE created_at >= ?1",
        "SELECT COUNT(DISTINCT ms.media_id) FROM media_attempts ma "
        "JOIN media_segments ms ON ms.id = ma.segment_id",
    };
}

void BM_literal_sql(benchmark::State& s) {
    store();
    RawSet q(literal_statements());
    timed(s, [&] { q.run(kNow - 30 * kDay); });
}

void BM_cmd_stats(benchmark::State& s) {
    store();
    // The indexes the store's slot builds in the background for a file that lacks them.
    auto ms_since = [](auto t0) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000;
    };
    auto t0 = std::chrono::steady_clock::now();
    auto built = db::with_db([](db::Connection& c) -> Result<void> {
        for (const db::ExtraIndex& x : db::stats_indexes())
            if (auto r = c.exec(x.sql); !r) return r;
        return {};
    });
    if (!built) {
        fprintf(stderr, "%s\n", built.error().c_str());
        std::abort();
    }
    // Index building and the first call get counters of their own, so that neither one-time cost
    // lands in p99.
    s.counters["index_build_ms"] = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    command("vl_stats");
    s.counters["first_call_ms"] = ms_since(t0);
    timed(s, [&] { command("vl_stats"); });
}

void BM_raw_stats_sql(benchmark::State& s) {
    store();
    std::vector<std::int64_t> ids;
    // Takes the ids from the command's own answer, so the plain statements read the same rows.
    // This call is not timed.
    for (auto& r : json::parse(command("vl_stats"))["hardest"])
        ids.push_back(r["id"].get<std::int64_t>());
    auto sqls = stats_statements();
    // Copies the per-id statement before the erase removes it from the list; one timed round then
    // runs it once for each id and the remaining eleven once.
    RawSet row({sqls[0]});
    sqls.erase(sqls.begin());
    RawSet rest(sqls);
    timed(s, [&] {
        for (auto id : ids) row.run(id);
        rest.run(kNow - 30 * kDay);
    });
}

// One statement of the set, by its position.
void BM_raw_statement(benchmark::State& s) {
    store();
    RawSet q({stats_statements()[std::size_t(s.range(0))]});
    timed(s, [&] { q.run(kNow - 30 * kDay); });
}

// Registration order is run order here: this one must come first, because BM_cmd_stats adds
// indexes to the shared file. Three rounds suffice for the slow joins.
BENCHMARK(BM_literal_sql)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cmd_stats)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_stats_sql)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_statement)
    ->UseManualTime()
    ->DenseRange(0, int(stats_statements().size()) - 1)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because the main it defines must be the global one.
BENCHMARK_MAIN();
