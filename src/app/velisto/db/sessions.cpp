/*
 * Writes and reads the rows of the sessions table, each function running its own SQL on the
 * caller's connection. A session begins as an insert, and the id that returns is what the later
 * calls use to retitle, end or delete it. The first step that fails hands its error back to the
 * caller.
 */
#include "sessions.h"

#include "clock.h"

namespace db {

namespace {

// Columns are read by position, so 0 to 8 must stay in step with the SELECT in sessions_list. The
// three nullable ones become JSON null, so their keys are present in every row.
Result<json> session_row(const Statement& st) {
    VL_TRY(id, st.col_i64(0));
    VL_TRY(kind, st.col_text(1));
    VL_TRY(source_kind, st.col_text(2));
    VL_TRY(source_url, st.col_opt_text(3));
    VL_TRY(title, st.col_opt_text(4));
    VL_TRY(engine, st.col_text(5));
    VL_TRY(started_at, st.col_i64(6));
    VL_TRY(ended_at, st.col_opt_i64(7));
    VL_TRY(n, st.col_i64(8));
    json row = json::object();
    row["id"] = id;
    row["kind"] = kind;
    row["sourceKind"] = source_kind;
    row["sourceUrl"] = source_url ? json(*source_url) : json(nullptr);
    row["title"] = title ? json(*title) : json(nullptr);
    row["engine"] = engine;
    row["startedAt"] = started_at;
    row["endedAt"] = ended_at ? json(*ended_at) : json(nullptr);
    row["sentenceCount"] = n;
    return row;
}

}  // namespace

Result<std::int64_t> session_start(Connection& c, const NewSession& s) {
    VL_TRY(
        st,
        c.prepare("INSERT INTO sessions (kind, source_kind, source_url, title, engine, started_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    DB_CHECK(st.bind_all(s.kind, s.source_kind, s.source_url, s.title, s.engine, now_ms()));
    DB_CHECK(st.run());
    // SQLite keeps this id per connection, so it has to be read before another insert runs on c.
    return c.last_insert_rowid();
}

Result<void> session_end(Connection& c, std::int64_t id) {
    {
        VL_TRY(st, c.prepare("UPDATE sessions SET ended_at = ?1 WHERE id = ?2"));
        DB_CHECK(st.bind_all(now_ms(), id));
        DB_CHECK(st.run());
    }
    // Runs after the stamp: a session with sentences keeps its end time, an empty one goes. An
    // unknown id matches no row in either statement.
    VL_TRY(st, c.prepare("DELETE FROM sessions WHERE id = ?1 AND NOT EXISTS "
                         "(SELECT 1 FROM sentences WHERE session_id = ?1)"));
    DB_CHECK(st.bind(1, id));
    return st.run();
}

Result<void> session_title(Connection& c, std::int64_t id, const std::string& title,
                           const std::optional<std::string>& url) {
    // COALESCE keeps the stored address when ?2 is NULL; an empty string is not NULL and replaces
    // it.
    VL_TRY(st, c.prepare("UPDATE sessions SET title = ?1, source_url = COALESCE(?2, source_url) "
                         "WHERE id = ?3"));
    DB_CHECK(st.bind_all(title, url, id));
    return st.run();
}

Result<void> session_delete(Connection& c, std::int64_t id) {
    VL_TRY(st, c.prepare("DELETE FROM sessions WHERE id = ?1"));
    DB_CHECK(st.bind(1, id));
    return st.run();
}

Result<json> sessions_list(Connection& c, std::int64_t limit) {
    // The count comes from the session index alone; sessions started in the same millisecond
    // list the later one first.
    VL_TRY(st,
           c.prepare("SELECT ss.id, ss.kind, ss.source_kind, ss.source_url, ss.title, ss.engine, "
                     "ss.started_at, ss.ended_at, "
                     "(SELECT COUNT(*) FROM sentences s WHERE s.session_id = ss.id) AS n "
                     "FROM sessions ss ORDER BY ss.started_at DESC, ss.id DESC LIMIT ?1"));
    // SQLite takes a negative limit as no limit; 0 gives an empty array.
    DB_CHECK(st.bind(1, limit));
    json out = json::array();
    for (;;) {
        VL_TRY(has, st.step());
        if (!has) break;
        VL_TRY(row, session_row(st));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace db
