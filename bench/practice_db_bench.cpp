// The practice store's sync commands on a large store (10,000 sentences with 3 s of audio,
// 20,000 attempts, 100 sessions), each next to the same SQL run through plain sqlite3 calls on
// the same file. Figures: p50_ms and p99_ms of single calls.
// Run: practice_db_bench [--sentences=N] [--store=FILE | --make-store=FILE] [benchmark flags]
//   --sentences=N    a store of N sentences (N / 100 sessions, 2N attempts), every one with
//                    3 s of audio like the 10,000: 50,000 make a 4.8 GB file
//   --make-store=F   only make the store at F (for the page-side bench) and keep it
//   --store=F        run on a store made by --make-store, left in place
//   --now=MS         the bench's clock (Unix ms), for a store that the program opens with the
//                    real one
// The store is made at the current schema by this program in the temporary folder and removed
// at the end of the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "clock.h"
#include "commands.h"
#include "invoke.h"
#include "practice_commands.h"
#include "schema.h"
#include "sentences.h"
#include "slot.h"
#include "stats.h"

namespace fs = std::filesystem;

namespace {

// Kept a multiple of 100 and at least 100 by main, so session_count() is never zero and the
// sentences divide evenly, 100 to a session.
int g_sentences = 10'000;
int session_count() {
    return g_sentences / 100;
}
int attempt_count() {
    return 2 * g_sentences;
}
std::string g_make_store, g_use_store;
// The bench's clock; the store's times lie in the 400 days before it.
std::int64_t g_now = 1'700'000'000'000 + 400LL * 86'400'000;
// Worked out at each call from g_now, so a --now flag moves the whole store with the clock,
// provided it is read before the store is first made.
std::int64_t start_ms() {
    return g_now - 400LL * 86'400'000;
}

// Keeps a command's outcome so that command() can read it once the dispatcher returns.
class NullResolver : public fw::Resolver {
  public:
    // Has to be called from this class's destructor: once the base destructor runs, a virtual call
    // no longer reaches the deliver() below, and ok and text are gone.
    ~NullResolver() override { settle_if_dropped(); }
    // Starts false, so a command that has not answered counts as failed.
    bool ok = false;
    std::string text;

  protected:
    void deliver(bool o, std::string t) override {
        ok = o;
        text = std::move(t);
    }
};

// 3 s of 16 kHz mono 16-bit PCM as a WAV file.
db::Bytes wav_3s() {
    // 3 s at 16,000 samples a second is 48,000 samples, or 96,000 bytes; with the 44-byte header a
    // clip is 96,044 bytes.
    const std::uint32_t samples = 48'000, data = samples * 2;
    db::Bytes b(44 + data);
    // Writes the least significant byte first, the order WAV needs, whatever the byte order of the
    // machine.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
    };
    std::memcpy(b.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 + data - 8, here 96,036.
    put32(4, 36 + data);
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    // Two 16-bit fields in one write: the low half is format 1 (PCM), the high half is one
    // channel. The write at 32 packs 2 bytes a frame and 16 bits a sample in the same way.
    put32(20, 1 | (1 << 16));
    put32(24, 16000);
    put32(28, 32000);
    put32(32, 2 | (16 << 16));
    std::memcpy(b.data() + 36, "data", 4);
    put32(40, data);
    // The top byte of a wrapping 32-bit product gives noise-like bytes that are the same in each
    // run: 0 for i = 0, 158 for i = 1, 60 for i = 2.
    for (std::uint32_t i = 0; i < data; ++i) b[44 + i] = (i * 2654435761u) >> 24;
    return b;
}

// Stops the whole run on an error, so a failed statement can't be timed as a fast one. Pass the
// connection that made the call, since the message is read from it.
void must(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Holds one file open twice: through the program's connection, which goes into the slot that the
// commands use, and through a plain one for the baselines. Both see each other's committed writes,
// so what one benchmark leaves behind is there for the next.
struct Store {
    // Set only for a store in the temporary folder. The destructor deletes nothing while it is
    // empty, which is what keeps the files of --store and --make-store.
    fs::path dir;
    fs::path file;
    sqlite3* raw = nullptr;  // the plain connection for the baselines
    // Built before the constructor's body runs, so fill() can bind it. It must outlive the
    // statements that bind it with SQLITE_STATIC.
    db::Bytes audio = wav_3s();
    // The same bytes as a JSON array of 96,044 numbers, the form in which vl_sentence_add is given
    // its audio.
    json audio_json;

    Store() {
        if (!g_use_store.empty()) {
            file = g_use_store;
        } else if (!g_make_store.empty()) {
            file = g_make_store;
        } else {
            // mkdtemp writes the final name over the X's, so it needs a string of our own that it
            // may change.
            std::string tmpl = (fs::temp_directory_path() / "velisto-bench-XXXXXX").string();
            dir = mkdtemp(tmpl.data());
            file = dir / "velisto.db";
        }
        auto c = db::open_db(file);
        if (!c) {
            fprintf(stderr, "%s\n", c.error().c_str());
            std::abort();
        }
        // A store given by --store already has its rows; filling it again would add a second set.
        if (g_use_store.empty()) fill((*c)->handle());
        // Run after the fill, so an index created here is built in one pass over the finished rows
        // and not updated at each insert.
        for (const db::ExtraIndex& x : db::stats_indexes()) (void)(*c)->exec(x.sql);
        // The connection belongs to the slot from here on, and c must not be used again.
        db::install_practice_db(std::move(*c));
        // Opened without SQLITE_OPEN_CREATE, so a missing file is an error and not a new empty
        // database.
        must(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), raw);
        audio_json = json::array();
        for (auto v : audio) audio_json.push_back(int(v));
        db::register_practice_commands();
        // The clock stands still at g_now, so the set of due sentences does not drift while the
        // benchmarks run.
        db::set_clock([] { return g_now; });
    }
    // Both connections are closed before the folder goes. The error_code form of remove_all
    // reports a failed delete without throwing out of a destructor.
    ~Store() {
        sqlite3_close(raw);
        db::close_practice_db();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    // Expects empty tables: the rows refer to each other by ids counted from 1, so sessions go in
    // before sentences and sentences before attempts.
    void fill(sqlite3* h) {
        // Without a transaction around them, each insert would be a commit of its own and the fill
        // would take far longer.
        must(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr), h);
        sqlite3_stmt* st;
        sqlite3_prepare_v2(h,
                           "INSERT INTO sessions (kind, source_kind, title, engine, started_at) "
                           "VALUES ('call', 'system', 'bench', 'openai', ?1)",
                           -1, &st, nullptr);
        for (int i = 0; i < session_count(); ++i) {
            sqlite3_bind_int64(st, 1, start_ms() + i * 3'600'000LL);
            must(sqlite3_step(st), h);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(
            h,
            "INSERT INTO sentences (session_id, lang, text, translation, audio, audio_ms, "
            "media_time, created_at, starred, box, due_at) VALUES (?1, 'en', ?2, ?3, ?4, 3000, "
            "NULL, ?5, ?6, ?7, ?8)",
            -1, &st, nullptr);
        const std::int64_t now = g_now;
        for (int i = 0; i < g_sentences; ++i) {
            std::string text = "Sentence number " + std::to_string(i) + " of the bench store.";
            // Rows 0 to 99 go to session 1, rows 100 to 199 to session 2, and in the default store
            // row 9,999 goes to session 100.
            sqlite3_bind_int64(st, 1, 1 + i / (g_sentences / session_count()));
            // SQLITE_TRANSIENT makes SQLite copy the text, which is needed for the temporary
            // string on the next line: it is gone before the step. The audio outlives the
            // statement, so it is bound without a copy.
            sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, ("Cau so " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(st, 4, audio.data(), int(audio.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 5, start_ms() + i * 60'000LL);
            bool starred = i % 5 == 0;  // a fifth starred (2,000 of 10,000), half of them due
            sqlite3_bind_int(st, 6, starred);
            // The boxes run from 1 to 5 in step with i % 5, so the starred rows all get box 1.
            sqlite3_bind_int(st, 7, 1 + i % 5);
            // Row 0 is due 1 s before now, row 5 is due 6 s after it, row 10 was due 11 s before
            // it, and so on in turn. The others need an explicit null, because a reset keeps the
            // last row's bindings.
            if (starred)
                sqlite3_bind_int64(st, 8, now + ((i / 5) % 2 ? 1 : -1) * (i + 1) * 1000LL);
            else
                sqlite3_bind_null(st, 8);
            must(sqlite3_step(st), h);
            sqlite3_reset(st);
            // A commit for each 1,000 sentences keeps a transaction to about 96 MB of audio.
            if (i % 1000 == 999) {
                must(sqlite3_exec(h, "COMMIT; BEGIN", nullptr, nullptr, nullptr), h);
            }
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(h,
                           "INSERT INTO attempts (sentence_id, kind, input_text, score, "
                           "created_at) VALUES (?1, 'dictation', 'typed words', ?2, ?3)",
                           -1, &st, nullptr);
        for (int i = 0; i < attempt_count(); ++i) {
            // Goes through the sentences twice, so each gets two attempts: in the default store,
            // attempts 0 and 10,000 both belong to sentence 1.
            sqlite3_bind_int64(st, 1, 1 + i % g_sentences);
            // Eleven scores from 0.0 to 1.0 in steps of a tenth.
            sqlite3_bind_double(st, 2, (i % 11) / 10.0);
            sqlite3_bind_int64(st, 3, start_ms() + i * 1000LL);
            must(sqlite3_step(st), h);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        // The checkpoint can't run inside a transaction, so it follows the COMMIT. In WAL mode it
        // moves the log into the main file and empties it, so the first benchmarks don't read
        // through what the fill wrote there.
        must(sqlite3_exec(h, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr),
             h);
    }
};

Store* g_store = nullptr;
// Made on first use, so main can read its flags first. Each benchmark must reach it before its
// timed loop, directly or by way of Raw, or the first call would be charged with the whole fill.
Store& store() {
    if (!g_store) g_store = new Store();
    return *g_store;
}

// Sorts the caller's samples in place, so their order in time is lost.
void report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // Takes the sample at floor(q * n), kept inside the vector. With 20 samples the p50 is index
    // 10 and the p99 is index 19, the slowest one.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

// Times one call per iteration; `prepare` runs untimed before each call, `after` after it.
void timed(benchmark::State& state, const std::function<void()>& fn,
           const std::function<void()>& prepare = {}, const std::function<void()>& after = {}) {
    // Starts empty at each run. Without a fixed iteration count Google Benchmark calls a benchmark
    // several times with growing counts, and the figures shown are those of the last run.
    std::vector<double> ms;
    for (auto _ : state) {
        if (prepare) prepare();
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Takes seconds, while the samples are kept in milliseconds. The value counts only for
        // benchmarks registered with UseManualTime; without it the untimed steps would be in the
        // reported time too.
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
        if (after) after();
    }
    report(state, ms);
}

// Arguments the program frees off the main thread (large ones), kept until after the timing.
std::vector<json> g_freed_later;

// The command as the dispatcher runs it on the main thread, answer serialised.
void command(const std::string& name, json args, bool large_args = false) {
    // Shared with the invocation, so the outcome can still be read here after the dispatch.
    auto res = std::make_shared<NullResolver>();
    fw::Invoke inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.resolver = res;
    cmd::dispatch_command(inv);
    // Read straight after the dispatch, so only commands that answer before dispatch_command
    // returns can be measured this way.
    if (!res->ok) {
        fprintf(stderr, "%s: %s\n", name.c_str(), res->text.c_str());
        std::abort();
    }
    // Moves the arguments out before inv is destroyed on return, which would free them inside the
    // timed call. They must still be held as json, or std::get throws.
    if (large_args) g_freed_later.push_back(std::move(std::get<json>(inv.args)));
}

// The same SQL through plain sqlite3 calls: prepared once, every column of every row read.
struct Raw {
    sqlite3_stmt* st = nullptr;
    explicit Raw(const std::string& sql) {
        // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and reused.
        // Preparing it here also makes the store if need be, both outside the timed calls.
        must(sqlite3_prepare_v3(store().raw, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st,
                                nullptr),
             store().raw);
    }
    ~Raw() { sqlite3_finalize(st); }
    // One full execution: bind, step to the end, then leave the statement ready for the next call.
    // A statement without parameters passes no bind function.
    void run(const std::function<void(sqlite3_stmt*)>& bind = {}) {
        if (bind) bind(st);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // A blob is fetched by pointer, for which SQLite loads its content; other values
                // are read as integers. DoNotOptimize keeps the compiler from dropping reads whose
                // results go nowhere.
                if (sqlite3_column_type(st, i) == SQLITE_BLOB)
                    benchmark::DoNotOptimize(sqlite3_column_blob(st, i));
                else
                    benchmark::DoNotOptimize(sqlite3_column_int64(st, i));
            }
        }
        // The loop ends on the first code that is not a row, so SQLITE_DONE passes and a real
        // error aborts.
        must(rc, store().raw);
        sqlite3_reset(st);
        // A reset alone keeps the bindings. Clearing them drops pointers to the caller's buffers,
        // and the next run starts with nulls.
        sqlite3_clear_bindings(st);
    }
};

// Puts the program's own column list in front, so a baseline reads the same columns as the
// command. The tail has to use that select's alias, s.
std::string sentence_sql(const std::string& tail) {
    return std::string(db::kSentenceSelect) + tail;
}

// --- reads

void BM_cmd_sentences_session(benchmark::State& s) {
    store();
    int i = 0;
    // Walks through sessions 1 to 100 of the default store, so successive calls ask for different
    // rows.
    timed(s, [&] { command("vl_sentences_list", {{"query", {{"sessionId", 1 + i++ % 100}}}}); });
}
using Form = db::SentenceQuery::Form;
void BM_raw_sentences_session(benchmark::State& s) {
    // The text comes from the function that belongs to the program, so the baseline follows a
    // change to that query by itself. Only the meaning of ?1 has to be kept in step here.
    Raw q(db::sentence_list_sql(Form::Session));
    int i = 0;
    timed(s, [&] { q.run([&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, 1 + i++ % 100); }); });
}
void BM_cmd_sentences_starred(benchmark::State& s) {
    store();
    timed(s, [&] { command("vl_sentences_list", {{"query", {{"starred", true}}}}); });
}
void BM_raw_sentences_starred(benchmark::State& s) {
    Raw q(db::sentence_list_sql(Form::Starred));
    timed(s, [&] { q.run(); });
}
void BM_cmd_sentences_due(benchmark::State& s) {
    store();
    timed(s, [&] { command("vl_sentences_list", {{"query", {{"due", true}}}}); });
}
void BM_raw_sentences_due(benchmark::State& s) {
    Raw q(db::sentence_list_sql(Form::Due));
    timed(s, [&] { q.run([&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, db::now_ms()); }); });
}
void BM_cmd_sentences_recent(benchmark::State& s) {
    store();
    // The limit is the benchmark's argument, 50 or 2,000 as registered below.
    timed(s, [&] { command("vl_sentences_list", {{"query", {{"recent", s.range(0)}}}}); });
}
void BM_raw_sentences_recent(benchmark::State& s) {
    Raw q(db::sentence_list_sql(Form::Recent));
    timed(s, [&] { q.run([&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, s.range(0)); }); });
}
void BM_cmd_sentence_audio(benchmark::State& s) {
    store();
    int i = 0;
    // Steps of 37 jump about the file instead of reading neighbours: ids 1, 38, 75 up to 9,991,
    // then 28. In the default store 37 has no factor in common with 10,000, so each sentence comes
    // up once before one repeats.
    timed(s, [&] { command("vl_sentence_audio", {{"id", 1 + (i++ * 37) % g_sentences}}); });
}
void BM_raw_sentence_audio(benchmark::State& s) {
    Raw q("SELECT audio FROM sentences WHERE id = ?1");
    int i = 0;
    timed(s, [&] {
        q.run([&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, 1 + (i++ * 37) % g_sentences); });
    });
}
void BM_cmd_sessions_list(benchmark::State& s) {
    store();
    timed(s, [&] { command("vl_sessions_list", json::object()); });
}
void BM_raw_sessions_list(benchmark::State& s) {
    // The count is a subquery run for each session returned, and the id settles the order of
    // sessions that started at the same time.
    Raw q(
        "SELECT ss.id, ss.kind, ss.source_kind, ss.source_url, ss.title, ss.engine, "
        "ss.started_at, ss.ended_at, (SELECT COUNT(*) FROM sentences s WHERE s.session_id = "
        "ss.id) AS n FROM sessions ss ORDER BY ss.started_at DESC, ss.id DESC LIMIT 100");
    timed(s, [&] { q.run(); });
}
void BM_cmd_setting_get(benchmark::State& s) {
    store();
    timed(s, [&] { command("vl_setting_get", {{"key", "overlay"}, {"fallback", nullptr}}); });
}
void BM_raw_setting_get(benchmark::State& s) {
    // The fill writes no settings row, and the pair that writes this key is registered after this
    // one.
    Raw q("SELECT value FROM settings WHERE key = ?1");
    timed(s, [&] {
        q.run([](sqlite3_stmt* st) { sqlite3_bind_text(st, 1, "overlay", -1, SQLITE_STATIC); });
    });
}

// --- writes

void BM_cmd_sentence_add(benchmark::State& s) {
    auto& st = store();
    json args;
    timed(
        s, [&] { command("vl_sentence_add", std::move(args), true); },
        [&] {
            // Frees the previous call's arguments here, outside the timing, so that no more than
            // one set of them is kept at a time.
            g_freed_later.clear();
            args = {{"sessionId", 100},       {"lang", "en"},
                    {"text", "A new line"},   {"translation", "Mot cau moi"},
                    {"audio", st.audio_json}, {"audioMs", 3000},
                    {"mediaTime", nullptr}};
        });
}
// The row read back as the command does.
std::string by_id_sql() {
    return sentence_sql("WHERE s.id = ?1");
}
void BM_raw_sentence_add(benchmark::State& s) {
    auto& st = store();
    Raw q(
        "INSERT INTO sentences (session_id, lang, text, translation, audio, audio_ms, "
        "media_time, created_at) VALUES (100, 'en', 'A new line', 'Mot cau moi', ?1, 3000, "
        "NULL, ?2)");
    Raw back(by_id_sql());
    // Both statements are timed. The read has to follow the insert directly and on the same
    // connection, because sqlite3_last_insert_rowid is the last row inserted by that connection.
    // The audio is bound as ready bytes, whereas the command is handed a JSON array.
    timed(s, [&] {
        q.run([&](sqlite3_stmt* h) {
            sqlite3_bind_blob(h, 1, st.audio.data(), int(st.audio.size()), SQLITE_STATIC);
            sqlite3_bind_int64(h, 2, db::now_ms());
        });
        back.run(
            [&](sqlite3_stmt* h) { sqlite3_bind_int64(h, 1, sqlite3_last_insert_rowid(st.raw)); });
    });
}
void BM_cmd_attempt_add(benchmark::State& s) {
    store();
    int i = 0;
    timed(s, [&] {
        // Ids 1, 6, 11 up to 1,996 are the rows that the fill starred (id 1 is its row 0), and 300
        // calls don't reach the same one twice.
        command("vl_attempt_add", {{"sentenceId", 1 + (i++ % 400) * 5},
                                   {"kind", "dictation"},
                                   {"inputText", "typed"},
                                   {"score", 0.9}});
    });
}
void BM_raw_attempt_add(benchmark::State& s) {
    Raw q(
        "INSERT INTO attempts (sentence_id, kind, input_text, score, created_at) VALUES (?1, "
        "'dictation', 'typed', 0.9, ?2)");
    int i = 0;
    timed(s, [&] {
        q.run([&](sqlite3_stmt* h) {
            sqlite3_bind_int(h, 1, 1 + (i++ % 400) * 5);
            sqlite3_bind_int64(h, 2, db::now_ms());
        });
    });
}
void BM_cmd_sentence_star(benchmark::State& s) {
    store();
    int i = 0;
    timed(s, [&] {
        // Calls go in pairs on one sentence: n = 0 stars id 2, n = 1 unstars it, n = 2 goes on to
        // id 7. These ids are not starred by the fill, so a finished pair leaves the number of
        // starred sentences as it was.
        int n = i++;
        command("vl_sentence_star", {{"id", 2 + (n / 2) % 1000 * 5}, {"starred", n % 2 == 0}});
    });
}
void BM_raw_sentence_star(benchmark::State& s) {
    Raw on("UPDATE sentences SET starred = 1, box = 1, due_at = ?1 WHERE id = ?2");
    Raw off("UPDATE sentences SET starred = 0, due_at = NULL WHERE id = ?1");
    Raw back(by_id_sql());
    int i = 0;
    timed(s, [&] {
        int n = i++;
        // Begins at 3 where the command begins at 2, so the two benchmarks never touch the same
        // rows.
        int id = 3 + (n / 2) % 1000 * 5;
        if (n % 2 == 0)
            on.run([&](sqlite3_stmt* h) {
                sqlite3_bind_int64(h, 1, db::now_ms());
                sqlite3_bind_int(h, 2, id);
            });
        else
            off.run([&](sqlite3_stmt* h) { sqlite3_bind_int(h, 1, id); });
        back.run([&](sqlite3_stmt* h) { sqlite3_bind_int(h, 1, id); });
    });
}
void BM_cmd_setting_set(benchmark::State& s) {
    store();
    int i = 0;
    timed(s, [&] {
        command("vl_setting_set", {{"key", "overlay"}, {"value", {{"fontSize", 20 + i++ % 9}}}});
    });
}
// Values change from call to call as the command's do: rewriting identical bytes writes nothing.
void BM_raw_setting_set(benchmark::State& s) {
    Raw q(
        "INSERT INTO settings (key, value) VALUES ('overlay', ?1) ON "
        "CONFLICT(key) DO UPDATE SET value = excluded.value");
    int i = 0;
    timed(s, [&] {
        // Runs from 21 to 29. After 300 calls the command has left 22 (299 % 9 is 2), so the first
        // write here changes the row as well.
        std::string v = "{\"fontSize\":" + std::to_string(21 + i++ % 9) + "}";
        q.run([&](sqlite3_stmt* h) { sqlite3_bind_text(h, 1, v.c_str(), -1, SQLITE_TRANSIENT); });
    });
}
void BM_cmd_session_start(benchmark::State& s) {
    store();
    timed(s, [&] {
        command("vl_session_start",
                {{"kind", "call"}, {"sourceKind", "system"}, {"engine", "openai"}});
    });
}
void BM_raw_session_start(benchmark::State& s) {
    Raw q(
        "INSERT INTO sessions (kind, source_kind, source_url, title, engine, started_at) "
        "VALUES ('call', 'system', NULL, NULL, 'openai', ?1)");
    // Each call leaves an empty session dated by the bench's clock, later than the filled ones.
    // The sessions_list pair is registered earlier, so in a fresh store it has listed the filled
    // sessions by then.
    timed(s, [&] { q.run([](sqlite3_stmt* h) { sqlite3_bind_int64(h, 1, db::now_ms()); }); });
}
void BM_cmd_session_title(benchmark::State& s) {
    store();
    int i = 0;
    timed(s, [&] {
        int n = i++;
        command(
            "vl_session_title",
            {{"id", 1 + n % 100}, {"title", "Renamed " + std::to_string(n)}, {"url", "https://x"}});
    });
}
void BM_raw_session_title(benchmark::State& s) {
    // The COALESCE gives its first value here; the column is kept only where the new address is
    // null.
    Raw q(
        "UPDATE sessions SET title = ?2, source_url = COALESCE('https://x', "
        "source_url) WHERE id = ?1");
    int i = 0;
    timed(s, [&] {
        int n = i++;
        std::string title = "Renamed " + std::to_string(n);
        q.run([&](sqlite3_stmt* h) {
            sqlite3_bind_int(h, 1, 1 + n % 100);
            sqlite3_bind_text(h, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        });
    });
}
// Ending a run that kept its sentences (session 50 of the store, 100 sentences).
void BM_cmd_session_end(benchmark::State& s) {
    store();
    timed(s, [&] { command("vl_session_end", {{"id", 50}}); });
}
void BM_raw_session_end(benchmark::State& s) {
    Raw a("UPDATE sessions SET ended_at = ?1 WHERE id = 50");
    // Session 50 has its sentences in the default store, so NOT EXISTS is false and nothing is
    // deleted. That lets every iteration do the same work on the same row.
    Raw b(
        "DELETE FROM sessions WHERE id = 50 AND NOT EXISTS (SELECT 1 FROM sentences WHERE "
        "session_id = 50)");
    timed(s, [&] {
        a.run([](sqlite3_stmt* h) { sqlite3_bind_int64(h, 1, db::now_ms()); });
        b.run();
    });
}

// Deleting a session with `range(0)` sentences of 3 s audio each and two attempts apiece.
std::int64_t make_full_session(int sentences) {
    auto& st = store();
    sqlite3* h = st.raw;
    // The BEGIN stays open until the COMMIT at the end, so the whole session is written in one
    // transaction. The new id must be read before the sentence inserts replace it.
    must(sqlite3_exec(h,
                      "BEGIN; INSERT INTO sessions (kind, source_kind, engine, started_at) "
                      "VALUES ('call', 'system', 'openai', 1)",
                      nullptr, nullptr, nullptr),
         h);
    std::int64_t id = sqlite3_last_insert_rowid(h);
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(h,
                       "INSERT INTO sentences (session_id, lang, text, translation, audio, "
                       "audio_ms, created_at) VALUES (?1, 'en', 't', 'd', ?2, 3000, 1)",
                       -1, &ins, nullptr);
    for (int i = 0; i < sentences; ++i) {
        sqlite3_bind_int64(ins, 1, id);
        sqlite3_bind_blob(ins, 2, st.audio.data(), int(st.audio.size()), SQLITE_STATIC);
        must(sqlite3_step(ins), h);
        sqlite3_reset(ins);
        // The sentence's id goes into the text before either attempt is inserted. The same text
        // then runs twice, so both attempts belong to this sentence although the first one changes
        // the last row id.
        std::string a =
            "INSERT INTO attempts (sentence_id, kind, input_text, score, created_at) "
            "VALUES (" +
            std::to_string(sqlite3_last_insert_rowid(h)) + ", 'k', 'x', 0.5, 1)";
        must(sqlite3_exec(h, (a + ";" + a).c_str(), nullptr, nullptr, nullptr), h);
    }
    sqlite3_finalize(ins);
    must(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), h);
    return id;
}
void BM_cmd_session_delete(benchmark::State& s) {
    // Set by the untimed step before each call, since a session can be deleted only once.
    std::int64_t id = 0;
    timed(
        s,
        [&] {
            command("vl_session_delete", {{"id", id}});
        },
        [&] { id = make_full_session(int(s.range(0))); });
}
void BM_raw_session_delete(benchmark::State& s) {
    // SQLite keeps this setting per connection, and by default it is off. Without it the plain
    // DELETE would leave the session's sentences and attempts alone. It can't be changed inside a
    // transaction and stays on for this connection afterwards.
    Raw q("PRAGMA foreign_keys = ON");
    q.run();
    Raw del("DELETE FROM sessions WHERE id = ?1");
    std::int64_t id = 0;
    timed(
        s, [&] { del.run([&](sqlite3_stmt* h) { sqlite3_bind_int64(h, 1, id); }); },
        [&] { id = make_full_session(int(s.range(0))); });
}

// The first open of the store by a starting program: the slot empty, the file at the current
// schema with the program's indexes (nothing to migrate or build).
void BM_cmd_first_open(benchmark::State& s) {
    auto& st = store();
    // The slot is emptied before each open and not after it, so the last iteration leaves the
    // store open for the commands of the later benchmarks.
    timed(
        s,
        [&] {
            db::DbGuard guard = db::lock_db();
            if (!db::open_practice_db(guard, st.file)) std::abort();
        },
        [] { db::close_practice_db(); });
}
// A plain open and the version read.
void BM_raw_first_open(benchmark::State& s) {
    auto& st = store();
    timed(s, [&] {
        sqlite3* h = nullptr;
        must(sqlite3_open_v2(st.file.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), h);
        // sqlite3_open_v2 puts off most of its work, so a first query is needed to make it read
        // the file and its schema. The close is inside the timed part too.
        must(sqlite3_exec(h, "SELECT version FROM schema_version LIMIT 1", nullptr, nullptr,
                          nullptr),
             h);
        sqlite3_close(h);
    });
}
// The same file as the Part's schema alone leaves it (an imported store, or one of an earlier
// build): the open is timed; the indexes it lacks are then built in the background while a
// session list runs every 10 ms, as a page could ask during start-up. build_ms is the whole
// build, wait_max_ms the longest of those commands, which waits for at most one index.
void BM_cmd_first_open_without_list_indexes(benchmark::State& s) {
    auto& st = store();
    std::vector<double> build_ms, wait_ms;
    timed(
        s,
        [&] {
            db::DbGuard guard = db::lock_db();
            if (!db::open_practice_db(guard, st.file)) std::abort();
        },
        [&] {
            // The program's connection is closed first, then the indexes are dropped through the
            // plain one. IF EXISTS covers an index that the store does not have.
            db::close_practice_db();
            std::string drop;
            for (const db::ExtraIndex& x : db::list_indexes())
                if (!x.drop) drop += "DROP INDEX IF EXISTS " + std::string(x.name) + ";";
            for (const db::ExtraIndex& x : db::stats_indexes())
                drop += "DROP INDEX IF EXISTS " + std::string(x.name) + ";";
            must(sqlite3_exec(st.raw, drop.c_str(), nullptr, nullptr, nullptr), st.raw);
        },
        [&] {
            // Starts once the timed open has returned, so build_ms leaves the open itself out.
            auto t0 = std::chrono::steady_clock::now();
            double longest = 0;
            for (int i = 0;; ++i) {
                auto c0 = std::chrono::steady_clock::now();
                command("vl_sentences_list", {{"query", {{"sessionId", 1 + i % 100}}}});
                longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - c0)
                                                .count());
                db::DbGuard guard = db::lock_db();
                if (db::indexes_to_build(*guard.connection(), db::list_indexes()).empty() &&
                    db::indexes_to_build(*guard.connection(), db::stats_indexes()).empty())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Called once the loop and its guard are gone. It puts the end of the background work
            // inside build_ms and ahead of the next iteration's drops.
            db::wait_index_build();
            build_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            wait_ms.push_back(longest);
        });
    std::sort(build_ms.begin(), build_ms.end());
    std::sort(wait_ms.begin(), wait_ms.end());
    if (!build_ms.empty()) {
        // The middle one of the sorted builds, the third of five, next to the longest wait over
        // all iterations. The two vectors grow together, so one check for empty covers both.
        s.counters["build_ms"] = build_ms[build_ms.size() / 2];
        s.counters["wait_max_ms"] = wait_ms.back();
    }
}

// Registers the command and its baseline one after the other with the same options, which are
// passed as chained calls such as ->Iterations(20). UseManualTime is needed because timed() sets
// the times itself.
#define PAIR(name, ...)                                    \
    BENCHMARK(BM_cmd_##name)->UseManualTime() __VA_ARGS__; \
    BENCHMARK(BM_raw_##name)->UseManualTime() __VA_ARGS__

// Benchmarks run in the order of registration by default: the opens first, then the reads on the
// store as filled, then the writes that change it.
PAIR(first_open, ->Iterations(20));
BENCHMARK(BM_cmd_first_open_without_list_indexes)->UseManualTime()->Iterations(5);
PAIR(sentences_session);
PAIR(sentences_starred);
PAIR(sentences_due);
PAIR(sentences_recent, ->Arg(50)->Arg(2000));
PAIR(sentence_audio);
PAIR(sessions_list);
PAIR(setting_get);
// The writes have a fixed count, which bounds what they add: 300 sentences of 96 KB are about 29
// MB for each of the two.
PAIR(sentence_add, ->Iterations(300));
PAIR(attempt_add, ->Iterations(300));
PAIR(sentence_star, ->Iterations(300));
PAIR(setting_set, ->Iterations(300));
PAIR(session_start, ->Iterations(300));
PAIR(session_title, ->Iterations(300));
PAIR(session_end, ->Iterations(300));
// Each call first writes a session, untimed: about 9.6 MB of audio at 100 sentences. The manual
// time does not show that work, so the fixed count is what limits it.
PAIR(session_delete, ->Arg(10)->Arg(100)->Iterations(40));

}  // namespace

int main(int argc, char** argv) {
    // Our own flags first; the rest are Google Benchmark's.
    int kept = 1;
    // Takes out the flags known here and closes the gaps in argv, so that Google Benchmark does
    // not reject them as unrecognized.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Gives the text after the flag, or null if the argument doesn't begin with it. The
        // pointer goes into argv, so it stays valid; an empty value is not null.
        auto value = [&](const char* flag) -> const char* {
            std::size_t n = std::strlen(flag);
            return a.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
        };
        if (auto v = value("--sentences=")) {
            // Rounds down to whole hundreds, and to no less than 100: 12,345 becomes 12,300, while
            // 50 or a word becomes 100.
            g_sentences = std::max(100, std::atoi(v) / 100 * 100);
        } else if (auto v = value("--make-store=")) {
            g_make_store = v;
        } else if (auto v = value("--now=")) {
            g_now = std::atoll(v);
        } else if (auto v = value("--store=")) {
            g_use_store = v;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Only makes the file. Deleting the store closes both connections, and with no temporary
    // folder set nothing is removed.
    if (!g_make_store.empty()) {
        store();
        delete g_store;  // the file stays for the caller, which removes it
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Returns before any benchmark has asked for the store, so a mistyped flag doesn't cost a
    // fill.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_store;  // the store is about a gigabyte: never left behind
    return 0;
}
