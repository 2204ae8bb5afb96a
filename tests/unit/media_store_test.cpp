// Media lessons in the store: the item and segment records, reviews, translations, deletes and
// segment clips, through the page commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "file_io.h"
#include "leitner.h"
#include "log.h"
#include "media.h"
#include "media_commands.h"
#include "media_pipeline.h"
#include "practice_fixture.h"
#include "segment_clip.h"

namespace fs = std::filesystem;

namespace {

// The data folder is fixed once per process; items' audio lives in its "media" folder.
const fs::path& data_folder() {
    // The lambda runs on the first call alone, and the TempDir it makes is never deleted, so the
    // returned reference stays valid until the process ends.
    static TempDir* d = [] {
        auto* t = new TempDir();
        set_data_dir(t->path());
        return t;
    }();
    return d->path();
}

// A WAV header of 16 kHz mono 16-bit sound with `extra` chunks before "data" and the
// declared data size `declared` (the real bytes follow in `data`).
std::string wav_bytes(const std::string& data, std::string extra = "",
                      std::optional<std::uint32_t> declared = std::nullopt) {
    // Little-endian, lowest byte first: 16000 is 0x3E80 and comes out as 80 3E 00 00.
    auto u32 = [](std::uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = char((v >> (8 * i)) & 0xFF);
        return s;
    };
    auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // The fields must agree with each other: 16000 samples of 2 bytes give the 32000 bytes per
    // second written here. That makes 32 bytes per millisecond, the factor the clip tests use to
    // turn times into offsets.
    std::string fmt =
        "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2) + u16(16);
    // The RIFF size counts everything after its own field. Without extra chunks that is 4 + 24 + 8
    // = 36 bytes plus the data, so samples start at byte 44 of the file. A `declared` size changes
    // only the number in the data chunk's header, not the RIFF size.
    std::string body = "WAVE" + fmt + extra + "data" + u32(declared.value_or(data.size())) + data;
    return "RIFF" + u32(std::uint32_t(body.size())) + body;
}

// One RIFF chunk: id, little-endian payload size, payload. An odd payload gets a zero byte behind
// it that the size does not count, so "LIST" with "abc" says 3 but takes 12 bytes. A reader that
// steps by the size alone would land one byte short of the next chunk.
std::string chunk(const std::string& id, const std::string& payload) {
    std::string s = id;
    for (int i = 0; i < 4; ++i) s += char((payload.size() >> (8 * i)) & 0xFF);
    s += payload;
    if (payload.size() % 2) s += '\0';
    return s;
}

// Sample bytes whose value tells their position: byte i holds i mod 251.
std::string counting(std::size_t n, std::size_t from = 0) {
    // The period of 251 is not a power of two, so data shifted by 256 or 4096 bytes still compares
    // unequal.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((from + i) % 251);
    return s;
}

// Seeds rows with plain SQL and reads them back through the page commands, so a test can set up
// states that the commands themselves would not write. Each helper opens its own RawDb on the
// test's database for the length of one call.
class MediaStore : public PracticeStore {
  protected:
    // The data folder is set before the commands are registered and before the base fixture
    // prepares the store. Registration sits in a function-local static, so it happens once however
    // many tests run; the empty hook is static too and outlives every test.
    void SetUp() override {
        data_folder();
        static bool registered = [] {
            static std::function<void()> hook;
            register_media_commands(hook);
            return true;
        }();
        (void)registered;
        PracticeStore::SetUp();
    }

    // Adds a ready item and returns its id, taken as the highest in the table, which holds as long
    // as ids ascend. The title is pasted into the SQL unescaped, so it must not contain a single
    // quote.
    std::int64_t item(std::int64_t created, const std::string& title = "t") {
        RawDb raw(db_path());
        EXPECT_TRUE(
            raw.exec("INSERT INTO media_items (title, source_kind, source_url, lang, "
                     "sub_origin, status, created_at) VALUES ('" +
                     title + "', 'file', '/v/" + title +
                     ".mp4', 'en', 'user_file', "
                     "'ready', " +
                     std::to_string(created) + ")"));
        return raw.one_int("SELECT max(id) FROM media_items");
    }
    // `extra_cols` and `extra_vals` are pasted behind the fixed columns, so both must begin with a
    // comma and name the same number of entries. The text is made from the index: idx 2 gives 'seg
    // 2'.
    std::int64_t segment(std::int64_t media, int idx, std::int64_t start = 0,
                         std::int64_t end = 1000, const std::string& extra_cols = "",
                         const std::string& extra_vals = "") {
        RawDb raw(db_path());
        EXPECT_TRUE(raw.exec("INSERT INTO media_segments (media_id, idx, start_ms, end_ms, text" +
                             extra_cols + ") VALUES (" + std::to_string(media) + ", " +
                             std::to_string(idx) + ", " + std::to_string(start) + ", " +
                             std::to_string(end) + ", 'seg " + std::to_string(idx) + "'" +
                             extra_vals + ")"));
        return raw.one_int("SELECT max(id) FROM media_segments");
    }
    // Writes the attempt row alone: box, star and due time of the segment stay as they were. Use
    // attempt_cmd when the schedule should move.
    void attempt(std::int64_t seg, double score, std::int64_t created) {
        RawDb raw(db_path());
        EXPECT_TRUE(
            raw.exec("INSERT INTO media_attempts (segment_id, kind, input_text, score, "
                     "created_at) VALUES (" +
                     std::to_string(seg) + ", 'dictation', 'x', " + std::to_string(score) + ", " +
                     std::to_string(created) + ")"));
    }
    // Goes through the command, so the attempt is stored and the segment is rescheduled as well.
    // Returns the segment row that the command answers with, which shows the new box and due time.
    json attempt_cmd(std::int64_t seg, double score, json missing = json::array()) {
        auto a = call("vl_media_attempt", {{"segmentId", seg},
                                           {"kind", "dictation"},
                                           {"inputText", "hello"},
                                           {"score", score},
                                           {"hintsUsed", 2},
                                           {"missingWords", missing}});
        EXPECT_TRUE(a.ok) << a.error;
        return a.value;
    }
};

}  // namespace

// The item with segments and the one without are listed together, so an item that has nothing to
// join must still appear, with zero counts.
TEST_F(MediaStore, ItemRowsCountSegmentsAttemptsAndPasses) {
    auto empty = item(100, "empty");
    auto busy = item(200, "busy");
    auto s1 = segment(busy, 0), s2 = segment(busy, 1);
    segment(busy, 2);
    // Three tries on one segment count it once as done and once as passed (0.8 passes).
    attempt(s1, 0.5, 1);
    // The pass is the middle try, with a failure after it, so passedSegments must look at all
    // tries and not at the last one.
    attempt(s1, 0.8, 2);
    attempt(s1, 0.6, 3);
    attempt(s2, 0.3, 4);

    auto list = call("vl_media_list");
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_EQ(list.value.size(), 2u);
    // The four scores add up to 2.2, and 2.2 / 4 is 0.55; the two best scores, 0.8 and 0.3,
    // average the same. The value is compared with a tolerance and then replaced by a fixed text,
    // so the exact comparison below does not depend on how a rounded double prints.
    EXPECT_DOUBLE_EQ(list.value[0]["avgScore"].get<double>(), 0.55);
    list.value[0]["avgScore"] = "avg";
    // Comparing the printed text checks the order of the keys as well as their values.
    EXPECT_EQ(list.value[0].dump(),
              R"({"id":)" + std::to_string(busy) +
                  R"(,"title":"busy","sourceKind":"file","sourceUrl":"/v/busy.mp4",)"
                  R"("durationMs":0,"lang":"en","subOrigin":"user_file","status":"ready",)"
                  R"("errorMessage":null,"createdAt":200,"totalSegments":3,"doneSegments":2,)"
                  R"("passedSegments":1,"avgScore":"avg"})");
    // The item created at 100 comes after the one created at 200, although it was inserted first.
    // With no attempts its average is null, which keeps "not tried" apart from a score of 0.
    EXPECT_EQ(list.value[1]["id"], empty);
    EXPECT_EQ(list.value[1]["totalSegments"], 0);
    EXPECT_EQ(list.value[1]["doneSegments"], 0);
    EXPECT_EQ(list.value[1]["passedSegments"], 0);
    EXPECT_TRUE(list.value[1]["avgScore"].is_null());
}

// The recursive query makes 130 items with times 10 to 1300. The newest hundred are numbers 130
// down to 31, so the last one listed was created at 310 and the thirty oldest are dropped.
TEST_F(MediaStore, ListShowsTheHundredNewest) {
    RawDb raw(db_path());
    ASSERT_TRUE(raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130) "
        "INSERT INTO media_items (title, source_kind, source_url, lang, sub_origin, status, "
        "created_at) SELECT 'i' || i, 'file', 'f', 'en', 'whisper', 'ready', i * 10 FROM n"));
    auto list = call("vl_media_list").value;
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list.front()["createdAt"], 1300);
    EXPECT_EQ(list.back()["createdAt"], 310);
}

// The segment with idx 1 is inserted before the one with idx 0, so rows that came back in insert
// order would fail here.
TEST_F(MediaStore, SegmentRowsWithAttemptSummary) {
    auto m = item(1);
    auto a = segment(m, 1, 2000, 3000);
    auto b =
        segment(m, 0, 0, 1500, ", translation, starred, box, due_at", ", 'xin chao', 1, 3, 77");
    attempt(a, 0.5, 10);
    attempt(a, 0.9, 20);
    attempt(a, 0.7, 20);  // same time as the 0.9: the later id is the newest
    auto rows = call("vl_media_segments", {{"mediaId", m}});
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_EQ(rows.value.size(), 2u);
    // This segment was never tried: attempts is 0 while both scores are null. The stored star, 1,
    // must come out as a JSON boolean.
    EXPECT_EQ(rows.value[0].dump(), R"({"id":)" + std::to_string(b) + R"(,"mediaId":)" +
                                        std::to_string(m) +
                                        R"(,"idx":0,"startMs":0,"endMs":1500,"text":"seg 0",)"
                                        R"("translation":"xin chao","starred":true,"box":3,)"
                                        R"("dueAt":77,"attempts":0,"bestScore":null,)"
                                        R"("lastScore":null})");
    EXPECT_EQ(rows.value[1]["id"], a);
    EXPECT_EQ(rows.value[1]["starred"], false);
    EXPECT_TRUE(rows.value[1]["dueAt"].is_null());
    EXPECT_EQ(rows.value[1]["attempts"], 3);
    EXPECT_EQ(rows.value[1]["bestScore"], 0.9);
    EXPECT_EQ(rows.value[1]["lastScore"], 0.7);

    // An unknown item is no error; it simply has no segments.
    EXPECT_EQ(call("vl_media_segments", {{"mediaId", m + 100}}).value, json::array());
}

// Five segments differ in one respect each: the two that are starred and due come back, while a
// future time, a missing time and a missing star each keep a segment out.
TEST_F(MediaStore, DueSegmentsAreStarredAndDueEarliestFirst) {
    EXPECT_EQ(call("vl_media_due").value, json::array());
    auto m = item(1);
    const std::string cols = ", starred, due_at";
    // A due time equal to the present counts as due. This one is inserted before the earlier one,
    // so the order of the answer must come from due_at.
    auto late = segment(m, 0, 0, 1, cols, ", 1, " + std::to_string(now));
    auto early = segment(m, 1, 0, 1, cols, ", 1, " + std::to_string(now - 5));
    segment(m, 2, 0, 1, cols, ", 1, " + std::to_string(now + 1));  // not yet
    segment(m, 3, 0, 1, cols, ", 1, NULL");                        // starred, never due
    segment(m, 4, 0, 1, cols, ", 0, " + std::to_string(now - 9));  // not starred
    auto due = call("vl_media_due").value;
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0]["id"], early);
    EXPECT_EQ(due[1]["id"], late);
}

// Each case gets a segment of its own and one attempt through the command, so the answered row
// shows exactly one step of the schedule.
TEST_F(MediaStore, AttemptsMoveSegmentsOnTheSchedule) {
    struct Case {
        const char* name;
        int starred, box;
        double score;
        bool want_starred;
        int want_box;
        // Nullopt and 0 mean different things: no due time at all, against due right now.
        std::optional<std::int64_t> want_due_days;  // none: no due time
    };
    // A score of 0.8 passes and 0.79 fails. A pass moves a starred segment up one box, with 5 as
    // the top, and the new box sets the wait: 2 days for box 2, 16 for box 5. A failure puts it in
    // box 1 for 1 day, but a segment starred by that very failure is due at once. Passing an
    // unstarred segment changes neither its star nor its due time.
    const Case cases[] = {
        {"unstarred failure stars it, due now", 0, 1, 0.5, true, 1, 0},
        {"unstarred pass leaves it alone", 0, 1, 0.9, false, 1, std::nullopt},
        {"starred box 4 pass", 1, 4, 0.8, true, 5, 16},
        {"starred box 5 pass stays", 1, 5, 1.0, true, 5, 16},
        {"starred box 1 pass", 1, 1, 0.85, true, 2, 2},
        {"starred failure back to box 1", 1, 3, 0.79, true, 1, 1},
        {"stored box 0 passes to 2", 1, 0, 0.9, true, 2, 2},
    };
    auto m = item(1);
    int idx = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starred cases start out due now, so an unchanged due time would be noticed; unstarred
        // ones start without any.
        std::string due = c.starred ? std::to_string(now) : "NULL";
        auto seg =
            segment(m, idx++, 0, 1, ", starred, box, due_at",
                    ", " + std::to_string(c.starred) + ", " + std::to_string(c.box) + ", " + due);
        json row = attempt_cmd(seg, c.score);
        EXPECT_EQ(row["id"], seg);
        EXPECT_EQ(row["starred"], c.want_starred);
        EXPECT_EQ(row["box"], c.want_box);
        EXPECT_EQ(row["attempts"], 1);
        EXPECT_EQ(row["lastScore"], c.score);
        // The expected time counts whole days from the fixture's `now`, so box 4 passing to box 5
        // gives now + 16 * kDayMs.
        if (c.want_due_days)
            EXPECT_EQ(row["dueAt"], now + *c.want_due_days * db::kDayMs);
        else
            EXPECT_TRUE(row["dueAt"].is_null());
    }
    // A failed unstarred segment is due at once.
    EXPECT_EQ(call("vl_media_due").value.size(), 1u);
}

// The word list is kept as JSON text in a single column. An empty list is stored as [] and not as
// NULL, and letters beyond ASCII stay as they are instead of becoming escapes.
TEST_F(MediaStore, AttemptStoresItsWordsAndRefusesUnknownSegments) {
    auto seg = segment(item(1), 0);
    attempt_cmd(seg, 0.9);
    attempt_cmd(seg, 0.4, {"cat", "sát"});
    RawDb raw(db_path());
    EXPECT_EQ(raw.dump("SELECT segment_id, kind, input_text, score, hints_used, missing_words, "
                       "created_at FROM media_attempts ORDER BY id"),
              std::to_string(seg) + "|dictation|hello|0.9|2|[]|" + std::to_string(now) + "\n" +
                  std::to_string(seg) + "|dictation|hello|0.4|2|[\"cat\",\"sát\"]|" +
                  std::to_string(now) + "\n");

    auto bad = call("vl_media_attempt", {{"segmentId", seg + 50},
                                         {"kind", "dictation"},
                                         {"inputText", ""},
                                         {"score", 0.1},
                                         {"hintsUsed", 0},
                                         {"missingWords", json::array()}});
    // The database's foreign key refuses the row, and its message reaches the page unchanged. The
    // count afterwards is still 2, so the refused attempt left nothing behind.
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "FOREIGN KEY constraint failed");
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM media_attempts"), 2);
}

// No item or segment exists in this test, yet the errors are about the arguments: the attempt on
// segment 1 is refused for its word list, not by the foreign key. Arguments must therefore be read
// before the first write.
TEST_F(MediaStore, ArgumentErrorsComeFirst) {
    struct Case {
        const char* cmd;
        json args;
        std::string error;
    };
    // A missing key and a key with a null value give different messages: the first says "missing
    // required key", the second "invalid type: null". In a list the message names the element that
    // failed, here the 1 after "a".
    const Case cases[] = {
        {"vl_media_segments",
         {{"mediaId", "3"}},
         "invalid args `mediaId` for command `vl_media_segments`: invalid type: string \"3\", "
         "expected i64"},
        {"vl_media_delete",
         {{"id", 1.5}},
         "invalid args `id` for command `vl_media_delete`: invalid type: floating point `1.5`, "
         "expected i64"},
        {"vl_media_translation",
         {{"id", 1}},
         "invalid args `translation` for command `vl_media_translation`: command "
         "vl_media_translation "
         "missing required key translation"},
        {"vl_media_attempt",
         {{"segmentId", 1},
          {"kind", "dictation"},
          {"inputText", "x"},
          {"score", 1},
          {"hintsUsed", 0},
          {"missingWords", {"a", 1}}},
         "invalid args `missingWords` for command `vl_media_attempt`: invalid type: integer `1`, "
         "expected a string"},
        {"vl_media_cancel", json::object(),
         "invalid args `id` for command `vl_media_cancel`: command vl_media_cancel missing "
         "required key id"},
        {"vl_media_segment_audio",
         {{"id", nullptr}},
         "invalid args `id` for command `vl_media_segment_audio`: invalid type: null, expected "
         "i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto a = call(c.cmd, c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, c.error);
    }
}

TEST_F(MediaStore, TranslationAndDelete) {
    auto m = item(1), other = item(2);
    auto seg = segment(m, 0);
    attempt(seg, 0.5, 1);
    segment(other, 0);
    // 64000 bytes are two seconds of sound, enough for the segment from 0 to 1000 ms to have a
    // clip.
    write_file(media_audio_path(m), wav_bytes(counting(64000)));

    ASSERT_TRUE(call("vl_media_translation", {{"id", seg}, {"translation", "Chào"}}).ok);
    EXPECT_EQ(call("vl_media_segments", {{"mediaId", m}}).value[0]["translation"], "Chào");
    // An empty translation is stored and read back as an empty text; it does not turn into null.
    ASSERT_TRUE(call("vl_media_translation", {{"id", seg}, {"translation", ""}}).ok);
    EXPECT_EQ(call("vl_media_segments", {{"mediaId", m}}).value[0]["translation"], "");
    // Updating a segment that does not exist succeeds with null, so the page cannot tell from the
    // answer that no row was changed.
    auto none = call("vl_media_translation", {{"id", seg + 99}, {"translation", "x"}});
    EXPECT_TRUE(none.ok && none.value.is_null());

    // The clip has to exist before the delete; otherwise the null checked after it would prove
    // nothing.
    ASSERT_FALSE(call("vl_media_segment_audio", {{"id", seg}}).value.is_null());
    auto del = call("vl_media_delete", {{"id", m}});
    ASSERT_TRUE(del.ok) << del.error;
    EXPECT_TRUE(del.value.is_null());
    EXPECT_FALSE(fs::exists(media_audio_path(m)));
    RawDb raw(db_path());
    // Deleting the item takes its segment and that segment's attempt along, and its audio file
    // too. The second item and its segment remain, which is why these two counts are 1 and not 0.
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM media_items"), 1);
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM media_segments"), 1);
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM media_attempts"), 0);
    // The deleted item's segment has no clip any more.
    EXPECT_TRUE(call("vl_media_segment_audio", {{"id", seg}}).value.is_null());
    // Deleting or cancelling an unknown id answers null, so the page may repeat either call.
    EXPECT_TRUE(call("vl_media_delete", {{"id", 12345}}).value.is_null());
    EXPECT_TRUE(call("vl_media_cancel", {{"id", 12345}}).value.is_null());
}

// SQLite keeps a value it cannot convert to the column's type, so the text 'soon' stays text in
// start_ms. One such row fails the whole list instead of being skipped or read as 0.
TEST_F(MediaStore, RowOfTheWrongTypeFailsTheQuery) {
    auto m = item(1);
    RawDb raw(db_path());
    ASSERT_TRUE(
        raw.exec("INSERT INTO media_segments (media_id, idx, start_ms, end_ms, text) "
                 "VALUES (" +
                 std::to_string(m) + ", 0, 'soon', 1, 'x')"));
    auto a = call("vl_media_segments", {{"mediaId", m}});
    EXPECT_FALSE(a.ok);
    // The index counts the selected columns from 0: id, media_id, idx, start_ms makes 3.
    EXPECT_EQ(a.error, "Invalid column type Text at index: 3, name: start_ms");
    // 1.5 has no exact integer form, so it stays a real number even in an integer column.
    ASSERT_TRUE(raw.exec("UPDATE media_items SET duration_ms = 1.5"));
    EXPECT_EQ(call("vl_media_list").error,
              "Invalid column type Real at index: 4, name: duration_ms");
}

// Calls the writers used while a lesson is prepared directly, without commands. The guard is taken
// first and held to the end of the test, because the connection reference comes from it; the
// checks read through a separate RawDb.
TEST_F(MediaStore, PreparationWrites) {
    db::DbGuard guard = db::lock_db();
    db::Connection& c = **db::ensure_open(guard);
    auto id = db::insert_media_item(c, {"Bài 1", "file", "/a/b.mp4", "vi"});
    ASSERT_TRUE(id) << id.error();
    RawDb raw(db_path());
    // The caller gives title, kind, source and language. The rest starts out as duration 0, origin
    // whisper, status preparing and no error.
    EXPECT_EQ(raw.dump("SELECT title, source_kind, source_url, duration_ms, lang, sub_origin, "
                       "status, error_message, created_at FROM media_items"),
              "Bài 1|file|/a/b.mp4|0|vi|whisper|preparing|NULL|" + std::to_string(now) + "\n");

    // Pairs are applied one after the other, and a column that is not accepted stops the run with
    // its name in the message. Earlier pairs are not undone, so a caller that needs all or nothing
    // must check its columns first.
    EXPECT_EQ(db::update_media_item(c, *id, {{"title", std::string("T")}, {"box", 3}}).error(),
              "cot la: box");
    EXPECT_EQ(raw.one_int("SELECT title = 'T' FROM media_items"), 1);  // the first pair ran

    // A failing row takes the whole run's segments with it.
    auto bad = db::save_media_segments(c, *id + 1, {{"a", 0, 10}}, "embedded");
    // No item has the id *id + 1, so the first segment already breaks the foreign key.
    EXPECT_EQ(bad.error(), "FOREIGN KEY constraint failed");
    // The trigger lets the segments with idx 0 and 1 in and refuses idx 2, so the failure comes
    // when two rows are already written. Only a rollback can bring the count back to 0.
    ASSERT_TRUE(
        raw.exec("CREATE TRIGGER no_third BEFORE INSERT ON media_segments "
                 "WHEN NEW.idx = 2 BEGIN SELECT RAISE(ABORT, 'third refused'); END"));
    EXPECT_EQ(
        db::save_media_segments(c, *id, {{"a", 0, 10}, {"b", 10, 20}, {"c", 20, 30}}, "embedded")
            .error(),
        "third refused");
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM media_segments"), 0);
    // The item's own change belongs to the same run: it must still be preparing, or the page would
    // show a ready lesson without segments.
    EXPECT_EQ(raw.dump("SELECT status, sub_origin FROM media_items"), "preparing|whisper\n");
    ASSERT_TRUE(raw.exec("DROP TRIGGER no_third"));

    // An old error is planted first, to show that a successful save clears it.
    ASSERT_TRUE(db::update_media_item(c, *id, {{"error_message", std::string("old")}}));
    ASSERT_TRUE(db::save_media_segments(c, *id, {{"a", 0, 10}, {"b", 10, 20}}, "embedded"));
    // The index is the position in the list, from 0. New segments begin unstarred in box 1 with an
    // empty translation, while due_at is NULL.
    EXPECT_EQ(raw.dump("SELECT media_id, idx, start_ms, end_ms, text, translation, starred, box, "
                       "due_at FROM media_segments ORDER BY idx"),
              std::to_string(*id) + "|0|0|10|a||0|1|NULL\n" + std::to_string(*id) +
                  "|1|10|20|b||0|1|NULL\n");
    EXPECT_EQ(raw.dump("SELECT status, sub_origin, error_message FROM media_items"),
              "ready|embedded|NULL\n");
}

// The clip is 300 ms wider on each side, at least 200 ms long, and cut to the data.
TEST(SegmentClip, RangesAndFiles) {
    TempDir dir;
    const std::size_t data_len = 32 * 10'000;  // 10 s of sound
    struct Case {
        const char* name;
        std::string file;  // empty: no file at all
        std::int64_t start, end;
        // Offsets count from the first sample byte, not from the start of the file; nullopt means
        // that no clip is expected.
        std::optional<std::pair<std::size_t, std::size_t>> want;  // sample bytes [from, to)
    };
    // At 32 bytes per millisecond this file holds exactly 10,000 ms.
    const std::string plain = wav_bytes(counting(data_len));
    // For 1000 to 2000 ms the clip runs from 700 to 2300 ms, bytes 22,400 to 73,600. With the end
    // before the start, 5000 to 4000 becomes 4700 to 4300, and the 200 ms minimum moves the end to
    // 4900. Widening must not overflow at either end of the 64-bit range. An odd rest is cut to
    // whole 2-byte samples, so 1001 bytes give 1000.
    const Case cases[] = {
        {"widened on both sides", plain, 1000, 2000, {{32 * 700, 32 * 2300}}},
        {"start near 0 clamps to 0", plain, 100, 500, {{0, 32 * 800}}},
        {"from 4,700 ms", plain, 5000, 5100, {{150'400, 32 * 5400}}},
        {"end before start still 200 ms", plain, 5000, 4000, {{32 * 4700, 32 * 4900}}},
        {"cut at the end of the data", plain, 9500, 12000, {{32 * 9200, data_len}}},
        {"wholly beyond the data", plain, 20'000, 21'000, std::nullopt},
        {"huge times saturate", plain, INT64_MAX, INT64_MAX, std::nullopt},
        {"hugely negative start", plain, INT64_MIN, 100, {{0, 32 * 400}}},
        {"end at the top of the range", plain, 9000, INT64_MAX, {{32 * 8700, data_len}}},
        {"declared size beyond the file, odd rest",
         wav_bytes(counting(1001), "", 50'000),
         0,
         100,
         {{0, 1000}}},
        {"odd chunk before data is skipped with its pad",
         wav_bytes(counting(data_len), chunk("LIST", "abc")),
         1000,
         2000,
         {{32 * 700, 32 * 2300}}},
        {"data behind the header window is read from byte 44",
         wav_bytes(counting(6400), chunk("junk", std::string(5000, 'j'))),
         0,
         0,
         {{0, 32 * 300}}},
        {"no file", "", 0, 1000, std::nullopt},
        {"shorter than a header", "RIFF....WAVE", 0, 1000, std::nullopt},
        {"header only", wav_bytes(""), 0, 1000, std::nullopt},
        {"not RIFF", "RIFX" + plain.substr(4), 0, 1000, std::nullopt},
        {"not WAVE", plain.substr(0, 8) + "AVI " + plain.substr(12), 0, 1000, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = dir.path() / (std::to_string(n++) + ".wav");
        // The path is numbered per case, so a case without a file finds nothing left by an earlier
        // one.
        if (!c.file.empty()) write_file(p, c.file);
        auto clip = cut_segment_clip(p, c.start, c.end);
        if (!c.want) {
            EXPECT_FALSE(clip.has_value());
            continue;
        }
        ASSERT_TRUE(clip.has_value());
        auto [from, to] = *c.want;
        std::string got(clip->begin(), clip->end());
        // "The data" is what the file holds after its header, whatever the layout.
        std::size_t data_at = c.file.find("data") + 8;
        // The expected start follows the same rule as the last layout in the table: a data chunk
        // beyond the first 4096 bytes is not found, and sound is taken from byte 44. In that case
        // the expected bytes therefore begin inside the junk chunk.
        if (c.file.size() > 4096 && data_at > 4096) data_at = 44;
        ASSERT_EQ(got.size(), 44 + (to - from));
        // The clip gets a fresh plain header whose sizes fit the cut piece. Extra chunks and a
        // wrong declared size of the source do not carry over.
        EXPECT_EQ(got.substr(0, 44), wav_bytes(std::string(to - from, '\0')).substr(0, 44));
        EXPECT_EQ(got.substr(44), c.file.substr(data_at + from, to - from));
    }
}

// The segment from 1000 to 1100 ms widens to 700 to 1400 ms, which is 700 ms or 22,400 bytes
// behind the 44-byte header. The answer is a JSON array with one number per byte.
TEST_F(MediaStore, ClipCommandAnswersBytesOrNull) {
    auto m = item(1);
    auto seg = segment(m, 0, 1000, 1100);
    auto missing = segment(item(2), 0);  // no audio file
    write_file(media_audio_path(m), wav_bytes(counting(32 * 3000)));
    auto clip = call("vl_media_segment_audio", {{"id", seg}});
    ASSERT_TRUE(clip.ok) << clip.error;
    ASSERT_TRUE(clip.value.is_array());
    EXPECT_EQ(clip.value.size(), 44u + 32 * 700);
    // The first sample byte comes from offset 22,400 of the sound, and 22,400 mod 251 is 61.
    EXPECT_EQ(clip.value[44], (32 * 700) % 251);
    EXPECT_TRUE(call("vl_media_segment_audio", {{"id", missing}}).value.is_null());
    // No such segment: media 0, which has no audio file.
    write_file(media_audio_path(0), wav_bytes(counting(32 * 3000)));
    EXPECT_TRUE(call("vl_media_segment_audio", {{"id", 999}}).value.is_array());
    // The data folder is shared by all tests of the process, so this file has to go; it also shows
    // that the answer above depended on it.
    fs::remove(media_audio_path(0));
    EXPECT_TRUE(call("vl_media_segment_audio", {{"id", 999}}).value.is_null());
}

// Segment lists are written as JSON text directly: the text must be what the JSON library
// itself prints for the same rows, odd characters and bytes included.
TEST_F(MediaStore, SegmentListTextIsPlainJson) {
    // The first row is starred and due, so it heads both lists checked below. The second holds
    // bytes that are not valid UTF-8, brought in by casting a blob to text; it is unstarred and
    // appears in the segment list alone.
    auto m = item(1);
    RawDb raw(db_path());
    ASSERT_TRUE(raw.exec(
        "INSERT INTO media_segments (media_id, idx, start_ms, end_ms, text, translation, "
        "starred, box, due_at) VALUES (" +
        std::to_string(m) +
        ", 0, -5, 9007199254740993, 'say \"hi\" \\ back' || char(10, 9, 1, 31, 127), "
        "'Việt Nam 🎉 ẫ', 1, 5, 0), (" +
        std::to_string(m) + ", 1, 0, 1, CAST(x'41ff42c0afe0808041' AS TEXT), '', 0, 1, NULL)"));
    auto seg = raw.one_int("SELECT min(id) FROM media_segments");
    attempt(seg, 1.0, 1);
    attempt(seg, 0.1, 2);
    for (const char* name : {"vl_media_segments", "vl_media_due"}) {
        SCOPED_TRACE(name);
        // The due list takes no arguments, while the segment list needs its item.
        json args = std::string(name) == "vl_media_due" ? json::object() : json{{"mediaId", m}};
        // Uses call_command directly because the raw text of the answer is what is being tested.
        // The result has to be waited for before its text is read.
        auto [res, known] = call_command(name, args);
        ASSERT_TRUE(res->wait() && res->ok()) << res->text();
        json parsed = json::parse(res->text());
        // Parsing the answer and printing it again must give the same text, so spacing, escapes
        // and number formats all have to match the library's.
        EXPECT_EQ(res->text(), to_json_text(parsed));
        ASSERT_FALSE(parsed.empty());
        EXPECT_EQ(parsed[0]["text"], "say \"hi\" \\ back\n\t\x01\x1f\x7f");
        EXPECT_EQ(parsed[0]["translation"], "Việt Nam 🎉 ẫ");
        // This is 2^53 + 1, which a double cannot hold; passing through one would turn it into
        // 9007199254740992.
        EXPECT_EQ(parsed[0]["endMs"], 9007199254740993);
        // A whole score keeps its ".0", so it stays a floating point number for the reader.
        EXPECT_EQ(parsed[0]["bestScore"].dump(), "1.0");
        EXPECT_EQ(parsed[0]["lastScore"].dump(), "0.1");
    }
    auto [res, known] = call_command("vl_media_segments", {{"mediaId", m}});
    ASSERT_TRUE(res->wait());
    json rows = json::parse(res->text());
    ASSERT_EQ(rows.size(), 2u);
    // Invalid bytes become U+FFFD, as the library's own printing makes them.
    const std::string bytes(
        "A\xff"
        "B\xc0\xaf\xe0\x80\x80"
        "A");
    // The literal above is split after \xff and \x80 because the B and A that follow are hex
    // digits and would be read as part of the escape. The expected text is what the library makes
    // of the same bytes.
    EXPECT_EQ(rows[1]["text"], json::parse(to_json_text(json(bytes))));
    // The equality above would also hold if both sides dropped the bad bytes, so the replacement
    // character is looked for by itself.
    EXPECT_NE(rows[1]["text"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
}
