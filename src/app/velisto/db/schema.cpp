#include "schema.h"

#include <system_error>

#include "private_files.h"

namespace db {

namespace fs = std::filesystem;

namespace {

// The translator tables.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  source_url TEXT,
  title TEXT,
  engine TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE TABLE sentences (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  lang TEXT NOT NULL,
  text TEXT NOT NULL,
  translation TEXT NOT NULL,
  audio BLOB,
  audio_ms INTEGER NOT NULL DEFAULT 0,
  media_time REAL,
  created_at INTEGER NOT NULL,
  starred INTEGER NOT NULL DEFAULT 0,
  box INTEGER NOT NULL DEFAULT 1,
  due_at INTEGER
);
CREATE INDEX sentences_session ON sentences(session_id);
CREATE INDEX sentences_due ON sentences(starred, due_at);
CREATE TABLE attempts (
  id INTEGER PRIMARY KEY,
  sentence_id INTEGER NOT NULL REFERENCES sentences(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  input_text TEXT NOT NULL,
  score REAL NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX attempts_sentence ON attempts(sentence_id);
)sql";

// The media lesson tables.
constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE media_items (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  source_url TEXT NOT NULL,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  lang TEXT NOT NULL,
  sub_origin TEXT NOT NULL,
  status TEXT NOT NULL,
  error_message TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE media_segments (
  id INTEGER PRIMARY KEY,
  media_id INTEGER NOT NULL REFERENCES media_items(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  text TEXT NOT NULL,
  translation TEXT NOT NULL DEFAULT '',
  starred INTEGER NOT NULL DEFAULT 0,
  box INTEGER NOT NULL DEFAULT 1,
  due_at INTEGER
);
CREATE INDEX media_segments_media ON media_segments(media_id, idx);
CREATE INDEX media_segments_due ON media_segments(starred, due_at);
CREATE TABLE media_attempts (
  id INTEGER PRIMARY KEY,
  segment_id INTEGER NOT NULL REFERENCES media_segments(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  input_text TEXT NOT NULL,
  score REAL NOT NULL,
  hints_used INTEGER NOT NULL DEFAULT 0,
  missing_words TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
CREATE INDEX media_attempts_segment ON media_attempts(segment_id);
)sql";

// Indexes beyond the migrations' own, made after them on every file of this schema. Each list
// reads its filter, its order and every column but the audio from one index, and whether a row
// has audio from the index of the rows without it, so no list visits the table: a row's page
// sits between the overflow pages of the audio, spread over the whole file. The starred and due
// lists keep only the starred rows. The attempt figures come from the attempt index alone, and
// the narrow index by time serves the statistics' scans of times and lengths. The list indexes
// of earlier builds, which left the texts on the row, go.
constexpr ExtraIndex kListIndexes[] = {
    {"sentences_rows_session",
     "CREATE INDEX IF NOT EXISTS sentences_rows_session ON sentences(session_id, created_at, id, "
     "lang, text, translation, audio_ms, media_time, starred, box, due_at)"},
    {"sentences_rows_recent",
     "CREATE INDEX IF NOT EXISTS sentences_rows_recent ON sentences(created_at, id, session_id, "
     "lang, text, translation, audio_ms, media_time, starred, box, due_at)"},
    {"sentences_rows_starred",
     "CREATE INDEX IF NOT EXISTS sentences_rows_starred ON sentences(created_at, id, session_id, "
     "lang, text, translation, audio_ms, media_time, starred, box, due_at) WHERE starred = 1"},
    {"sentences_rows_due",
     "CREATE INDEX IF NOT EXISTS sentences_rows_due ON sentences(due_at, id, session_id, "
     "created_at, lang, text, translation, audio_ms, media_time, starred, box) WHERE starred = 1"},
    {"sentences_without_audio",
     "CREATE INDEX IF NOT EXISTS sentences_without_audio ON sentences(id) WHERE audio IS NULL"},
    {"sentences_list_recent",
     "CREATE INDEX IF NOT EXISTS sentences_list_recent ON sentences(created_at, id, starred, box, "
     "due_at, audio_ms, media_time)"},
    {"attempts_sentence_score",
     "CREATE INDEX IF NOT EXISTS attempts_sentence_score ON attempts(sentence_id, score)"},
    {"sentences_list_session", "DROP INDEX IF EXISTS sentences_list_session", true},
    {"sentences_list_starred", "DROP INDEX IF EXISTS sentences_list_starred", true},
    {"sentences_list_due", "DROP INDEX IF EXISTS sentences_list_due", true},
};

// Runs one migration step in its own transaction; the file keeps its last committed version
// when the step fails.
Result<void> run_step(Connection& c, int step) {
    DB_CHECK(c.exec("BEGIN"));
    auto done = [&]() -> Result<void> {
        DB_CHECK(c.exec(migration_script(step)));
        VL_TRY(upd, c.prepare("UPDATE schema_version SET version = ?1"));
        DB_CHECK(upd.bind(1, std::int64_t(step + 1)));
        DB_CHECK(upd.run());
        return c.exec("COMMIT");
    }();
    if (!done) (void)c.exec("ROLLBACK");
    return done;
}

}  // namespace

std::string_view migration_script(int step) {
    switch (step) {
        case 0:
            return kMigration1;
        case 1:
            return kMigration2;
        default:
            return {};
    }
}

std::span<const ExtraIndex> list_indexes() {
    return kListIndexes;
}

std::vector<ExtraIndex> indexes_to_build(Connection& c, std::span<const ExtraIndex> wanted) {
    std::vector<ExtraIndex> out;
    if (!schema_is_ours(c)) return out;
    for (const ExtraIndex& x : wanted) {
        auto q = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1");
        if (!q) return {wanted.begin(), wanted.end()};
        bool exists = q->bind(1, x.name) && q->step().value_or(false);
        if (exists == x.drop) out.push_back(x);
    }
    return out;
}

bool schema_is_ours(Connection& c) {
    auto q = c.prepare("SELECT version FROM schema_version LIMIT 1");
    if (!q) return false;
    auto row = q->step();
    if (!row || !*row) return false;
    auto v = q->col_i64(0);
    return v && *v <= kSchemaVersion;
}

Result<std::unique_ptr<Connection>> open_db(const fs::path& path, Indexes when) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return Err(ec.message());
    }
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(
        path.c_str(), &handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        std::string e = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        return Err("khong mo duoc velisto.db: " + e);
    }
    platform::make_private_file(path);  // before any row is written; its WAL takes its mode
    auto conn = std::make_unique<Connection>(handle);
    DB_CHECK(conn->exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"));
    // Reads through a mapping of the file: a list visits one row page per sentence, spread over
    // the whole file between the audio, which the default page cache (2 MB) cannot hold, and a
    // read call per page costs more than the rest of the list. Writes still go through the log.
    DB_CHECK(conn->exec("PRAGMA mmap_size = 2147418112;"));
    DB_CHECK(conn->exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"));

    std::int64_t version = 0;
    {
        VL_TRY(q, conn->prepare("SELECT version FROM schema_version LIMIT 1"));
        VL_TRY(row, q.step());
        if (row) {
            VL_TRY(v, q.col_i64(0));
            version = v;
        } else {
            DB_CHECK(conn->exec("INSERT INTO schema_version (version) VALUES (0)"));
        }
    }
    // A newer program's file is used as it is.
    if (version > kSchemaVersion) return conn;
    for (std::int64_t step = version < 0 ? 0 : version; step < kSchemaVersion; ++step) {
        DB_CHECK(run_step(*conn, int(step)));
    }
    // The lists stay correct without these, so a file that refuses one still opens, and still
    // gains the others.
    if (when == Indexes::now)
        for (const ExtraIndex& x : kListIndexes) (void)conn->exec(x.sql);
    return conn;
}

}  // namespace db
