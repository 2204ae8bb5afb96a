/*
 * Stores and reads media items, their segments and the attempts made on them, through cached
 * statements of one connection. Segment reads share one route: a SELECT text is chosen, its rows
 * are written as JSON text, and callers wanting a JSON value parse that text back. Recording an
 * attempt inserts it, then reschedules the segment with the box rules from leitner.h and returns
 * the row as it then stands. An item starts as "preparing" and is marked "ready" once its segments
 * are committed. Errors travel back as Result values.
 */
#include "media.h"

#include <charconv>
#include <cmath>

#include "clock.h"
#include "leitner.h"

namespace db {

namespace {

// NaN and infinity have no JSON form, so they become null, as does an average over no attempts.
json finite_or_null(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}

// The newest items are picked first; their segments are counted off the (media_id, idx)
// index, and their attempts are summed in one grouped pass, so no row of segments times
// attempts is ever built and the work stays with the listed items.
constexpr std::string_view kItemQuery =
    "WITH m AS (SELECT * FROM media_items ORDER BY created_at DESC LIMIT ?2) "
    "SELECT m.id, m.title, m.source_kind, m.source_url, m.duration_ms, m.lang, m.sub_origin, "
    "m.status, m.error_message, m.created_at, "
    "(SELECT COUNT(*) FROM media_segments ms WHERE ms.media_id = m.id) AS total_segments, "
    "COALESCE(a.done_segments, 0) AS done_segments, "
    "COALESCE(a.passed_segments, 0) AS passed_segments, a.avg_score "
    "FROM m LEFT JOIN ("
    "SELECT ms.media_id, COUNT(DISTINCT ma.segment_id) AS done_segments, "
    "COUNT(DISTINCT CASE WHEN ma.score >= ?1 THEN ma.segment_id END) AS passed_segments, "
    "AVG(ma.score) AS avg_score "
    "FROM media_attempts ma JOIN media_segments ms ON ms.id = ma.segment_id "
    "WHERE ms.media_id IN (SELECT id FROM m) GROUP BY ms.media_id) a ON a.media_id = m.id "
    "ORDER BY m.created_at DESC";

// Columns are read by position, so these numbers must follow the SELECT list of kItemQuery, and
// the statement must stand on a row. Two segments, one scored 0.5 then 0.9 and the other 0.7, give
// done 2, passed 1 and an average of 0.7, taken over the three attempts and not per segment.
Result<json> item_row(const Statement& st) {
    VL_TRY(id, st.col_i64(0));
    VL_TRY(title, st.col_text(1));
    VL_TRY(source_kind, st.col_text(2));
    VL_TRY(source_url, st.col_text(3));
    VL_TRY(duration, st.col_i64(4));
    VL_TRY(lang, st.col_text(5));
    VL_TRY(origin, st.col_text(6));
    VL_TRY(status, st.col_text(7));
    VL_TRY(error, st.col_opt_text(8));
    VL_TRY(created, st.col_i64(9));
    VL_TRY(total, st.col_i64(10));
    VL_TRY(done, st.col_i64(11));
    VL_TRY(passed, st.col_i64(12));
    VL_TRY(avg, st.col_opt_f64(13));
    json row = json::object();
    row["id"] = id;
    row["title"] = std::move(title);
    row["sourceKind"] = std::move(source_kind);
    row["sourceUrl"] = std::move(source_url);
    row["durationMs"] = duration;
    row["lang"] = std::move(lang);
    row["subOrigin"] = std::move(origin);
    row["status"] = std::move(status);
    row["errorMessage"] = error ? json(std::move(*error)) : json(nullptr);
    row["createdAt"] = created;
    row["totalSegments"] = total;
    row["doneSegments"] = done;
    row["passedSegments"] = passed;
    row["avgScore"] = finite_or_null(avg);
    return row;
}

// The attempt summary comes from correlated subqueries over media_attempts_segment rather
// than a join with GROUP BY: the rows then come straight off the (media_id, idx) or
// (starred, due_at) index in their order, with no temporary sort of whole rows.
std::string segment_sql(std::string_view condition, std::string_view order) {
    // append_segment_row reads these columns as 0 to 12, so both must change together. The two
    // fragments are pasted in as SQL and must be fixed text, with the caller's value left to ?1. A
    // segment without attempts yields a count of 0 and NULL for both scores; attempts with equal
    // created_at are decided by the higher id.
    std::string sql =
        "SELECT ms.id, ms.media_id, ms.idx, ms.start_ms, ms.end_ms, ms.text, ms.translation, "
        "ms.starred, ms.box, ms.due_at, "
        "(SELECT COUNT(*) FROM media_attempts ma WHERE ma.segment_id = ms.id) AS attempts, "
        "(SELECT MAX(ma.score) FROM media_attempts ma WHERE ma.segment_id = ms.id) AS best_score, "
        "(SELECT ma2.score FROM media_attempts ma2 WHERE ma2.segment_id = ms.id "
        "ORDER BY ma2.created_at DESC, ma2.id DESC LIMIT 1) AS last_score "
        "FROM media_segments ms WHERE ";
    sql += condition;
    sql += " ORDER BY ";
    sql += order;
    return sql;
}

const std::string& segment_query_text(SegmentQuery which) {
    // Each text is built once, on the first call, and kept as a static, so the returned reference
    // outlives the call.
    static const std::string of_item = segment_sql("ms.media_id = ?1", "ms.idx ASC");
    static const std::string due =
        segment_sql("ms.starred = 1 AND ms.due_at <= ?1", "ms.due_at ASC");
    static const std::string one = segment_sql("ms.id = ?1", "ms.id");
    switch (which) {
        case SegmentQuery::OfItem:
            return of_item;
        case SegmentQuery::Due:
            return due;
        case SegmentQuery::One:
        default:
            return one;
    }
}

// Segment lists run to thousands of rows on the main thread, so their answer is written
// straight as JSON text; building a JSON value per field first costs several times more.
// The text is what to_json_text would print for the same `MediaSegmentRow`s.
class RowText {
  public:
    // Calls must alternate, key() then one value, and finish with end(); nothing here checks that
    // order. The string is held by reference and must outlive this object.
    explicit RowText(std::string& out) : out_(out) {}
    // Keys are written without escaping, so they must be plain literals with no quotes or
    // backslashes.
    void key(std::string_view k) {
        out_ += first_ ? '{' : ',';
        first_ = false;
        out_ += '"';
        out_ += k;
        out_ += "\":";
    }
    void end() { out_ += first_ ? "{}" : "}"; }
    void integer(std::int64_t v) {
        // The longest 64-bit value takes 20 characters with its sign, so 24 is enough. to_chars
        // writes no terminator, hence the append up to r.ptr.
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, v);
        out_.append(b, r.ptr);
    }
    void boolean(bool v) { out_ += v ? "true" : "false"; }
    void null() { out_ += "null"; }
    // Finite values are printed by the JSON library, so their digits match those of a dumped
    // value; a missing or non-finite one becomes null.
    void number(const std::optional<double>& v) {
        if (v && std::isfinite(*v))
            out_ += json(*v).dump();
        else
            null();
    }
    void text(std::string_view s) {
        if (!plain_utf8(s)) {
            out_ += to_json_text(json(s));
            return;
        }
        out_ += '"';
        // Unsigned matters: as a signed char, a byte of 0x80 or more would be negative and be
        // taken for a control character below. Bytes of multi-byte characters fall through to the
        // default case and are copied unchanged.
        for (unsigned char c : s) {
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        static const char* hex = "0123456789abcdef";
                        out_ += "\\u00";
                        out_ += hex[c >> 4];
                        out_ += hex[c & 15];
                    } else {
                        out_ += char(c);
                    }
            }
        }
        out_ += '"';
    }

  private:
    // Valid UTF-8 goes out as it is; anything else takes the library's path, which replaces
    // invalid bytes.
    static bool plain_utf8(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                ++i;
                continue;
            }
            // n is the number of continuation bytes that the lead byte calls for: 0xE1 gives 2, so
            // that character spans three bytes.
            const std::size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            // Rejects stray continuation bytes, leads that could only start an overlong form,
            // leads past the Unicode range, and a character cut off by the end of the text. The
            // length test must come before s[i + 1] is read: 0xC3 as the last byte leaves 1 <= 1
            // and fails.
            if (c < 0xC2 || c > 0xF4 || s.size() - i <= n) return false;
            auto b1 = static_cast<unsigned char>(s[i + 1]);
            // The second byte has a narrower range after these four leads: it rules out overlong
            // forms (0xE0, 0xF0), surrogates (0xED) and code points above U+10FFFF (0xF4).
            if ((c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 > 0x9F) || (c == 0xF0 && b1 < 0x90) ||
                (c == 0xF4 && b1 > 0x8F))
                return false;
            for (std::size_t k = 1; k <= n; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
            i += n + 1;
        }
        return true;
    }

    std::string& out_;
    // Chooses the opening brace for the first key and a comma for later ones; end() reads it to
    // print {} when no key was written.
    bool first_ = true;
};

// One row of the segment query appended as a `MediaSegmentRow`.
Result<void> append_segment_row(const Statement& st, std::string& out) {
    // All columns are read before anything is written, so a column that fails to read leaves `out`
    // without a half-written object.
    VL_TRY(id, st.col_i64(0));
    VL_TRY(media_id, st.col_i64(1));
    VL_TRY(idx, st.col_i64(2));
    VL_TRY(start, st.col_i64(3));
    VL_TRY(end, st.col_i64(4));
    VL_TRY(text, st.col_text(5));
    VL_TRY(translation, st.col_text(6));
    VL_TRY(starred, st.col_i64(7));
    VL_TRY(box, st.col_i64(8));
    VL_TRY(due, st.col_opt_i64(9));
    VL_TRY(attempts, st.col_i64(10));
    VL_TRY(best, st.col_opt_f64(11));
    VL_TRY(last, st.col_opt_f64(12));
    RowText row(out);
    row.key("id");
    row.integer(id);
    row.key("mediaId");
    row.integer(media_id);
    row.key("idx");
    row.integer(idx);
    row.key("startMs");
    row.integer(start);
    row.key("endMs");
    row.integer(end);
    row.key("text");
    row.text(text);
    row.key("translation");
    row.text(translation);
    row.key("starred");
    row.boolean(starred != 0);
    row.key("box");
    row.integer(box);
    row.key("dueAt");
    if (due)
        row.integer(*due);
    else
        row.null();
    row.key("attempts");
    row.integer(attempts);
    row.key("bestScore");
    row.number(best);
    row.key("lastScore");
    row.number(last);
    row.end();
    return {};
}

Result<void> bind_value(Statement& st, int index, const MediaValue& v) {
    // Any alternative other than an integer or a string is bound as SQL NULL.
    if (auto* i = std::get_if<std::int64_t>(&v)) return st.bind(index, *i);
    if (auto* s = std::get_if<std::string>(&v)) return st.bind(index, *s);
    return st.bind(index, nullptr);
}

bool updatable_column(std::string_view col) {
    // update_media_item pastes the column name into its SQL, since names cannot be bound as
    // parameters. This list is what keeps other text out, so a new updatable column has to be
    // added here.
    return col == "title" || col == "duration_ms" || col == "sub_origin" || col == "status" ||
           col == "error_message";
}

}  // namespace

Result<json> query_media_items(Connection& c, std::int64_t limit) {
    VL_TRY(st, c.prepare(kItemQuery));
    // ?1 is the pass mark and ?2 the number of items. SQLite reads a negative LIMIT as no limit.
    DB_CHECK(st.bind_all(kPassScore, limit));
    json out = json::array();
    for (;;) {
        VL_TRY(has, st.step());
        if (!has) break;
        VL_TRY(row, item_row(st));
        out.push_back(std::move(row));
    }
    return out;
}

Result<std::string> media_segments_text(Connection& c, SegmentQuery which, std::int64_t param) {
    VL_TRY(st, c.prepare(segment_query_text(which)));
    // The meaning of `param` depends on `which`: an item id for OfItem, the latest due time in
    // milliseconds for Due, a segment id for One. A starred segment with a NULL due_at never
    // matches Due, because the comparison is not true for NULL.
    DB_CHECK(st.bind(1, param));
    std::string out = "[";
    // The comma goes before each row but the first, so no rows gives "[]".
    for (bool first = true;; first = false) {
        VL_TRY(has, st.step());
        if (!has) break;
        if (!first) out += ',';
        DB_CHECK(append_segment_row(st, out));
    }
    out += ']';
    return out;
}

Result<json> query_media_segments(Connection& c, SegmentQuery which, std::int64_t param) {
    VL_TRY(text, media_segments_text(c, which, param));
    // Parsing the text back keeps a single definition of the row's fields. With exceptions turned
    // off, a parse failure comes back as a discarded value, which is turned into an error here.
    json rows = json::parse(text, nullptr, false);
    if (rows.is_discarded()) return Err("segment rows did not read back");
    return rows;
}

Result<json> media_segment_by_id(Connection& c, std::int64_t id) {
    VL_TRY(rows, query_media_segments(c, SegmentQuery::One, id));
    // No such segment is a success holding JSON null, not an error; add_media_attempt relies on
    // that difference.
    if (rows.empty()) return json(nullptr);
    return std::move(rows[0]);
}

Result<void> set_segment_translation(Connection& c, std::int64_t id, std::string_view text) {
    // An id that matches no row changes nothing and is not reported as an error.
    VL_TRY(st, c.prepare("UPDATE media_segments SET translation = ?1 WHERE id = ?2"));
    DB_CHECK(st.bind_all(text, id));
    return st.run();
}

Result<void> delete_media_item(Connection& c, std::int64_t id) {
    VL_TRY(st, c.prepare("DELETE FROM media_items WHERE id = ?1"));
    DB_CHECK(st.bind(1, id));
    return st.run();
}

Result<json> add_media_attempt(Connection& c, const MediaAttempt& a) {
    // One clock reading serves both the attempt's created_at and the new due time, so the two are
    // measured from the same instant.
    const std::int64_t t = now_ms();
    {
        // The missing words are stored as the text of a JSON array, "[]" when there are none. The
        // enclosing block hands the statement back to the cache before the segment is read.
        json words = json::array();
        for (const auto& w : a.missing_words) words.push_back(w);
        VL_TRY(st, c.prepare("INSERT INTO media_attempts (segment_id, kind, input_text, score, "
                             "hints_used, missing_words, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        DB_CHECK(st.bind_all(a.segment_id, a.kind, a.input_text, a.score, a.hints_used,
                             words.dump(), t));
        DB_CHECK(st.run());
    }
    // Read after the insert for the current star and box, which decide the rescheduling below.
    VL_TRY(seg, media_segment_by_id(c, a.segment_id));
    if (seg.is_null()) return seg;
    if (seg["starred"].get<bool>()) {
        // From box 2, a score of 0.9 moves to box 3, due 4 days after t; a score of 0.5 goes to
        // box 1, due after 1 day.
        std::int64_t nb = next_box(seg["box"].get<std::int64_t>(), a.score);
        VL_TRY(st, c.prepare("UPDATE media_segments SET box = ?1, due_at = ?2 WHERE id = ?3"));
        DB_CHECK(st.bind_all(nb, due_at(t, nb), a.segment_id));
        DB_CHECK(st.run());
    } else if (!(a.score >= kPassScore)) {
        // A failed attempt stars the segment and makes it due at t, so it is up for review at once
        // and not after box 1's usual day. A pass on an unstarred segment changes no schedule.
        VL_TRY(
            st,
            c.prepare("UPDATE media_segments SET starred = 1, box = 1, due_at = ?1 WHERE id = ?2"));
        DB_CHECK(st.bind_all(t, a.segment_id));
        DB_CHECK(st.run());
    }
    // Read again so the answer carries the box, star and due time just written.
    return media_segment_by_id(c, a.segment_id);
}

Result<std::int64_t> insert_media_item(Connection& c, const NewMediaItem& item) {
    VL_TRY(st, c.prepare("INSERT INTO media_items (title, source_kind, source_url, duration_ms, "
                         "lang, sub_origin, status, created_at)\n"
                         "    VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7)"));
    // The duration starts at 0, and "whisper" and "preparing" are starting values;
    // save_media_segments later replaces the origin and the status.
    DB_CHECK(st.bind_all(item.title, item.source_kind, item.source_url, item.lang, "whisper",
                         "preparing", now_ms()));
    DB_CHECK(st.run());
    // SQLite keeps this id per connection, so it must be read before another insert runs on the
    // same one.
    return c.last_insert_rowid();
}

Result<void> update_media_item(Connection& c, std::int64_t id, const MediaUpdate& pairs) {
    // Each pair runs as its own UPDATE in list order, so a column given twice keeps the later
    // value. An empty list succeeds without touching the row.
    for (const auto& [col, value] : pairs) {
        if (!updatable_column(col)) return Err("cot la: " + col);
        VL_TRY(st, c.prepare("UPDATE media_items SET " + col + " = ?1 WHERE id = ?2"));
        DB_CHECK(bind_value(st, 1, value));
        DB_CHECK(st.bind(2, id));
        DB_CHECK(st.run());
    }
    return {};
}

Result<void> save_media_segments(Connection& c, std::int64_t media_id,
                                 const std::vector<NewSegment>& segments, std::string_view origin) {
    // SQLite refuses a BEGIN inside an open transaction, so the caller must not have one running
    // on this connection.
    DB_CHECK(c.exec("BEGIN"));
    // Being a lambda, it lets the early returns of VL_TRY and DB_CHECK lead to the ROLLBACK below
    // instead of leaving the whole function with the transaction open.
    auto insert_all = [&]() -> Result<void> {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const NewSegment& s = segments[i];
            // Taken from the cache each time: handing it back resets it for the next row.
            VL_TRY(st, c.prepare("INSERT INTO media_segments (media_id, idx, start_ms, end_ms, "
                                 "text) VALUES (?1, ?2, ?3, ?4, ?5)"));
            // idx is the segment's position in the vector, from 0. The cast is needed because a
            // std::size_t would be ambiguous between the integer and double overloads of bind.
            DB_CHECK(st.bind_all(media_id, std::int64_t(i), s.start_ms, s.end_ms, s.text));
            DB_CHECK(st.run());
        }
        return {};
    };
    if (auto r = insert_all(); !r) {
        (void)c.exec("ROLLBACK");
        // The first error is the one reported; the result of the ROLLBACK is dropped.
        return r;
    }
    if (auto r = c.exec("COMMIT"); !r) {
        // A failed COMMIT can leave the transaction open; nothing of it may stay.
        (void)c.exec("ROLLBACK");
        return r;
    }
    // Runs after the COMMIT, so an item whose inserts were rolled back is not marked ready here.
    // The nullptr clears any earlier error message.
    return update_media_item(c, media_id,
                             {{"sub_origin", std::string(origin)},
                              {"status", std::string("ready")},
                              {"error_message", nullptr}});
}

}  // namespace db
