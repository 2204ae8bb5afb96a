// The practice store's commands: translator settings, sessions, sentences, attempts, reviews.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

#include "events.h"
#include "leitner.h"
#include "practice_fixture.h"
#include "sentences.h"

namespace {

// Records every payload of one event while alive.
class Heard {
  public:
    // The listener captures this object's address, so a Heard must stay where it was built for as
    // long as it is registered. The tests hold it as a plain local.
    explicit Heard(std::string name)
        : id_(fw::EventBus::instance().listen(std::move(name), [this](const json& p) {
              // The store's lock must be free when a listener runs.
              db::DbGuard probe = db::lock_db();
              // Keeps a copy of each payload in order of arrival, so a test can count the events
              // and compare them once the command has returned.
              payloads.push_back(p);
          })) {}
    // Unregisters with the id that listen gave, so the bus does not call into a payload vector
    // that is being destroyed.
    ~Heard() { fw::EventBus::instance().unlisten(id_); }
    std::vector<json> payloads;

  private:
    int id_;
};

// Joins the rows of the four tables into one string. The fixed ORDER BY makes two snapshots equal
// when the rows are equal, so a test can take one before a refused or idle call and compare it
// afterwards. Other tables are not covered.
std::string snapshot(const RawDb& raw) {
    return raw.dump("SELECT * FROM settings ORDER BY key") +
           raw.dump("SELECT * FROM sessions ORDER BY id") +
           raw.dump("SELECT * FROM sentences ORDER BY id") +
           raw.dump("SELECT * FROM attempts ORDER BY id");
}

}  // namespace

TEST_F(PracticeStore, SettingsKeepAnyJsonValue) {
    // Nothing is stored under this key yet, so the answer is the caller's fallback.
    EXPECT_EQ(call("vl_setting_get", {{"key", "overlay"}, {"fallback", json::object()}}).value,
              json::object());
    Heard heard("vl-setting");
    json value = json::parse(R"({"fontSize":30,"showSource":false,"a":1.0})");
    auto set = call("vl_setting_set", {{"key", "overlay"}, {"value", value}});
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_TRUE(set.value.is_null());
    auto got = call("vl_setting_get", {{"key", "overlay"}, {"fallback", json::object()}}).value;
    // Compared as text because nlohmann's == takes 1 and 1.0 as equal, so comparing the values
    // would miss a changed number type.
    EXPECT_EQ(got.dump(), value.dump());  // key order and 1.0 survive
    ASSERT_EQ(heard.payloads.size(), 1u);
    EXPECT_EQ(heard.payloads[0].dump(),
              R"({"key":"overlay","value":{"fontSize":30,"showSource":false,"a":1.0}})");

    // A stored null is a value and not an absence: the read answers null and does not turn to the
    // fallback "x".
    ASSERT_TRUE(call("vl_setting_set", {{"key", "engine"}, {"value", nullptr}}).ok);
    EXPECT_TRUE(call("vl_setting_get", {{"key", "engine"}, {"fallback", "x"}}).value.is_null());

    RawDb raw(db_path());
    // These rows go straight into the table, past vl_setting_set, to plant values that are not
    // JSON text. Reading such a row must answer the fallback and not an error.
    ASSERT_TRUE(raw.exec("INSERT INTO settings VALUES ('broken', 'not json {')"));
    ASSERT_TRUE(raw.exec("INSERT INTO settings VALUES ('blob', x'00')"));
    EXPECT_EQ(call("vl_setting_get", {{"key", "broken"}, {"fallback", "anh"}}).value, "anh");
    EXPECT_EQ(call("vl_setting_get", {{"key", "blob"}, {"fallback", true}}).value, true);
    // A row another tool wrote, nested too deep to hand on safely.
    ASSERT_TRUE(raw.exec("INSERT INTO settings VALUES ('deep', '" + std::string(100000, '[') +
                         std::string(100000, ']') + "')"));
    // The brackets balance, 100000 of each kind, so the text is well-formed JSON. Its depth alone
    // is what makes the answer the fallback 7.
    EXPECT_EQ(call("vl_setting_get", {{"key", "deep"}, {"fallback", 7}}).value, 7);
}

TEST_F(PracticeStore, SessionLifecycle) {
    auto a = call("vl_session_start", {{"kind", "practice"},
                                       {"sourceKind", "player"},
                                       {"sourceUrl", "https://video"},
                                       {"engine", "gemma"}});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.value.is_number_integer());
    auto id = a.value.get<std::int64_t>();

    ASSERT_TRUE(call("vl_session_title", {{"id", id}, {"title", "First"}, {"url", nullptr}}).ok);
    auto row = call("vl_sessions_list").value.at(0);
    // Matching the whole text pins the order of the keys and the nulls as well as the values. The
    // clock has not moved yet, so startedAt is the fixture's starting time.
    EXPECT_EQ(row.dump(), R"({"id":)" + std::to_string(id) +
                              R"(,"kind":"practice","sourceKind":"player",)"
                              R"("sourceUrl":"https://video","title":"First","engine":"gemma",)"
                              R"("startedAt":1700000000000,"endedAt":null,"sentenceCount":0})");
    // An empty string does count as a url, unlike null, and replaces the stored address.
    ASSERT_TRUE(call("vl_session_title", {{"id", id}, {"title", "Second"}, {"url", ""}}).ok);
    row = call("vl_sessions_list").value.at(0);
    EXPECT_EQ(row["title"], "Second");
    EXPECT_EQ(row["sourceUrl"], "");

    // Ending: an empty run disappears, a run with a sentence keeps its end time.
    auto empty = start_session();
    // Moves the clock so that an end time can be told from a start time: the kept session starts
    // at 1700000000000 and ends at 1700000005000.
    now += 5000;
    ASSERT_TRUE(call("vl_session_end", {{"id", empty}}).ok);
    add_sentence(id, "kept");
    ASSERT_TRUE(call("vl_session_end", {{"id", id}}).ok);
    auto list = call("vl_sessions_list").value;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["endedAt"], now);
    EXPECT_EQ(list[0]["sentenceCount"], 1);

    // Unknown ids change nothing.
    RawDb raw(db_path());
    // Taken after the raw connection is open and before the calls with id 999, which succeed
    // without touching a row.
    std::string before = snapshot(raw);
    for (const char* name : {"vl_session_end", "vl_session_delete"})
        EXPECT_TRUE(call(name, {{"id", 999}}).value.is_null());
    EXPECT_TRUE(call("vl_session_title", {{"id", 999}, {"title", "x"}}).ok);
    EXPECT_EQ(snapshot(raw), before);
}

TEST_F(PracticeStore, SessionListHoldsTheHundredNewest) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 150; ++i) {
        // The first session stands alone, then 1 and 2 start at +1, 3 and 4 at +2, and so on up to
        // 149, alone at +75.
        now += (i % 2);  // pairs share a start time
        ids.push_back(start_session());
    }
    auto list = call("vl_sessions_list").value;
    ASSERT_EQ(list.size(), 100u);
    // Entry 0 must be session 149 and entry 99 session 50. Sessions 49 and 50 both start at +25,
    // so the cap cuts through a tie, and the order among equal times decides which of the two is
    // listed.
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]["id"], ids[149 - i]) << i;  // equal times: later first
}

TEST_F(PracticeStore, SentenceRowAndItsEvent) {
    auto session = start_session();
    ASSERT_TRUE(
        call("vl_session_title", {{"id", session}, {"title", "t"}, {"url", "https://page"}}).ok);
    // Registered after the session is set up and before the sentence is added, so the count of one
    // below belongs to that single command.
    Heard heard("vl-sentence-added");
    // The bytes include 0 and 255, the two ends of the range. A zero byte would cut the recording
    // short if it were handled as a C string.
    json audio = json::array({82, 73, 70, 70, 0, 255});
    auto a = call("vl_sentence_add", {{"sessionId", session},
                                      {"lang", "en"},
                                      {"text", "Hello"},
                                      {"translation", "Xin chao"},
                                      {"audio", audio},
                                      {"audioMs", 1234.5},
                                      {"mediaTime", 0}});
    ASSERT_TRUE(a.ok) << a.error;
    auto id = a.value["id"].get<std::int64_t>();
    // Several values differ from what was sent: 1234.5 ms is rounded to 1235, the integer
    // mediaTime 0 comes back as 0.0, and sourceUrl is taken from the session. A new sentence
    // starts unstarred in box 1 with no due time, and its average is null, not 0, while it has no
    // attempts.
    EXPECT_EQ(a.value.dump(), R"({"id":)" + std::to_string(id) + R"(,"sessionId":)" +
                                  std::to_string(session) +
                                  R"(,"lang":"en","text":"Hello","translation":"Xin chao",)"
                                  R"("hasAudio":true,"audioMs":1235,"mediaTime":0.0,)"
                                  R"("sourceUrl":"https://page","createdAt":1700000000000,)"
                                  R"("starred":false,"box":1,"dueAt":null,"attempts":0,)"
                                  R"("avgScore":null})");
    ASSERT_EQ(heard.payloads.size(), 1u);
    // Listeners get the same row as the caller, so a page can show the new sentence without asking
    // for it again.
    EXPECT_EQ(heard.payloads[0], a.value);
    EXPECT_EQ(call("vl_sentence_audio", {{"id", id}}).value, audio);

    // Without audio, and with an empty recording.
    auto none = add_sentence(session, "no audio");
    EXPECT_FALSE(none["hasAudio"].get<bool>());
    EXPECT_TRUE(call("vl_sentence_audio", {{"id", none["id"]}}).value.is_null());
    // A recording of zero bytes is not a missing one: hasAudio is true and the audio reads back as
    // an empty array, while null audio gives false and null.
    auto empty = add_sentence(session, "empty", json::array());
    EXPECT_TRUE(empty["hasAudio"].get<bool>());
    EXPECT_EQ(call("vl_sentence_audio", {{"id", empty["id"]}}).value, json::array());
    // An unknown id answers null, the same as a sentence without audio, and is not an error.
    EXPECT_TRUE(call("vl_sentence_audio", {{"id", 123456}}).value.is_null());
}

TEST_F(PracticeStore, AudioMsIsRoundedAndClamped) {
    auto session = start_session();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Halves round away from zero, so -0.5 gives -1 and -2.5 gives -3. Values beyond the int64
    // range stop at its ends. The last literal is stored as the double 2^63, one more than max, so
    // it has to be clamped too: converting an out-of-range double to an integer is undefined in
    // C++.
    const std::pair<json, std::int64_t> cases[] = {
        {1234.5, 1235}, {1234.4, 1234}, {1234, 1234},
        {-0.5, -1},     {-2.5, -3},     {0.49999, 0},
        {1e300, max},   {-1e300, min},  {9223372036854775807.0, max},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(add_sentence(session, "x", nullptr, in)["audioMs"], want) << in.dump();
}

TEST_F(PracticeStore, RefusedSentencesStoreNothing) {
    auto session = start_session();
    RawDb raw(db_path());
    std::string before = snapshot(raw);
    Heard heard("vl-sentence-added");
    // A complete set of valid arguments. Every case below changes one of them, so the error can
    // only come from that one.
    json good = {{"sessionId", session}, {"lang", "en"},       {"text", "t"},
                 {"translation", "d"},   {"audio", {1, 2, 3}}, {"audioMs", 10},
                 {"mediaTime", nullptr}};
    // Works on a copy of the valid arguments, so no case carries over into the next.
    auto with = [&](const char* key, json v) {
        json args = good;
        args[key] = std::move(v);
        return args;
    };
    // The first seven cases fail on the type or range of one argument, and the message names it.
    // The last has well-formed arguments but no such session, so SQLite refuses the insert and its
    // own message comes through unchanged.
    const std::pair<json, std::string> cases[] = {
        {with("audio", {1, 256, 3}),
         "invalid args `audio` for command `vl_sentence_add`: invalid value: integer `256`, "
         "expected u8"},
        {with("audio", {1, -1}),
         "invalid args `audio` for command `vl_sentence_add`: invalid value: integer `-1`, "
         "expected u8"},
        {with("audio", {1, 2.5}),
         "invalid args `audio` for command `vl_sentence_add`: invalid type: floating point "
         "`2.5`, expected u8"},
        {with("audio", "UklGRg=="),
         "invalid args `audio` for command `vl_sentence_add`: invalid type: string "
         "\"UklGRg==\", expected a sequence"},
        {with("sessionId", 1.0),
         "invalid args `sessionId` for command `vl_sentence_add`: invalid type: floating point "
         "`1.0`, expected i64"},
        {with("audioMs", "10"),
         "invalid args `audioMs` for command `vl_sentence_add`: invalid type: string \"10\", "
         "expected f64"},
        {with("mediaTime", "0"),
         "invalid args `mediaTime` for command `vl_sentence_add`: invalid type: string \"0\", "
         "expected f64"},
        {with("sessionId", session + 1000), "FOREIGN KEY constraint failed"},
    };
    for (const auto& [args, want] : cases) {
        auto a = call("vl_sentence_add", args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, want);
    }
    // Neither a row nor an event may come from a refused call; otherwise listeners would show a
    // sentence that is not stored.
    EXPECT_EQ(snapshot(raw), before);
    EXPECT_TRUE(heard.payloads.empty());
}

TEST_F(PracticeStore, MistypedArgumentsAreRefusedBeforeAnythingRuns) {
    auto session = start_session();
    // A real session and sentence exist, so the cases that use their ids can fail only on the
    // argument under test, not on a missing row.
    auto id = add_sentence(session, "s")["id"].get<std::int64_t>();
    RawDb raw(db_path());
    std::string before = snapshot(raw);
    // Builds the frame shared by all these messages: the argument's key, the command's name and
    // then the reason.
    const auto cmd_error = [](const char* key, const char* name, const std::string& reason) {
        return "invalid args `" + std::string(key) + "` for command `" + name + "`: " + reason;
    };
    // One command, the arguments to send and the full error text expected.
    struct Case {
        const char* name;
        json args;
        std::string want;
    };
    // Covers missing keys, wrong types and numbers that do not fit. An id has to be a JSON
    // integer, so 5.0 is refused although it is whole, and 9223372036854775808 is one above the
    // largest int64. The vl_session_start case without engine also lacks sourceUrl, yet the error
    // names engine: sourceUrl may be left out, but must be a string or null when given. A starred
    // flag of 1 is not taken as true.
    const Case cases[] = {
        {"vl_setting_get",
         {{"fallback", 1}},
         cmd_error("key", "vl_setting_get", "command vl_setting_get missing required key key")},
        {"vl_setting_get",
         {{"key", "k"}},
         cmd_error("fallback", "vl_setting_get",
                   "command vl_setting_get missing required key fallback")},
        {"vl_setting_set",
         {{"key", 5}, {"value", 1}},
         cmd_error("key", "vl_setting_set", "invalid type: integer `5`, expected a string")},
        {"vl_setting_set",
         {{"key", "k"}},
         cmd_error("value", "vl_setting_set", "command vl_setting_set missing required key value")},
        {"vl_session_start",
         {{"kind", "call"}, {"sourceKind", "system"}, {"sourceUrl", 3}, {"engine", "e"}},
         cmd_error("sourceUrl", "vl_session_start",
                   "invalid type: integer `3`, expected a string")},
        {"vl_session_start",
         {{"kind", "call"}, {"sourceKind", "system"}},
         cmd_error("engine", "vl_session_start",
                   "command vl_session_start missing required key engine")},
        {"vl_session_end",
         {{"id", 5.0}},
         cmd_error("id", "vl_session_end", "invalid type: floating point `5.0`, expected i64")},
        {"vl_session_end",
         {{"id", "5"}},
         cmd_error("id", "vl_session_end", "invalid type: string \"5\", expected i64")},
        {"vl_session_title",
         {{"id", session}, {"title", nullptr}},
         cmd_error("title", "vl_session_title", "invalid type: null, expected a string")},
        {"vl_session_title",
         {{"id", session}, {"title", "t"}, {"url", false}},
         cmd_error("url", "vl_session_title", "invalid type: boolean `false`, expected a string")},
        {"vl_session_delete",
         {{"id", json::array()}},
         cmd_error("id", "vl_session_delete", "invalid type: sequence, expected i64")},
        {"vl_sentences_list", json::object(),
         cmd_error("query", "vl_sentences_list",
                   "command vl_sentences_list missing required key query")},
        {"vl_sentence_audio",
         {{"id", 9223372036854775808u}},
         cmd_error("id", "vl_sentence_audio",
                   "invalid value: integer `9223372036854775808`, expected i64")},
        {"vl_sentence_star",
         {{"id", id}, {"starred", 1}},
         cmd_error("starred", "vl_sentence_star", "invalid type: integer `1`, expected a boolean")},
        {"vl_sentence_star",
         {{"starred", true}},
         cmd_error("id", "vl_sentence_star", "command vl_sentence_star missing required key id")},
        {"vl_attempt_add",
         {{"sentenceId", id}, {"kind", "dictation"}, {"inputText", "x"}, {"score", "1"}},
         cmd_error("score", "vl_attempt_add", "invalid type: string \"1\", expected f64")},
        {"vl_attempt_add",
         {{"sentenceId", id}, {"kind", "dictation"}, {"score", 1}},
         cmd_error("inputText", "vl_attempt_add",
                   "command vl_attempt_add missing required key inputText")},
    };
    for (const auto& k : cases) {
        auto a = call(k.name, k.args);
        EXPECT_FALSE(a.ok) << k.name;
        EXPECT_EQ(a.error, k.want);
    }
    // Some of these calls had valid arguments beside the bad one, so equal snapshots show that no
    // part of them was applied.
    EXPECT_EQ(snapshot(raw), before);
}

TEST_F(PracticeStore, ListFormsPickTheFirstThatApplies) {
    auto s7 = start_session();
    auto other = start_session();
    std::vector<std::int64_t> in_s7, in_other;
    // The clock moves before each insert, so all creation times differ and the two sessions
    // alternate: a0, b0, a1, b1 and so on. No expected order below rests on a tie.
    for (int i = 0; i < 4; ++i) {
        now += 1000;
        in_s7.push_back(add_sentence(s7, "a" + std::to_string(i))["id"].get<std::int64_t>());
        now += 1000;
        in_other.push_back(add_sentence(other, "b" + std::to_string(i))["id"].get<std::int64_t>());
    }
    // Starred: in_other[0] due long ago, in_s7[1] due now, in_other[2] due later, in_s7[3] due
    // never (a null due time is never due).
    RawDb raw(db_path());
    // The due times sit around the current time: 500 ms past, exactly now, and 1 ms ahead. They
    // show that the due list includes the present moment and nothing after it.
    ASSERT_TRUE(raw.exec("UPDATE sentences SET starred = 1, due_at = " + std::to_string(now - 500) +
                         " WHERE id = " + std::to_string(in_other[0])));
    ASSERT_TRUE(raw.exec("UPDATE sentences SET starred = 1, due_at = " + std::to_string(now) +
                         " WHERE id = " + std::to_string(in_s7[1])));
    ASSERT_TRUE(raw.exec("UPDATE sentences SET starred = 1, due_at = " + std::to_string(now + 1) +
                         " WHERE id = " + std::to_string(in_other[2])));
    ASSERT_TRUE(raw.exec("UPDATE sentences SET starred = 1, due_at = NULL WHERE id = " +
                         std::to_string(in_s7[3])));

    // Reduces a list answer to its ids, so each case compares which rows came back and in what
    // order.
    auto ids = [](const json& list) {
        std::vector<std::int64_t> out;
        for (const auto& r : list) out.push_back(r["id"].get<std::int64_t>());
        return out;
    };
    std::vector<std::int64_t> all_newest;  // every sentence, newest first
    // Within each round the sentence of the other session was added second, so it comes first
    // here.
    for (int i = 3; i >= 0; --i) {
        all_newest.push_back(in_other[i]);
        all_newest.push_back(in_s7[i]);
    }
    // By creation time these are at +7000, +6000, +3000 and +2000 ms. Due times play no part in
    // the order of the starred list.
    const std::vector<std::int64_t> starred_newest{in_s7[3], in_other[2], in_s7[1], in_other[0]};
    struct Case {
        json query;
        std::vector<std::int64_t> want;
    };
    // The forms are tried in the order sessionId, starred, due, recent. An integer sessionId wins
    // and lists oldest first; as a double or a string it is passed over and the next form applies.
    // For starred and due the key's presence counts, not its value, so false and null select them
    // too. The due list puts the earliest due time first. An integer recent below 1 becomes 1; one
    // that is not a whole number or does not fit int64 falls back to the default list, as does a
    // query that is no object.
    const Case cases[] = {
        {{{"sessionId", s7}}, in_s7},
        {{{"sessionId", s7}, {"starred", true}}, in_s7},
        {{{"sessionId", double(s7)}, {"starred", true}}, starred_newest},
        {{{"sessionId", "7"}}, std::vector<std::int64_t>(all_newest.begin(), all_newest.end())},
        {{{"starred", false}}, starred_newest},
        {{{"starred", nullptr}, {"due", true}}, starred_newest},
        {{{"due", false}}, {in_other[0], in_s7[1]}},
        {{{"recent", 3}}, {all_newest[0], all_newest[1], all_newest[2]}},
        {{{"recent", 0}}, {all_newest[0]}},
        {{{"recent", -5}}, {all_newest[0]}},
        {{{"recent", 5000}}, all_newest},
        {{{"recent", 2.5}}, all_newest},
        {{{"recent", 9223372036854775808u}}, all_newest},
        {json("x"), all_newest},
        {json(nullptr), all_newest},
        {json::object(), all_newest},
    };
    for (const auto& k : cases) {
        auto a = call("vl_sentences_list", {{"query", k.query}});
        ASSERT_TRUE(a.ok) << a.error;
        // Comparing ids in order checks the choice of form and the sorting together. The query is
        // printed on failure because all cases share this line.
        EXPECT_EQ(ids(a.value), k.want) << k.query.dump();
    }
}

TEST_F(PracticeStore, ListsAreCapped) {
    auto session = start_session();
    RawDb raw(db_path());
    // One recursive statement inserts 2100 rows, 100 more than the cap, with created_at running
    // from 1 to 2100, so a creation time also tells the row's position.
    ASSERT_TRUE(
        raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
                 "INSERT INTO sentences (session_id, lang, text, translation, created_at) "
                 "SELECT " +
                 std::to_string(session) + ", 'en', 't' || i, 'd', i FROM n"));
    auto list = call("vl_sentences_list", {{"query", {{"sessionId", session}}}}).value;
    ASSERT_EQ(list.size(), 2000u);
    // A session's list runs oldest first, so the cap drops the latest rows: 1 to 2000 are listed
    // and 2001 to 2100 are not.
    EXPECT_EQ(list.front()["createdAt"], 1);
    EXPECT_EQ(list.back()["createdAt"], 2000);
    EXPECT_EQ(call("vl_sentences_list", {{"query", {{"recent", 5000}}}}).value.size(), 2000u);
    // A recent value that is not an integer gives the default list of 50, while 5000 above is an
    // integer and is lowered to 2000.
    EXPECT_EQ(call("vl_sentences_list", {{"query", {{"recent", 2.5}}}}).value.size(), 50u);
}

TEST_F(PracticeStore, AttemptsCountAndAverage) {
    auto session = start_session();
    auto id = add_sentence(session, "s")["id"].get<std::int64_t>();
    json row;
    // The average is (1.0 + 0.5 + 0.0) / 3 = 0.5. Each answer holds the totals so far, and the
    // last one is kept for the checks.
    for (double score : {1.0, 0.5, 0.0}) {
        auto a = call(
            "vl_attempt_add",
            {{"sentenceId", id}, {"kind", "speaking"}, {"inputText", "heard"}, {"score", score}});
        ASSERT_TRUE(a.ok) << a.error;
        row = a.value;
    }
    EXPECT_EQ(row["attempts"], 3);
    EXPECT_EQ(row["avgScore"], 0.5);
    // Unstarred: only the attempts are stored.
    EXPECT_EQ(row["box"], 1);
    // A score of 1.0 would move a starred sentence up a box. Without the star, the box and the due
    // time stay as they were.
    EXPECT_TRUE(row["dueAt"].is_null());
    EXPECT_FALSE(row["starred"].get<bool>());

    auto a = call("vl_attempt_add",
                  {{"sentenceId", id + 50}, {"kind", "k"}, {"inputText", "x"}, {"score", 1}});
    // No sentence has this id, so the foreign key refuses the attempt, and SQLite's message is
    // passed on.
    EXPECT_EQ(a.error, "FOREIGN KEY constraint failed");
}

TEST_F(PracticeStore, StarringStartsAndStopsTheSchedule) {
    auto session = start_session();
    auto id = add_sentence(session, "s")["id"].get<std::int64_t>();
    RawDb raw(db_path());
    // Moves the box away from 1 first; otherwise the check that starring resets it would pass
    // without any reset.
    ASSERT_TRUE(raw.exec("UPDATE sentences SET box = 4"));
    auto starred = call("vl_sentence_star", {{"id", id}, {"starred", true}}).value;
    EXPECT_EQ(starred["starred"], true);
    EXPECT_EQ(starred["box"], 1);
    // Due at the moment of starring, so the sentence is in the due list at once and not only after
    // a first interval.
    EXPECT_EQ(starred["dueAt"], now);
    ASSERT_TRUE(raw.exec("UPDATE sentences SET box = 3"));
    auto unstarred = call("vl_sentence_star", {{"id", id}, {"starred", false}}).value;
    EXPECT_EQ(unstarred["starred"], false);
    // Taking the star away clears the due time but leaves the box at 3. Starring it again would
    // start from box 1, as shown above.
    EXPECT_EQ(unstarred["box"], 3);
    EXPECT_TRUE(unstarred["dueAt"].is_null());
    // An unknown id gives a null answer and not an error.
    EXPECT_TRUE(call("vl_sentence_star", {{"id", id + 9}, {"starred", true}}).value.is_null());
}

TEST_F(PracticeStore, LeitnerStepsOfAStarredSentence) {
    auto session = start_session();
    auto id = add_sentence(session, "s")["id"].get<std::int64_t>();
    ASSERT_TRUE(call("vl_sentence_star", {{"id", id}, {"starred", true}}).ok);
    RawDb raw(db_path());
    // One day in milliseconds, the unit of the stored times.
    const std::int64_t day = 86'400'000;
    // The stored box and the score going in, then the box and the number of days expected.
    struct Case {
        std::int64_t box;
        double score;
        std::int64_t want_box;
        std::int64_t want_days;
    };
    // A score of 0.8 or more moves up one box and stops at 5; anything lower goes back to box 1.
    // The interval is that of the new box: passing in box 3 leads to box 4 and 8 days. Stored
    // boxes outside 1 to 5 act like the nearest end, so 0 and -3 pass into box 2, and 9 passes
    // into box 5.
    const Case cases[] = {
        {1, 0.8, 2, 2},  {2, 0.8, 3, 4},  {3, 0.8, 4, 8},  {4, 1.0, 5, 16},
        {5, 0.8, 5, 16}, {1, 0.79, 1, 1}, {3, 0.79, 1, 1}, {5, 0.0, 1, 1},
        {0, 0.9, 2, 2},  {9, 0.9, 5, 16}, {-3, 0.9, 2, 2}, {7, 0.1, 1, 1},
    };
    for (const auto& k : cases) {
        // Shifts the clock for each case, so a due time left over from the case before cannot
        // match.
        now += 1234;
        // Sets the box directly, which makes each case independent of the one before and allows
        // values outside 1 to 5.
        ASSERT_TRUE(raw.exec("UPDATE sentences SET box = " + std::to_string(k.box)));
        auto row =
            call(
                "vl_attempt_add",
                {{"sentenceId", id}, {"kind", "dictation"}, {"inputText", "x"}, {"score", k.score}})
                .value;
        EXPECT_EQ(row["box"], k.want_box) << k.box << " " << k.score;
        EXPECT_EQ(row["dueAt"], now + k.want_days * day) << k.box << " " << k.score;
    }
    // The box number is the index, so box 1 waits 1 day and box 5 waits 16. Entry 0 keeps the
    // numbering aligned.
    EXPECT_EQ(db::kLeitnerDays, (std::array<std::int64_t, 6>{0, 1, 2, 4, 8, 16}));
    EXPECT_EQ(db::kPassScore, 0.8);
}

TEST(PracticeLeitner, PagesHoldTheSameTableAndPassMark) {
    // The exercise pages tell the user the new box's interval from their own copy.
    std::ifstream f(std::filesystem::path(PROJECT_SOURCE_DIR_PATH) / "renderer/vl/protocol.js");
    // The script is read as text and never run, so the two declarations must keep the form that
    // the patterns below expect.
    ASSERT_TRUE(f);
    std::string js((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        js, m, std::regex(R"(export const LEITNER_DAYS = Object\.freeze\(\[([^\]]*)\]\))")));
    // Joins the C++ table with a comma and a space, giving "0, 1, 2, 4, 8, 16". The script's list
    // has to be written with the same spacing, since the comparison is on text.
    std::string want;
    for (auto d : db::kLeitnerDays) want += (want.empty() ? "" : ", ") + std::to_string(d);
    EXPECT_EQ(m[1].str(), want);
    // The match holds positions inside js, so that string has to stay alive and unchanged until
    // the captured text has been read.
    ASSERT_TRUE(std::regex_search(js, m, std::regex(R"(export const PASS_SCORE = ([0-9.]+);)")));
    EXPECT_EQ(std::stod(m[1].str()), db::kPassScore);
}

TEST_F(PracticeStore, UnreadableColumnFailsTheQuery) {
    auto session = start_session();
    add_sentence(session, "s");
    RawDb raw(db_path());
    // SQLite's column types are loose: text that does not look like a number stays text, even in a
    // column meant for integers.
    ASSERT_TRUE(raw.exec("UPDATE sentences SET box = 'x'"));
    auto a = call("vl_sentences_list", {{"query", json::object()}});
    EXPECT_FALSE(a.ok);
    // The index counts from zero in the select list, where id is 0 and box is 11. One bad row
    // fails the whole list, unlike a broken setting, which gives the fallback.
    EXPECT_EQ(a.error, "Invalid column type Text at index: 11, name: box");
}

// The rewritten queries answer exactly what the plain grouped queries answer.
TEST_F(PracticeStore, ListsMatchTheGroupedQueries) {
    std::vector<std::int64_t> sessions{start_session(), start_session(), start_session()};
    RawDb raw(db_path());
    // Varies the sentences by their number: 20 in each session, no audio on every fourth, and none
    // to four attempts, so that null averages occur too. The clock moves by 7 each time to keep
    // creation times distinct, because a tie would leave the order open.
    for (int i = 0; i < 60; ++i) {
        now += 7;
        auto row = add_sentence(sessions[i % 3], "s" + std::to_string(i),
                                i % 4 ? json::array({1, 2, 3}) : json(nullptr), i * 10.5);
        auto id = row["id"].get<std::int64_t>();
        for (int k = 0; k < i % 5; ++k)
            call("vl_attempt_add", {{"sentenceId", id},
                                    {"kind", "dictation"},
                                    {"inputText", "x"},
                                    {"score", 0.1 * (k + i % 7)}});
        // Starred after its attempts, so those do not move its box. Every third sentence gets a
        // star, and the unusual texts and times set below also go up from the lowest id in steps
        // of 3, which brings them into the starred and due lists.
        if (i % 3 == 0) call("vl_sentence_star", {{"id", id}, {"starred", true}});
        // Gives half of the starred sentences an earlier due time, so the due order is not simply
        // the order of creation.
        if (i % 6 == 0)
            raw.exec("UPDATE sentences SET due_at = " + std::to_string(now - 1000 + i) +
                     " WHERE id = " + std::to_string(id));
    }
    // Texts the list writer must write exactly as the JSON writer does: escapes, other scripts,
    // invalid bytes, an address; and times that are not finite, not whole, tiny or huge.
    ASSERT_TRUE(raw.exec(
        "UPDATE sentences SET text = 'C\xc3\xa0 ph\xc3\xaa \"s\xe1\xbb\xaf\x61\"' || char(10, 9, "
        "1) || "
        "CAST(x'ff41' AS TEXT), translation = 'back\\slash' WHERE id = (SELECT MIN(id) FROM "
        "sentences); UPDATE sentences SET media_time = 9e999 WHERE id = (SELECT MIN(id) + 3 FROM "
        "sentences); UPDATE sentences SET media_time = 2.25 WHERE id = (SELECT MIN(id) + 6 FROM "
        "sentences); UPDATE sentences SET media_time = 1e21 WHERE id = (SELECT MIN(id) + 9 FROM "
        "sentences); UPDATE sentences SET media_time = -0.0 WHERE id = (SELECT MIN(id) + 12 FROM "
        "sentences); UPDATE sentences SET media_time = 1e-7 WHERE id = (SELECT MIN(id) + 15 FROM "
        "sentences); UPDATE sentences SET media_time = 5e-324 WHERE id = (SELECT MIN(id) + 18 "
        "FROM sentences); UPDATE sessions SET source_url = 'https://x/\xc3\xa4?q=\"1\"' WHERE id "
        "= " +
        std::to_string(sessions[0])));
    // The plain form of the query, used as the reference. COUNT(a.id) skips nulls, so a sentence
    // without attempts counts 0; COUNT(*) would count the single empty row that the LEFT JOIN
    // makes for it. The columns stand in the same order as the keys of a sentence row.
    const std::string head =
        "SELECT s.id, s.session_id, s.lang, s.text, s.translation, s.audio IS NOT NULL AS "
        "has_audio, s.audio_ms, s.media_time, ss.source_url, s.created_at, s.starred, s.box, "
        "s.due_at, COUNT(a.id) AS attempts, AVG(a.score) AS avg_score FROM sentences s JOIN "
        "sessions ss ON ss.id = s.session_id LEFT JOIN attempts a ON a.sentence_id = s.id ";
    // Read after the last clock step, so the reference query and the command judge due times
    // against the same moment.
    const std::string now_text = std::to_string(now);
    // Pairs each query form with the filter, order and limit it stands for.
    const std::pair<json, std::string> cases[] = {
        {{{"sessionId", sessions[1]}},
         "WHERE s.session_id = " + std::to_string(sessions[1]) +
             " GROUP BY s.id ORDER BY s.created_at ASC LIMIT 2000"},
        {{{"starred", true}},
         "WHERE s.starred = 1 GROUP BY s.id ORDER BY s.created_at DESC LIMIT 2000"},
        {{{"due", true}},
         "WHERE s.starred = 1 AND s.due_at <= " + now_text +
             " GROUP BY s.id ORDER BY s.due_at ASC LIMIT 2000"},
        {{{"recent", 25}}, "WHERE 1 = 1 GROUP BY s.id ORDER BY s.created_at DESC LIMIT 25"},
    };
    for (const auto& [query, tail] : cases) {
        auto [res, known] = call_command("vl_sentences_list", {{"query", query}});
        ASSERT_TRUE(known && res->wait() && res->ok()) << res->text();
        // Runs the reference query on the store's own connection and collects its rows, one by
        // one, into the array that the command should have written.
        auto r = db::with_db([&](db::Connection& c) -> Result<json> {
            VL_TRY(st, c.prepare(head + tail));
            json out = json::array();
            for (;;) {
                VL_TRY(has, st.step());
                if (!has) return out;
                VL_TRY(row, db::sentence_row_to_json(st));
                out.push_back(row);
            }
        });
        ASSERT_TRUE(r) << r.error();
        // Guards against a hollow pass, since two empty lists would also match.
        EXPECT_GT(r->size(), 0u) << query.dump();
        // The answer's text itself, byte for byte.
        EXPECT_EQ(res->text(), to_json_text(*r)) << query.dump();
    }
}
