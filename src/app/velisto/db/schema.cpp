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

// Ids that pages and events refer to are never handed out twice (AUTOINCREMENT), and the
// sentence audio moves behind the small columns, so reading a row's times and box no longer
// walks the blob's overflow pages. Column names and meanings stay as they were.
constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE sessions_v3 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  source_url TEXT,
  title TEXT,
  engine TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER
);
INSERT INTO sessions_v3 (id, kind, source_kind, source_url, title, engine, started_at, ended_at)
  SELECT id, kind, source_kind, source_url, title, engine, started_at, ended_at FROM sessions;
DROP TABLE sessions;
ALTER TABLE sessions_v3 RENAME TO sessions;

CREATE TABLE sentences_v3 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  lang TEXT NOT NULL,
  text TEXT NOT NULL,
  translation TEXT NOT NULL,
  audio_ms INTEGER NOT NULL DEFAULT 0,
  media_time REAL,
  created_at INTEGER NOT NULL,
  starred INTEGER NOT NULL DEFAULT 0,
  box INTEGER NOT NULL DEFAULT 1,
  due_at INTEGER,
  audio BLOB
);
INSERT INTO sentences_v3 (id, session_id, lang, text, translation, audio_ms, media_time,
                          created_at, starred, box, due_at, audio)
  SELECT id, session_id, lang, text, translation, audio_ms, media_time,
         created_at, starred, box, due_at, audio FROM sentences;
DROP TABLE sentences;
ALTER TABLE sentences_v3 RENAME TO sentences;
CREATE INDEX sentences_session ON sentences(session_id);
CREATE INDEX sentences_due ON sentences(starred, due_at);
CREATE INDEX sentences_created ON sentences(created_at);

CREATE TABLE media_items_v3 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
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
INSERT INTO media_items_v3 SELECT id, title, source_kind, source_url, duration_ms, lang,
  sub_origin, status, error_message, created_at FROM media_items;
DROP TABLE media_items;
ALTER TABLE media_items_v3 RENAME TO media_items;

CREATE TABLE media_segments_v3 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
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
INSERT INTO media_segments_v3 SELECT id, media_id, idx, start_ms, end_ms, text, translation,
  starred, box, due_at FROM media_segments;
DROP TABLE media_segments;
ALTER TABLE media_segments_v3 RENAME TO media_segments;
CREATE INDEX media_segments_media ON media_segments(media_id, idx);
CREATE INDEX media_segments_due ON media_segments(starred, due_at);
)sql";

// Runs one migration step in its own transaction; the file keeps its last committed version
// when the step fails.
Result<void> run_step(Connection& c, int step) {
    // Rebuilding a table needs the foreign keys off, which only works outside a transaction.
    bool rebuild = step == 2;
    if (rebuild) {
        DB_CHECK(c.exec("PRAGMA foreign_keys = OFF;"));
    }
    auto body = [&]() -> Result<void> {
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
    }();
    if (rebuild) {
        auto on = c.exec("PRAGMA foreign_keys = ON;");
        if (body && !on) return on;
    }
    return body;
}

}  // namespace

std::string_view migration_script(int step) {
    switch (step) {
        case 0:
            return kMigration1;
        case 1:
            return kMigration2;
        case 2:
            return kMigration3;
        default:
            return {};
    }
}

Result<std::unique_ptr<Connection>> open_db(const fs::path& path) {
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
    for (std::int64_t step = version < 0 ? 0 : version; step < kSchemaVersion; ++step) {
        DB_CHECK(run_step(*conn, int(step)));
    }
    return conn;
}

}  // namespace db
