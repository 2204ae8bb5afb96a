// `vl_stats`: totals, the last 30 local days, the streak, the top lists and the media figures,
// under a fixed clock and a fixed time zone.
#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <random>

#include "practice_fixture.h"
#include "scoped_env.h"
#include "stats.h"

namespace {

// Twenty-four hours in milliseconds, 24 * 60 * 60 * 1000. This is a fixed length and not a
// calendar day: the days on which the clocks change last 23 or 25 hours, so tests that need an
// exact date near a change build it with local_ms.
constexpr std::int64_t kDay = 86'400'000;
// Central Europe with its summer time, written out so no zone database is needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// UTC milliseconds of a local wall-clock time in the current zone.
std::int64_t local_ms(int y, int mo, int d, int h, int mi = 0) {
    // Zeroing the struct also sets tm_sec, which no line below fills in, so each result falls on a
    // whole minute. tm counts years from 1900 and months from 0, hence the two subtractions that
    // follow.
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // A negative value lets mktime work out from the zone whether summer time holds. With 0, a
    // July time would be read as winter time and come out one hour late in UTC.
    tm.tm_isdst = -1;
    // mktime reads the process's TZ, so this is Berlin time only after SetUp has set the zone. The
    // seconds are multiplied by 1000 because the store's times are in milliseconds.
    return std::int64_t(mktime(&tm)) * 1000;
}

// Fixture with a second connection, `raw`, to the store that the command reads. The helpers insert
// rows directly, so a test can choose any instant, status or malformed text, and stats() then asks
// the real command. Outside a transaction each insert is committed at once and is visible to the
// next call.
class Stats : public PracticeStore {
  protected:
    // The zone is set before the base fixture starts, so nothing there works under the machine's
    // own zone. tzset is called explicitly because POSIX does not require localtime_r to notice a
    // changed TZ by itself.
    void SetUp() override {
        env.set("TZ", kBerlin);
        tzset();
        PracticeStore::SetUp();
        raw = std::make_unique<RawDb>(db_path());
        // Every row made by sentence() names session 1, so this parent row must exist first. The
        // plain query for the hardest sentences also joins sessions and would drop any sentence
        // without one.
        ASSERT_TRUE(
            raw->exec("INSERT INTO sessions (id, kind, source_kind, engine, started_at) "
                      "VALUES (1, 'call', 'system', 'openai', 0)"));
    }
    // The second connection goes before the base fixture takes its store down. Clearing TZ needs
    // its own tzset, or the Berlin rules could linger for later tests in the same process.
    void TearDown() override {
        raw.reset();
        PracticeStore::TearDown();
        env.unset("TZ");
        tzset();
    }

    // Inserts a sentence into session 1 and returns its id; an absent `due` is stored as NULL,
    // meaning never due. The text is pasted between single quotes without escaping, so callers
    // must pass text that contains none.
    std::int64_t sentence(std::int64_t at, std::int64_t audio_ms = 0, const char* text = "s",
                          int starred = 0, std::optional<std::int64_t> due = {}) {
        std::string sql =
            "INSERT INTO sentences (session_id, lang, text, translation, audio_ms, "
            "created_at, starred, due_at) VALUES (1, 'en', '" +
            std::string(text) + "', 't', " + std::to_string(audio_ms) + ", " + std::to_string(at) +
            ", " + std::to_string(starred) + ", " + (due ? std::to_string(*due) : "NULL") + ")";
        EXPECT_TRUE(raw->exec(sql)) << sqlite3_errmsg(raw->get());
        return sqlite3_last_insert_rowid(raw->get());
    }
    // std::to_string keeps six decimals, so 1/999 is stored as 0.001001. Tests that need close
    // agreement compare the answer with values read back from the store, not with the score passed
    // in.
    void attempt(std::int64_t sentence_id, double score, std::int64_t at,
                 const char* kind = "dictation") {
        EXPECT_TRUE(
            raw->exec("INSERT INTO attempts (sentence_id, kind, input_text, score, "
                      "created_at) VALUES (" +
                      std::to_string(sentence_id) + ", '" + kind + "', 'x', " +
                      std::to_string(score) + ", " + std::to_string(at) + ")"));
    }
    // `created_at` decides which items count as the newest, and `status` whether an item may be
    // listed, so tests steer the media list through these two. The title is pasted in unescaped,
    // as in sentence().
    std::int64_t media(const char* status, std::int64_t created_at, const char* title = "m") {
        EXPECT_TRUE(raw->exec(
            "INSERT INTO media_items (title, source_kind, source_url, lang, sub_origin, status, "
            "created_at) VALUES ('" +
            std::string(title) + "', 'file', '/x.mp4', 'en', 'whisper', '" + status + "', " +
            std::to_string(created_at) + ")"));
        return sqlite3_last_insert_rowid(raw->get());
    }
    std::int64_t segment(std::int64_t media_id, int idx, int starred = 0,
                         std::optional<std::int64_t> due = {}) {
        EXPECT_TRUE(raw->exec(
            "INSERT INTO media_segments (media_id, idx, start_ms, end_ms, text, starred, due_at) "
            "VALUES (" +
            std::to_string(media_id) + ", " + std::to_string(idx) + ", 0, 1000, 'seg', " +
            std::to_string(starred) + ", " + (due ? std::to_string(*due) : "NULL") + ")"));
        return sqlite3_last_insert_rowid(raw->get());
    }
    // Binds its values instead of pasting them: `missing` may hold any text, even broken JSON, and
    // the score keeps its full precision. Times and scores can therefore be compared to about
    // 1e-12 later on.
    void media_attempt(std::int64_t seg, double score, std::int64_t at,
                       const std::string& missing = "[]") {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw->get(),
                           "INSERT INTO media_attempts (segment_id, kind, input_text, score, "
                           "missing_words, created_at) VALUES (?1, 'dictation', 'x', ?2, ?3, ?4)",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, seg);
        sqlite3_bind_double(st, 2, score);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the statement does not
        // depend on how long the string lives.
        sqlite3_bind_text(st, 3, missing.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, at);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(raw->get());
        sqlite3_finalize(st);
    }

    // Uses EXPECT because a fatal ASSERT can only stand in a function returning void. A failed
    // call is therefore reported, yet the test goes on with whatever value came back.
    json stats() {
        auto a = call("vl_stats");
        EXPECT_TRUE(a.ok) << a.error;
        return a.value;
    }

    ScopedEnv env;
    std::unique_ptr<RawDb> raw;
};

}  // namespace

TEST_F(Stats, LocalDayStringUsesTheZoneOfTheInstant) {
    // Five past midnight in Berlin is 23:05 UTC on 6 March, so a date taken in UTC would be one
    // day early. The next line checks the last minute before the same midnight.
    EXPECT_EQ(db::local_day_string(local_ms(2024, 3, 7, 0, 5)), "2024-03-07");
    EXPECT_EQ(db::local_day_string(local_ms(2024, 3, 6, 23, 59)), "2024-03-06");
    // 23:30 UTC is already the next day in Berlin, in winter and in summer.
    EXPECT_EQ(db::local_day_string(1'709'854'200'000), "2024-03-08");  // 2024-03-07T23:30Z
    EXPECT_EQ(db::local_day_string(1'720'222'200'000), "2024-07-06");  // 2024-07-05T23:30Z
    // One millisecond before the epoch is 00:59:59.999 on 1 January 1970 at UTC+1, so a negative
    // instant still gets the local date.
    EXPECT_EQ(db::local_day_string(-1), "1970-01-01");
}

TEST_F(Stats, EmptyStore) {
    now = local_ms(2024, 3, 7, 15);
    json s = stats();
    std::vector<std::string> keys;
    for (auto& [k, v] : s.items()) keys.push_back(k);
    // The list is compared in order and is not alphabetical, so the reply must keep its fields in
    // the order they were added. A new, renamed or moved field has to be changed here too.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"days", "hardest", "mediaVideosLearned", "mediaVideoStats",
                                        "totalListenMinutes", "totalSentences", "totalAttempts",
                                        "starred", "due", "streakDays", "topMissedWords"}));
    ASSERT_EQ(s["days"].size(), 30u);
    // Comparing the written text separates 0.0 from 0 and null from 0. A day without attempts has
    // null averages, since 0 would mean that every answer scored nothing.
    EXPECT_EQ(s["days"][0].dump(),
              R"({"day":"2024-02-07","listenMinutes":0.0,"sentences":0,"attempts":0,)"
              R"("dictationAvg":null,"speakingAvg":null})");
    EXPECT_EQ(s["days"][29]["day"], "2024-03-07");
    // Index 29 is today, so index 22 is seven dates earlier. Seven back from 7 March is 29
    // February in a leap year.
    EXPECT_EQ(s["days"][22]["day"], "2024-02-29");
    for (const char* k : {"hardest", "mediaVideoStats", "topMissedWords"})
        EXPECT_EQ(s[k], json::array()) << k;
    // A JSON comparison treats 0 and 0.0 as equal; only the written form shows that the minutes
    // stay a floating-point number while the counts below are integers.
    EXPECT_EQ(s["totalListenMinutes"].dump(), "0.0");
    for (const char* k :
         {"mediaVideosLearned", "totalSentences", "totalAttempts", "starred", "due", "streakDays"})
        EXPECT_EQ(s[k].dump(), "0") << k;
}

TEST_F(Stats, ThirtyDayWindowAndDailyFigures) {
    now = local_ms(2024, 6, 20, 12);
    sentence(now - 30 * kDay - 1000, 60'000);  // 30 days ago, earlier in the day: outside
    // One minute past midnight shows that the window opens at the start of the local date.
    // Counting 29 times 24 hours back from noon would begin at 12:00 on 22 May and lose this row.
    auto first = sentence(local_ms(2024, 5, 22, 0, 1), 90'000);  // the oldest of the 30 dates
    auto today = sentence(now - 1000, 30'000);
    sentence(now - 500, 30'000);
    attempt(today, 1.0, now - 100);
    attempt(today, 0.5, now - 90);
    attempt(today, 0.25, now - 80, "speaking");
    attempt(today, 0.75, now - 70, "Dictation");  // only the exact kind is dictation
    attempt(first, 0.9, local_ms(2024, 5, 22, 0, 2));

    json s = stats();
    auto& days = s["days"];
    EXPECT_EQ(days[0]["day"], "2024-05-22");
    EXPECT_DOUBLE_EQ(days[0]["listenMinutes"].get<double>(), 1.5);
    EXPECT_EQ(days[0]["sentences"], 1);
    EXPECT_DOUBLE_EQ(days[0]["dictationAvg"].get<double>(), 0.9);
    EXPECT_TRUE(days[0]["speakingAvg"].is_null());
    EXPECT_EQ(days[29]["sentences"], 2);
    EXPECT_DOUBLE_EQ(days[29]["listenMinutes"].get<double>(), 1.0);
    EXPECT_EQ(days[29]["attempts"], 4);
    // Dictation averages (1.0 + 0.5) / 2 = 0.75. The attempt of kind "Dictation" falls in with
    // speaking, giving (0.25 + 0.75) / 2 = 0.5.
    EXPECT_DOUBLE_EQ(days[29]["dictationAvg"].get<double>(), 0.75);
    EXPECT_DOUBLE_EQ(days[29]["speakingAvg"].get<double>(), 0.5);
    // One sentence on 22 May and two today make 3. The older fourth one must not be folded into
    // the first day either.
    std::int64_t in_days = 0;
    for (auto& d : days) in_days += d["sentences"].get<std::int64_t>();
    EXPECT_EQ(in_days, 3);
    // The totals count all time.
    EXPECT_EQ(s["totalSentences"], 4);
    // 60,000 + 90,000 + 30,000 + 30,000 ms is 210,000 ms, or 3.5 minutes, including the sentence
    // outside the window.
    EXPECT_DOUBLE_EQ(s["totalListenMinutes"].get<double>(), 3.5);
    EXPECT_EQ(s["totalAttempts"], 5);
}

// A streak is the run of consecutive local dates with activity that ends today, or yesterday if
// today has none yet. In the first case the empty 18 June stops the count at 2, although 17 June
// was active.
TEST_F(Stats, StreakCountsLocalCalendarDays) {
    struct Case {
        const char* what;
        std::int64_t now;
        std::vector<std::int64_t> active;  // local instants with an attempt
        std::int64_t streak;
    };
    // Noon in June is far from midnight and from any clock change, so here taking away kDay moves
    // back exactly one calendar date.
    const std::int64_t mid = local_ms(2024, 6, 20, 12);
    std::vector<Case> cases = {
        {"today, yesterday and three days ago", mid, {mid - 1, mid - kDay, mid - 3 * kDay}, 2},
        {"yesterday and the day before", mid, {mid - kDay, mid - 2 * kDay}, 2},
        {"only two days ago", mid, {mid - 2 * kDay}, 0},
        {"nothing", mid, {}, 0},
        // 31 March 2024 has 23 hours: a step of 24 h from 00:30 on 1 April lands on 30 March.
        {"across the spring change",
         local_ms(2024, 4, 1, 0, 30),
         {local_ms(2024, 4, 1, 0, 10), local_ms(2024, 3, 31, 12)},
         2},
        // 27 October 2024 has 25 hours: a step of 24 h from 23:30 stays on the same date.
        {"across the autumn change",
         local_ms(2024, 10, 27, 23, 30),
         {local_ms(2024, 10, 27, 23)},
         1},
        {"a week through the autumn change",
         local_ms(2024, 10, 30, 9),
         {local_ms(2024, 10, 24, 22), local_ms(2024, 10, 25, 1), local_ms(2024, 10, 26, 23, 30),
          local_ms(2024, 10, 27, 0, 30), local_ms(2024, 10, 28, 2), local_ms(2024, 10, 29, 23, 59)},
         6},
    };
    for (auto& c : cases) {
        // One store serves all the cases, so each starts by emptying it. Attempts refer to
        // sentences and are deleted first.
        ASSERT_TRUE(raw->exec("DELETE FROM attempts; DELETE FROM sentences;"));
        auto id = sentence(0);
        // The sentence is moved to an instant that already has an attempt, so its own date cannot
        // add an active day. With no attempts it stays at 0, in 1970, far from any streak.
        ASSERT_TRUE(raw->exec("UPDATE sentences SET created_at = " +
                              std::to_string(c.active.empty() ? 0 : c.active.back())));
        for (auto t : c.active) attempt(id, 1, t);
        now = c.now;
        EXPECT_EQ(stats()["streakDays"], c.streak) << c.what;
    }
}

TEST_F(Stats, ThirtyDatesAcrossSummerTimeChanges) {
    // Stepping 24 hours at a time fails at both instants. From 00:20 on 10 April, nine steps reach
    // 1 April and the tenth 30 March, skipping the 31st; from 23:50 on 5 November, the ninth and
    // tenth both land on 27 October. Hence the check for 30 different dates.
    for (std::int64_t at : {local_ms(2024, 4, 10, 0, 20), local_ms(2024, 11, 5, 23, 50)}) {
        now = at;
        json days = stats()["days"];
        ASSERT_EQ(days.size(), 30u);
        std::set<std::string> seen;
        for (auto& d : days) seen.insert(d["day"].get<std::string>());
        EXPECT_EQ(seen.size(), 30u);
        EXPECT_EQ(days[29]["day"], db::local_day_string(at));
    }
    now = local_ms(2024, 4, 10, 0, 20);
    EXPECT_EQ(stats()["days"][0]["day"], "2024-03-12");
}

TEST_F(Stats, MostMissedWords) {
    now = local_ms(2024, 6, 20, 12);
    auto m = media("ready", 1);
    auto seg = segment(m, 0);
    // Words are trimmed and lower-cased before counting, and blank ones dropped. Each occurrence
    // counts, so this attempt alone gives "cat" two of its three.
    media_attempt(seg, 0.1, 1, R"(["Cat", " cat ", "dog", "", "  "])");
    media_attempt(seg, 0.1, 2, R"(["CAT", "bird", "Dog"])");
    media_attempt(seg, 0.1, 3, R"(["ĐÂY", "đây", "ant"])");
    media_attempt(seg, 0.1, 4, R"({"not": "a list"})");
    // One element that is not a string discards the whole list, so "fine" is missing from the
    // expected result as well.
    media_attempt(seg, 0.1, 5, R"(["fine", 3])");
    media_attempt(seg, 0.1, 6, R"([["deep"]])");
    media_attempt(seg, 0.1, 7, "not json");
    // Text after a list makes the whole text no list.
    media_attempt(seg, 0.1, 10, R"(["gone"] trailing)");
    media_attempt(seg, 0.1, 11, R"(["gone"]["gone"])");
    // Equal counts are ordered by the word itself: "dog" comes before "đây", and "ant" before
    // "bird". The two spellings of "đây" show that lower-casing reaches beyond ASCII.
    EXPECT_EQ(stats()["topMissedWords"].dump(),
              R"([{"word":"cat","count":3},{"word":"dog","count":2},{"word":"đây","count":2},)"
              R"({"word":"ant","count":1},{"word":"bird","count":1}])");

    ASSERT_TRUE(raw->exec("DELETE FROM media_attempts"));
    std::string many = "[";
    // Builds twenty words, "wa" to "wt", each missed once. The second attempt lifts "wt" to 2, so
    // it leads; the other fourteen places go to "wa" up to "wn".
    for (int i = 0; i < 20; ++i) many += std::string(i ? "," : "") + "\"w" + char('a' + i) + "\"";
    media_attempt(seg, 0.1, 8, many + "]");
    media_attempt(seg, 0.1, 9, R"(["wt"])");
    json top = stats()["topMissedWords"];
    ASSERT_EQ(top.size(), 15u);
    EXPECT_EQ(top[0].dump(), R"({"word":"wt","count":2})");
    EXPECT_EQ(top[1]["word"], "wa");
    EXPECT_EQ(top[14]["word"], "wn");
}

TEST_F(Stats, HardestSentences) {
    now = local_ms(2024, 6, 20, 12);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(sentence(i + 1, 0, ("s" + std::to_string(i)).c_str()));
    attempt(ids[0], 0.5, 10);   // mean 0.5, one attempt
    attempt(ids[1], 0.25, 10);  // mean 0.5, two attempts: harder than ids[0]
    attempt(ids[1], 0.75, 11);
    attempt(ids[2], 0.1, 10);  // hardest
    attempt(ids[3], 0.9, 10);
    attempt(ids[4], 0.8, 10);
    attempt(ids[5], 1.0, 10);  // sixth: left out
    // ids[6], ids[7]: no attempts, never listed
    json hardest = stats()["hardest"];
    std::vector<std::int64_t> got;
    for (auto& r : hardest) got.push_back(r["id"].get<std::int64_t>());
    // Ordered by mean score, lowest first: 0.1, 0.5, 0.5, 0.8, 0.9. At the tie, the sentence with
    // more attempts comes first.
    EXPECT_EQ(got, (std::vector<std::int64_t>{ids[2], ids[1], ids[0], ids[4], ids[3]}));
    EXPECT_EQ(hardest[1]["attempts"], 2);
    EXPECT_DOUBLE_EQ(hardest[1]["avgScore"].get<double>(), 0.5);
    EXPECT_EQ(hardest[1]["text"], "s1");

    // An attempt left behind by a sentence that is gone is no row: the next one moves up. A
    // row that cannot be read is skipped.
    ASSERT_TRUE(
        raw->exec("PRAGMA foreign_keys = OFF; INSERT INTO attempts (sentence_id, kind, "
                  "input_text, score, created_at) VALUES (999, 'dictation', 'x', 0, 1);"
                  "UPDATE sentences SET box = 'three' WHERE id = " +
                  std::to_string(ids[1])));
    got.clear();
    json again = stats()["hardest"];
    for (auto& r : again) got.push_back(r["id"].get<std::int64_t>());
    // The five places are filled before the rows are read. The unreadable ids[1] uses one up, so
    // four remain and ids[5] does not move up; the orphan attempt, with the lowest score of all,
    // takes no place.
    EXPECT_EQ(got, (std::vector<std::int64_t>{ids[2], ids[0], ids[4], ids[3]}));
}

TEST_F(Stats, MediaFigures) {
    now = local_ms(2024, 6, 20, 12);
    auto old_ready = media("ready", 1, "oldest");
    // With these there are 22 items. The newest 20 reach back to created_at 101, which leaves out
    // the item at 100 and the oldest one. The status is looked at only after that cut, so the
    // preparing item still takes a place.
    for (int i = 0; i < 19; ++i) media("ready", 100 + i);
    auto preparing = media("preparing", 500);
    auto lesson = media("ready", 600, "newest");
    auto a = segment(lesson, 0, 1, now - 1);
    auto b = segment(lesson, 1, 1, now + kDay);
    segment(lesson, 2);
    auto p = segment(preparing, 0);
    auto o = segment(old_ready, 0);
    media_attempt(a, 0.5, now - 10);
    media_attempt(a, 1.0, now - 9);
    media_attempt(b, 0.6, now - 8);
    media_attempt(p, 0.1, now - 7);
    media_attempt(o, 0.1, now - 6);
    auto s = sentence(now - 5, 0, "x", 1, now - 1);
    sentence(now - 4, 0, "y", 1, std::nullopt);  // starred, never due
    attempt(s, 0.3, now - 3);

    json st = stats();
    auto& videos = st["mediaVideoStats"];
    ASSERT_EQ(videos.size(),
              19u);  // 20 newest: the lesson, 18 plain ready items, and the preparing one
    EXPECT_EQ(videos[0]["mediaId"], lesson);
    EXPECT_EQ(videos[0]["title"], "newest");
    EXPECT_EQ(videos[0]["totalSegments"], 3);
    EXPECT_EQ(videos[0]["doneSegments"], 2);
    // The mean runs over attempts: (0.5 + 1.0 + 0.6) / 3 = 0.7. Averaging per segment first would
    // give (0.75 + 0.6) / 2 = 0.675.
    EXPECT_NEAR(videos[0]["avgScore"].get<double>(), 0.7, 1e-12);
    EXPECT_TRUE(videos[1]["avgScore"].is_null());
    EXPECT_EQ(videos[1]["totalSegments"], 0);
    for (auto& v : videos) {
        EXPECT_NE(v["mediaId"], old_ready);
        EXPECT_NE(v["mediaId"], preparing);
    }
    // Any item with an attempt counts as learned, whatever its status or age: the lesson, the
    // preparing item and the oldest one. The attempts are five on media and one on a sentence.
    EXPECT_EQ(st["mediaVideosLearned"], 3);
    EXPECT_EQ(st["totalAttempts"], 6);
    EXPECT_EQ(st["starred"], 4);
    // Only `a` and `s` are due. `b` falls due tomorrow, and the starred sentence "y" has no due
    // time.
    EXPECT_EQ(st["due"], 2);
}

TEST_F(Stats, DatabaseErrorsRejectOrZero) {
    now = local_ms(2024, 6, 20, 12);
    sentence(now - 1);
    // A broken single figure is 0; a broken list of media items rejects the call.
    ASSERT_TRUE(raw->exec("PRAGMA foreign_keys = OFF; DROP TABLE media_attempts;"));
    // Calls the command directly, because stats() would itself report the expected failure.
    auto a = call("vl_stats");
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error.find("no such table: media_attempts"), std::string::npos) << a.error;
}

// The figures equal those of the plain statements (the unindexed joins and sums) on a store
// with many rows of every kind.
TEST_F(Stats, SameAnswersAsThePlainStatements) {
    now = local_ms(2024, 6, 20, 12);
    // The fixed seed and the plain remainder give the same draws on each run, whereas the results
    // of the standard distributions differ between libraries.
    std::mt19937 rng(7);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // A single transaction saves one commit per insert. The command reads through another
    // connection and sees none of these rows before the COMMIT, which must therefore come before
    // stats().
    ASSERT_TRUE(raw->exec("BEGIN"));
    for (int i = 0; i < 400; ++i) {
        std::int64_t at = now - std::int64_t(pick(50)) * kDay / 1 - pick(86'400'000);
        // The due time is tomorrow, exactly `now`, or yesterday. The middle value tests that a
        // sentence due at this very instant already counts.
        auto id = sentence(at, pick(5000), "t", pick(3) == 0, now - pick(3) * kDay + kDay);
        // Between no and three attempts each. The small term that grows with `i` makes equal means
        // unlikely; the plain query has no further tie-break, so full ties could come out in
        // either order.
        for (int k = pick(4); k > 0; --k)
            attempt(id, double(pick(1000)) / 999.0 + 1e-6 * i, at + pick(1000),
                    pick(2) ? "dictation" : "speaking");
    }
    // Twenty-five items exceed the limit of 20, and about a quarter are not ready, so both the cut
    // and the filter have work to do.
    for (int m = 0; m < 25; ++m) {
        auto item = media(pick(4) ? "ready" : "failed", pick(100000));
        for (int k = 0; k < 8; ++k) {
            auto seg = segment(item, k, pick(2), now - pick(3) * kDay + kDay);
            for (int n = pick(3); n > 0; --n)
                media_attempt(seg, pick(100) / 99.0, now - pick(40) * kDay);
        }
    }
    ASSERT_TRUE(raw->exec("COMMIT"));
    json s = stats();

    auto one_double = [&](const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw->get(), sql.c_str(), -1, &st, nullptr);
        sqlite3_step(st);
        double v = sqlite3_column_double(st, 0);
        sqlite3_finalize(st);
        return v;
    };
    EXPECT_NEAR(s["totalListenMinutes"].get<double>(),
                one_double("SELECT COALESCE(SUM(audio_ms), 0) / 60000.0 FROM sentences"), 1e-9);
    EXPECT_EQ(s["starred"],
              raw->one_int("SELECT (SELECT COUNT(*) FROM sentences WHERE starred = 1) + "
                           "(SELECT COUNT(*) FROM media_segments WHERE starred = 1)"));
    EXPECT_EQ(
        s["due"],
        raw->one_int("SELECT (SELECT COUNT(*) FROM sentences WHERE starred = 1 AND due_at <= " +
                     std::to_string(now) +
                     ") + (SELECT COUNT(*) FROM media_segments "
                     "WHERE starred = 1 AND due_at <= " +
                     std::to_string(now) + ")"));

    // The hardest sentences by the grouped join.
    std::string hardest_sql =
        "SELECT s.id FROM sentences s JOIN sessions ss ON ss.id = s.session_id LEFT JOIN attempts "
        "a "
        "ON a.sentence_id = s.id GROUP BY s.id HAVING COUNT(a.id) > 0 ORDER BY AVG(a.score) ASC, "
        "COUNT(a.id) DESC LIMIT 5";
    std::string want = raw->dump(hardest_sql), got;
    // Writes one id per line, as dump() does for a single column, so the comparison covers the
    // order as well as the members.
    for (auto& r : s["hardest"]) got += std::to_string(r["id"].get<std::int64_t>()) + "\n";
    EXPECT_EQ(got, want);

    // The media items by the grouped three-way join, newest 20, ready only.
    std::string items_sql =
        "SELECT m.id, m.title, COUNT(DISTINCT ms.id), COUNT(DISTINCT CASE WHEN ma.id IS NOT NULL "
        "THEN ms.id END), AVG(ma.score), m.status FROM media_items m LEFT JOIN media_segments ms "
        "ON "
        "ms.media_id = m.id LEFT JOIN media_attempts ma ON ma.segment_id = ms.id GROUP BY m.id "
        "ORDER BY m.created_at DESC LIMIT 20";
    // Joining the attempts repeats a segment once per attempt, so the query counts distinct
    // segment ids. The average needs no such care, as each attempt appears once.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw->get(), items_sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    std::size_t i = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 5))) != "ready")
            continue;
        // `i` advances only on ready rows, keeping the query and the reply in step. Stopping here
        // avoids reading past the end of a reply that is too short; the check after the loop
        // catches one that is too long.
        ASSERT_LT(i, s["mediaVideoStats"].size());
        auto& v = s["mediaVideoStats"][i++];
        EXPECT_EQ(v["mediaId"], sqlite3_column_int64(st, 0));
        EXPECT_EQ(v["totalSegments"], sqlite3_column_int64(st, 2));
        EXPECT_EQ(v["doneSegments"], sqlite3_column_int64(st, 3));
        if (sqlite3_column_type(st, 4) == SQLITE_NULL)
            EXPECT_TRUE(v["avgScore"].is_null());
        else
            EXPECT_NEAR(v["avgScore"].get<double>(), sqlite3_column_double(st, 4), 1e-12);
    }
    sqlite3_finalize(st);
    EXPECT_EQ(i, s["mediaVideoStats"].size());

    // Day figures from every row, without the window's statement.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> per_day;  // day -> (ms, n)
    sqlite3_prepare_v2(raw->get(), "SELECT created_at, audio_ms FROM sentences", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        // A day seen for the first time starts at zero for both sums. Days outside the window are
        // collected too, but the loop below never looks them up.
        auto& d = per_day[db::local_day_string(sqlite3_column_int64(st, 0))];
        d.first += sqlite3_column_int64(st, 1);
        d.second += 1;
    }
    sqlite3_finalize(st);
    for (auto& d : s["days"]) {
        // A day without sentences has no entry in the map, yet the reply must still list it with
        // zeros.
        auto it = per_day.find(d["day"].get<std::string>());
        std::int64_t n = it == per_day.end() ? 0 : it->second.second;
        double mins = it == per_day.end() ? 0 : double(it->second.first) / 60000.0;
        EXPECT_EQ(d["sentences"], n) << d["day"];
        EXPECT_DOUBLE_EQ(d["listenMinutes"].get<double>(), mins) << d["day"];
    }
}
