// The process-wide database slot on the real data folder: lazy opening with retries, the
// start-up update of interrupted lessons, and closing at exit.
#include <gtest/gtest.h>

#include <fstream>

#include "i18n.h"
#include "log.h"
#include "practice_fixture.h"
#include "stats.h"

namespace {

// The data folder is fixed once per process: every test here shares it.
const TempDir& root() {
    static TempDir* d = new TempDir();
    return *d;
}
std::filesystem::path data() {
    return root() / "blocker" / "data";
}

// A new store in the data folder at this schema, closed again, the slot empty.
bool fresh_closed_store() {
    db::close_practice_db();
    db::register_practice_commands();
    set_data_dir(data());
    for (const char* ext : {"", "-wal", "-shm"})
        std::filesystem::remove(data() / (std::string("velisto.db") + ext));
    std::filesystem::create_directories(data());
    return bool(db::open_db(data() / "velisto.db"));  // both migrations, then closed
}

}  // namespace

TEST(PracticeSlot, UnusableDataFolderFailsUntilItCanBeMade) {
    db::close_practice_db();
    db::register_practice_commands();
    std::ofstream(root() / "blocker") << "a file where the folder should be";
    set_data_dir(data());
    ASSERT_EQ(db::practice_db_path(), data() / "velisto.db");

    for (int i = 0; i < 2; ++i) {
        auto a = call("vl_sessions_list");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, "Not a directory");
    }
    std::filesystem::remove(root() / "blocker");
    auto a = call("vl_sessions_list");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, json::array());
    EXPECT_TRUE(std::filesystem::exists(data() / "velisto.db"));

    // Closing at exit empties the slot and lets SQLite fold its log back into the file.
    db::close_practice_db();
    EXPECT_FALSE(std::filesystem::exists(data() / "velisto.db-wal"));
    EXPECT_EQ(db::lock_db().connection(), nullptr);
}

TEST(PracticeSlot, StartUpFailsLessonsLeftPreparing) {
    db::close_practice_db();
    set_data_dir(data());
    std::filesystem::create_directories(data());
    {
        auto c = db::open_db(data() / "velisto.db");
        ASSERT_TRUE(c) << c.error();
        ASSERT_TRUE((*c)->exec(
            "DELETE FROM media_items;"
            "INSERT INTO media_items (title, source_kind, source_url, lang, sub_origin, status, "
            "created_at) VALUES ('a', 'file', '/a.mp4', 'en', 'whisper', 'preparing', 1),"
            "('b', 'file', '/b.mp4', 'en', 'whisper', 'ready', 2);"));
    }
    db::mark_interrupted_media();  // opens the empty slot itself
    ASSERT_NE(db::lock_db().connection(), nullptr);
    RawDb raw(data() / "velisto.db");
    EXPECT_EQ(raw.dump("SELECT title, status, error_message FROM media_items ORDER BY id"),
              "a|failed|" + translate("vl.dict.err.cancelled") + "\nb|ready|NULL\n");
    db::close_practice_db();
}

// Opening through the slot adds this program's own indexes to its own files only: a newer
// program's file is left exactly as it was.
TEST(PracticeSlot, OnlyFilesOfThisSchemaGainIndexes) {
    const char* objects = "SELECT type || ' ' || name FROM sqlite_master ORDER BY type, name";
    struct Case {
        int version;
        bool gains_index;
    };
    for (const Case k : {Case{2, true}, Case{3, false}, Case{5, false}}) {
        SCOPED_TRACE(k.version);
        ASSERT_TRUE(fresh_closed_store());
        std::string before;
        {
            RawDb raw(data() / "velisto.db");
            ASSERT_TRUE(
                raw.exec("UPDATE schema_version SET version = " + std::to_string(k.version)));
            before = raw.dump(objects);
        }
        auto a = call("vl_sessions_list");
        ASSERT_TRUE(a.ok) << a.error;
        auto s = call("vl_stats");
        ASSERT_TRUE(s.ok) << s.error;
        db::wait_index_build();
        RawDb raw(data() / "velisto.db");
        EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), std::to_string(k.version) + "\n");
        if (k.gains_index)
            EXPECT_NE(raw.dump(objects), before);
        else
            EXPECT_EQ(raw.dump(objects), before);
        db::close_practice_db();
    }
}

// A store made without this program's own indexes opens at once and gains them from a
// background build, one index at a time; a build under way gives way to a reopened store.
TEST(PracticeSlot, MissingIndexesAreBuiltAfterTheOpen) {
    ASSERT_TRUE(fresh_closed_store());
    std::vector<db::ExtraIndex> extra(db::list_indexes().begin(), db::list_indexes().end());
    for (const db::ExtraIndex& x : db::stats_indexes()) extra.push_back(x);
    const std::string ours =
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
        "('sentences_rows_session', 'sentences_rows_recent', "
        "'sentences_rows_starred', 'sentences_rows_due', "
        "'sentences_without_audio', 'sentences_list_recent', "
        "'attempts_sentence_score', 'attempts_by_time', "
        "'media_attempts_segment_score')";
    {
        RawDb raw(data() / "velisto.db");
        ASSERT_TRUE(raw.exec(
            "INSERT INTO sessions (id, kind, source_kind, engine, started_at) "
            "VALUES (1, 'call', 'system', 'online', 1);"
            "INSERT INTO sentences (session_id, lang, text, translation, created_at, starred, "
            "due_at) VALUES (1, 'en', 'one', 'mot', 1, 1, 0), (1, 'en', 'two', 'hai', 2, 0, NULL);"
            // An earlier build's list index, which goes.
            "CREATE INDEX sentences_list_due ON sentences(due_at);"));
        for (const db::ExtraIndex& x : extra)
            if (!x.drop) ASSERT_TRUE(raw.exec("DROP INDEX IF EXISTS " + std::string(x.name)));
        ASSERT_EQ(raw.one_int(ours), 0);
    }
    {
        // The build waits for the lock held here; reopening meanwhile must not wait for it.
        db::DbGuard guard = db::lock_db();
        ASSERT_TRUE(db::ensure_open(guard));
        guard.set(nullptr);
        ASSERT_TRUE(db::ensure_open(guard));
        RawDb raw(data() / "velisto.db");
        EXPECT_EQ(raw.one_int(ours), 0);
    }
    auto starred = call("vl_sentences_list", {{"query", {{"starred", true}}}});
    ASSERT_TRUE(starred.ok) << starred.error;
    EXPECT_EQ(starred.value.size(), 1u);
    db::wait_index_build();
    RawDb raw(data() / "velisto.db");
    EXPECT_EQ(raw.one_int(ours), 9);
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sentences_list_due'"),
              0);
    auto again = call("vl_sentences_list", {{"query", {{"starred", true}}}});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value, starred.value);
    db::close_practice_db();
}
