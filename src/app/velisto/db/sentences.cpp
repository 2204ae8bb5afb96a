#include "sentences.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "clock.h"
#include "leitner.h"

namespace db {

// Counts and averages come from correlated subqueries over the attempt indexes, and hasAudio
// from the column's type (read from the row header), so no query loads an audio blob.
const std::string_view kSentenceSelect =
    "SELECT s.id, s.session_id, s.lang, s.text, s.translation, "
    "typeof(s.audio) <> 'null' AS has_audio, s.audio_ms, s.media_time, ss.source_url, "
    "s.created_at, s.starred, s.box, s.due_at, "
    "(SELECT COUNT(*) FROM attempts a WHERE a.sentence_id = s.id) AS attempts, "
    "(SELECT AVG(a.score) FROM attempts a WHERE a.sentence_id = s.id) AS avg_score "
    "FROM sentences s JOIN sessions ss ON ss.id = s.session_id ";

namespace {

std::string with_tail(std::string_view tail) {
    return std::string(kSentenceSelect) + std::string(tail);
}

// The lists answer the same columns without visiting a table row (each row sits on a page of
// its own between its audio's overflow pages, spread over the whole file): every column but the
// audio comes from the list's own index, and whether a row has audio from the small index of
// the rows without it.
constexpr std::string_view kListHead =
    "SELECT s.id, s.session_id, s.lang, s.text, s.translation, na.id IS NULL AS has_audio, "
    "s.audio_ms, s.media_time, ss.source_url, s.created_at, s.starred, s.box, s.due_at, "
    "(SELECT COUNT(*) FROM attempts a WHERE a.sentence_id = s.id) AS attempts, "
    "(SELECT AVG(a.score) FROM attempts a WHERE a.sentence_id = s.id) AS avg_score "
    "FROM sentences s ";

std::string list_from(std::string_view index, std::string_view audio_index) {
    auto indexed = [](std::string_view name) {
        return name.empty() ? std::string() : "INDEXED BY " + std::string(name) + " ";
    };
    return std::string(kListHead) + indexed(index) +
           "JOIN sessions ss ON ss.id = s.session_id LEFT JOIN sentences na " +
           indexed(audio_index) + "ON na.id = s.id AND na.audio IS NULL ";
}

struct ListSql {
    std::string indexed;
    std::string plain;
};

// The list form read through its own indexes (made at open), named so the planner never falls
// back to a narrower one that would walk each row; without them the same answer, slower.
ListSql list_sql(std::string_view index, std::string_view tail) {
    return {list_from(index, "sentences_without_audio") + std::string(tail),
            list_from("", "") + std::string(tail)};
}

const ListSql& tail_sql(SentenceQuery::Form form) {
    using F = SentenceQuery::Form;
    // Equal times keep insertion order: oldest-first lists put the earlier id first,
    // newest-first lists the later one.
    static const ListSql session =
        list_sql("sentences_rows_session",
                 "WHERE s.session_id = ?1 ORDER BY s.created_at ASC, s.id ASC LIMIT 2000");
    static const ListSql starred =
        list_sql("sentences_rows_starred",
                 "WHERE s.starred = 1 ORDER BY s.created_at DESC, s.id DESC LIMIT 2000");
    static const ListSql due = list_sql(
        "sentences_rows_due",
        "WHERE s.starred = 1 AND s.due_at <= ?1 ORDER BY s.due_at ASC, s.id ASC LIMIT 2000");
    // The count is bound, so every count shares one cached statement.
    static const ListSql recent =
        list_sql("sentences_rows_recent", "ORDER BY s.created_at DESC, s.id DESC LIMIT ?1");
    switch (form) {
        case F::Session:
            return session;
        case F::Starred:
            return starred;
        case F::Due:
            return due;
        case F::Recent:
        default:
            return recent;
    }
}

Result<json> collect_rows(Statement& st) {
    json out = json::array();
    for (;;) {
        VL_TRY(has, st.step());
        if (!has) break;
        VL_TRY(row, sentence_row_to_json(st));
        out.push_back(std::move(row));
    }
    return out;
}

// An integer JSON number that fits in 64 signed bits.
std::optional<std::int64_t> json_i64(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// The columns of one row of the sentence query, checked once for both ways of answering it.
// The texts are the statement's own, valid until it steps.
struct SentenceCols {
    std::int64_t id, session_id;
    std::string_view lang, text, translation;
    std::int64_t has_audio, audio_ms;
    std::optional<double> media_time;  // none when not finite
    std::optional<std::string_view> source_url;
    std::int64_t created_at, starred, box;
    std::optional<std::int64_t> due;
    std::int64_t attempts;
    std::optional<double> avg;
};

Result<SentenceCols> read_sentence_cols(const Statement& st) {
    VL_TRY(id, st.col_i64(0));
    VL_TRY(session_id, st.col_i64(1));
    VL_TRY(lang, st.col_view(2));
    VL_TRY(text, st.col_view(3));
    VL_TRY(translation, st.col_view(4));
    VL_TRY(has_audio, st.col_i64(5));
    VL_TRY(audio_ms, st.col_i64(6));
    VL_TRY(media_time, st.col_opt_f64(7));
    VL_TRY(source_url, st.col_opt_view(8));
    VL_TRY(created_at, st.col_i64(9));
    VL_TRY(starred, st.col_i64(10));
    VL_TRY(box, st.col_i64(11));
    VL_TRY(due, st.col_opt_i64(12));
    VL_TRY(attempts, st.col_i64(13));
    VL_TRY(avg, st.col_opt_f64(14));
    if (media_time && !std::isfinite(*media_time)) media_time.reset();
    return SentenceCols{id,        session_id, lang,       text,       translation,
                        has_audio, audio_ms,   media_time, source_url, created_at,
                        starred,   box,        due,        attempts,   avg};
}

}  // namespace

Result<json> sentence_row_to_json(const Statement& st) {
    VL_TRY(r, read_sentence_cols(st));
    auto& [id, session_id, lang, text, translation, has_audio, audio_ms, media_time, source_url,
           created_at, starred, box, due, attempts, avg] = r;
    // Keys are appended in order: each is new, so the search a keyed insert does is skipped.
    json row = json::object();
    auto& obj = row.get_ref<json::object_t&>();
    obj.reserve(15);
    obj.emplace_back("id", id);
    obj.emplace_back("sessionId", session_id);
    obj.emplace_back("lang", std::string(lang));
    obj.emplace_back("text", std::string(text));
    obj.emplace_back("translation", std::string(translation));
    obj.emplace_back("hasAudio", has_audio != 0);
    obj.emplace_back("audioMs", audio_ms);
    obj.emplace_back("mediaTime", media_time ? json(*media_time) : json(nullptr));
    obj.emplace_back("sourceUrl", source_url ? json(std::string(*source_url)) : json(nullptr));
    obj.emplace_back("createdAt", created_at);
    obj.emplace_back("starred", starred != 0);
    obj.emplace_back("box", box);
    obj.emplace_back("dueAt", due ? json(*due) : json(nullptr));
    obj.emplace_back("attempts", attempts);
    obj.emplace_back("avgScore", avg ? json(*avg) : json(nullptr));
    return row;
}

Result<json> sentence_by_id(Connection& c, std::int64_t id) {
    static const std::string sql = with_tail("WHERE s.id = ?1");
    VL_TRY(st, c.prepare(sql));
    DB_CHECK(st.bind(1, id));
    VL_TRY(has, st.step());
    if (!has) return json(nullptr);
    return sentence_row_to_json(st);
}

std::int64_t round_audio_ms(double ms) {
    if (std::isnan(ms)) return 0;
    double r = std::round(ms);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(r);
}

Result<json> add_sentence(Connection& c, const NewSentence& s) {
    {
        VL_TRY(
            st,
            c.prepare("INSERT INTO sentences (session_id, lang, text, translation, audio, "
                      "audio_ms, media_time, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
        DB_CHECK(st.bind_all(s.session_id, s.lang, s.text, s.translation, s.audio,
                             round_audio_ms(s.audio_ms), s.media_time, now_ms()));
        DB_CHECK(st.run());
    }
    VL_TRY(row, sentence_by_id(c, c.last_insert_rowid()));
    if (row.is_null()) return Err("khong doc lai duoc cau vua them");
    return row;
}

SentenceQuery parse_sentence_query(const json& q) {
    using F = SentenceQuery::Form;
    if (!q.is_object()) return {F::Recent, 50};
    if (auto it = q.find("sessionId"); it != q.end()) {
        if (auto id = json_i64(*it)) return {F::Session, *id};
    }
    if (q.contains("starred")) return {F::Starred, 0};
    if (q.contains("due")) return {F::Due, 0};
    std::int64_t n = 50;
    if (auto it = q.find("recent"); it != q.end()) {
        if (auto v = json_i64(*it)) n = std::clamp<std::int64_t>(*v, 1, kSentenceListLimit);
    }
    return {F::Recent, n};
}

namespace {

Result<Statement> list_statement(Connection& c, const SentenceQuery& q) {
    using F = SentenceQuery::Form;
    const ListSql& sql = tail_sql(q.form);
    auto indexed = c.prepare(sql.indexed);
    // A file whose list index could not be made still answers, only slower.
    VL_TRY(st, indexed ? std::move(indexed) : c.prepare(sql.plain));
    if (q.form == F::Session || q.form == F::Recent) {
        DB_CHECK(st.bind(1, q.param));
    } else if (q.form == F::Due) {
        DB_CHECK(st.bind(1, now_ms()));
    }
    return st;
}

// A string as the JSON writer writes it: plain printable ASCII directly, anything else (escapes,
// other scripts, invalid bytes) through the writer itself.
void append_string(std::string& out, std::string_view s) {
    bool plain = true;
    for (unsigned char b : s) {
        if (b < 0x20 || b > 0x7e || b == '"' || b == '\\') {
            plain = false;
            break;
        }
    }
    if (!plain) {
        out += to_json_text(json(std::string(s)));
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// A finite number as the JSON writer writes it: through the writer's own conversion.
void append_double(std::string& out, double v) {
    char buf[64];
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

template <class T>
void append_opt(std::string& out, const std::optional<T>& v) {
    if (!v)
        out += "null";
    else if constexpr (std::is_same_v<T, double>)
        std::isfinite(*v) ? append_double(out, *v) : void(out += "null");
    else if constexpr (std::is_same_v<T, std::int64_t>)
        append_int(out, *v);
    else
        append_string(out, *v);
}

// One row of the sentence query as the text of its `SentenceRow`: the same columns, checks and
// keys as sentence_row_to_json, without building the value first.
Result<void> append_row_text(std::string& out, const Statement& st) {
    VL_TRY(r, read_sentence_cols(st));
    auto& [id, session_id, lang, text, translation, has_audio, audio_ms, media_time, source_url,
           created_at, starred, box, due, attempts, avg] = r;
    out += "{\"id\":";
    append_int(out, id);
    out += ",\"sessionId\":";
    append_int(out, session_id);
    out += ",\"lang\":";
    append_string(out, lang);
    out += ",\"text\":";
    append_string(out, text);
    out += ",\"translation\":";
    append_string(out, translation);
    out += has_audio ? ",\"hasAudio\":true" : ",\"hasAudio\":false";
    out += ",\"audioMs\":";
    append_int(out, audio_ms);
    out += ",\"mediaTime\":";
    append_opt(out, media_time);
    out += ",\"sourceUrl\":";
    append_opt(out, source_url);
    out += ",\"createdAt\":";
    append_int(out, created_at);
    out += starred ? ",\"starred\":true" : ",\"starred\":false";
    out += ",\"box\":";
    append_int(out, box);
    out += ",\"dueAt\":";
    append_opt(out, due);
    out += ",\"attempts\":";
    append_int(out, attempts);
    out += ",\"avgScore\":";
    append_opt(out, avg);
    out += '}';
    return {};
}

}  // namespace

Result<json> list_sentences(Connection& c, const SentenceQuery& q) {
    VL_TRY(st, list_statement(c, q));
    return collect_rows(st);
}

Result<std::string> list_sentences_text(Connection& c, const SentenceQuery& q) {
    VL_TRY(st, list_statement(c, q));
    std::string out = "[";
    out.reserve(64 * 1024);
    for (bool first = true;; first = false) {
        VL_TRY(has, st.step());
        if (!has) break;
        if (!first) out += ',';
        DB_CHECK(append_row_text(out, st));
    }
    out += ']';
    return out;
}

const std::string& sentence_list_sql(SentenceQuery::Form form) {
    return tail_sql(form).indexed;
}

Result<std::optional<Bytes>> sentence_audio(Connection& c, std::int64_t id) {
    VL_TRY(st, c.prepare("SELECT audio FROM sentences WHERE id = ?1"));
    DB_CHECK(st.bind(1, id));
    VL_TRY(has, st.step());
    if (!has) return std::optional<Bytes>();
    return st.col_opt_blob(0);
}

Result<json> star_sentence(Connection& c, std::int64_t id, bool starred) {
    if (starred) {
        VL_TRY(st,
               c.prepare("UPDATE sentences SET starred = 1, box = 1, due_at = ?1 WHERE id = ?2"));
        DB_CHECK(st.bind_all(now_ms(), id));
        DB_CHECK(st.run());
    } else {
        VL_TRY(st, c.prepare("UPDATE sentences SET starred = 0, due_at = NULL WHERE id = ?1"));
        DB_CHECK(st.bind(1, id));
        DB_CHECK(st.run());
    }
    return sentence_by_id(c, id);
}

Result<json> add_attempt(Connection& c, std::int64_t sentence_id, const std::string& kind,
                         const std::string& input_text, double score) {
    {
        VL_TRY(st,
               c.prepare("INSERT INTO attempts (sentence_id, kind, input_text, score, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)"));
        DB_CHECK(st.bind_all(sentence_id, kind, input_text, score, now_ms()));
        DB_CHECK(st.run());
    }
    VL_TRY(row, sentence_by_id(c, sentence_id));
    if (row.is_object() && row["starred"].get<bool>()) {
        DB_CHECK(apply_sentence_step(c, sentence_id, row["box"].get<std::int64_t>(), score));
        return sentence_by_id(c, sentence_id);
    }
    return row;
}

}  // namespace db
