#pragma once
// Stored lines with their audio, their attempts, and the `SentenceRow` pages read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connection.h"
#include "json.h"

namespace db {

// The fifteen columns of a `SentenceRow`; callers add a WHERE / ORDER / LIMIT tail.
extern const std::string_view kSentenceSelect;

// One row of kSentenceSelect as a `SentenceRow`.
Result<json> sentence_row_to_json(const Statement& st);
// The row, or null when the id names no sentence.
Result<json> sentence_by_id(Connection& c, std::int64_t id);

struct NewSentence {
    std::int64_t session_id = 0;
    std::string lang;
    std::string text;
    std::string translation;
    std::optional<Bytes> audio;
    double audio_ms = 0;
    std::optional<double> media_time;
};

// audioMs as stored: nearest integer, halves away from zero, clamped to 64 bits.
std::int64_t round_audio_ms(double ms);
Result<json> add_sentence(Connection& c, const NewSentence& s);

// Which list `vl_sentences_list` answers.
struct SentenceQuery {
    enum class Form { Session, Starred, Due, Recent } form = Form::Recent;
    std::int64_t param = 50;  // the session id, or the recent count
};
inline constexpr std::int64_t kSentenceListLimit = 2000;
SentenceQuery parse_sentence_query(const json& query);
Result<json> list_sentences(Connection& c, const SentenceQuery& q);
// The same list as its JSON text, written row by row (the command's answer: a list of 2,000
// rows costs more to build as a value than to read).
Result<std::string> list_sentences_text(Connection& c, const SentenceQuery& q);
// The statement a list form runs (through its own index); for benches.
const std::string& sentence_list_sql(SentenceQuery::Form form);

Result<std::optional<Bytes>> sentence_audio(Connection& c, std::int64_t id);
// The row after the change, or null.
Result<json> star_sentence(Connection& c, std::int64_t id, bool starred);
// Stores the attempt and moves a starred sentence between boxes; the row after, or null.
Result<json> add_attempt(Connection& c, std::int64_t sentence_id, const std::string& kind,
                         const std::string& input_text, double score);

}  // namespace db
