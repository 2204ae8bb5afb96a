/*
 * Binds the page's command names to the store's functions. Each handler reads its arguments from
 * the Invoke by their camelCase keys, runs one store call inside with_db and answers with json.
 * VL_TRY and DB_CHECK leave the handler at the first error, so a bad argument is reported before
 * the database is touched. Two handlers also emit an event, after their write has succeeded.
 */
#include "practice_commands.h"

#include "commands.h"
#include "events.h"
#include "sentences.h"
#include "sessions.h"
#include "settings_table.h"
#include "slot.h"
#include "stats.h"

namespace db {

namespace {

using cmd::Kind;
using fw::Invoke;

void reg(const char* name, cmd::Body body) {
    cmd::register_command(name, Kind::Sync, std::move(body));
}

// Events go out after the database lock is released, so a listener may call back at once.
void announce(std::string_view name, const json& payload) {
    (void)fw::EventBus::instance().emit_event(name, payload);
}

// For store calls that yield no value: the page gets null on success, and a failure passes on with
// its error unchanged.
Result<json> null_on_success(Result<void> r) {
    if (!r) return Err(std::move(r.error()));
    return json(nullptr);
}

}  // namespace

void register_practice_commands() {
    reg("vl_setting_get", [](const Invoke& inv) -> Result<json> {
        VL_TRY(key, cmd::arg_string(inv, "key"));
        VL_TRY(fallback, cmd::arg_json_value(inv, "fallback"));
        return with_db(
            [&](Connection& c) -> Result<json> { return setting_get(c, key, fallback); });
    });
    reg("vl_setting_set", [](const Invoke& inv) -> Result<json> {
        VL_TRY(key, cmd::arg_string(inv, "key"));
        VL_TRY(value, cmd::arg_json_value(inv, "value"));
        // A failed write returns here, so listeners hear only of values that were stored.
        DB_CHECK(with_db([&](Connection& c) { return setting_set(c, key, value); }));
        json payload = json::object();
        payload["key"] = key;
        payload["value"] = value;
        announce("vl-setting", payload);
        return json(nullptr);
    });

    reg("vl_session_start", [](const Invoke& inv) -> Result<json> {
        NewSession s;
        VL_TRY(kind, cmd::arg_string(inv, "kind"));
        VL_TRY(source_kind, cmd::arg_string(inv, "sourceKind"));
        VL_TRY(source_url, cmd::arg_opt_string(inv, "sourceUrl"));
        VL_TRY(title, cmd::arg_opt_string(inv, "title"));
        VL_TRY(engine, cmd::arg_string(inv, "engine"));
        // Filled by position: the order must follow NewSession's fields, and two swapped strings
        // would still compile.
        s = {kind, source_kind, source_url, title, engine};
        VL_TRY(id, with_db([&](Connection& c) { return session_start(c, s); }));
        return json(id);
    });
    reg("vl_session_end", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        return null_on_success(with_db([&](Connection& c) { return session_end(c, id); }));
    });
    reg("vl_session_title", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        VL_TRY(title, cmd::arg_string(inv, "title"));
        VL_TRY(url, cmd::arg_opt_string(inv, "url"));
        return null_on_success(
            with_db([&](Connection& c) { return session_title(c, id, title, url); }));
    });
    reg("vl_sessions_list", [](const Invoke&) -> Result<json> {
        return with_db([](Connection& c) { return sessions_list(c); });
    });
    reg("vl_session_delete", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        // Sentences cascade from their session and attempts from their sentence, so both go with
        // the session row.
        return null_on_success(with_db([&](Connection& c) { return session_delete(c, id); }));
    });

    reg("vl_sentence_add", [](const Invoke& inv) -> Result<json> {
        NewSentence s;
        VL_TRY(session_id, cmd::arg_i64(inv, "sessionId"));
        VL_TRY(lang, cmd::arg_string(inv, "lang"));
        VL_TRY(text, cmd::arg_string(inv, "text"));
        VL_TRY(translation, cmd::arg_string(inv, "translation"));
        VL_TRY(audio, cmd::arg_opt_bytes(inv, "audio"));
        // Fractions are accepted: add_sentence rounds to whole milliseconds, so 1234.5 is stored
        // as 1235 and NaN as 0.
        VL_TRY(audio_ms, cmd::arg_f64(inv, "audioMs"));
        VL_TRY(media_time, cmd::arg_opt_f64(inv, "mediaTime"));
        s.session_id = session_id;
        s.lang = std::move(lang);
        s.text = std::move(text);
        s.translation = std::move(translation);
        s.audio = std::move(audio);
        s.audio_ms = audio_ms;
        s.media_time = media_time;
        VL_TRY(row, with_db([&](Connection& c) { return add_sentence(c, s); }));
        announce("vl-sentence-added", row);
        return row;
    });
    reg("vl_sentences_list", [](const Invoke& inv) -> Result<json> {
        VL_TRY(query, cmd::arg_json_value(inv, "query"));
        // Parsing cannot fail: a query that is not an object means the 50 most recent. An integer
        // sessionId wins over the other keys, and "starred" or "due" count by presence, so
        // {"starred": false} still lists the starred ones. {"recent": 0} is raised to 1.
        SentenceQuery q = parse_sentence_query(query);
        // The rows are written directly as JSON text, which avoids building a value for each of up
        // to 2000 rows.
        VL_TRY(text, with_db([&](Connection& c) { return list_sentences_text(c, q); }));
        return json_text_value(text);
    });
    reg("vl_sentence_audio", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        // An unknown id and a sentence stored without audio both come back as an empty optional,
        // not as an error.
        VL_TRY(bytes, with_db([&](Connection& c) { return sentence_audio(c, id); }));
        return cmd::bytes_json(bytes);
    });
    reg("vl_sentence_star", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        VL_TRY(starred, cmd::arg_bool(inv, "starred"));
        // Starring puts the sentence in box 1, due at once, even if it was starred already.
        // Unstarring clears the due time but keeps the box. An unknown id answers null.
        return with_db([&](Connection& c) { return star_sentence(c, id, starred); });
    });
    reg("vl_attempt_add", [](const Invoke& inv) -> Result<json> {
        VL_TRY(sentence_id, cmd::arg_i64(inv, "sentenceId"));
        VL_TRY(kind, cmd::arg_string(inv, "kind"));
        VL_TRY(input_text, cmd::arg_string(inv, "inputText"));
        VL_TRY(score, cmd::arg_f64(inv, "score"));
        // The score also moves a starred sentence on its review schedule; an unstarred one only
        // gains the attempt. The answer is the sentence's row read after that, with its new count
        // and average.
        return with_db(
            [&](Connection& c) { return add_attempt(c, sentence_id, kind, input_text, score); });
    });
    register_stats_command();
}

}  // namespace db
