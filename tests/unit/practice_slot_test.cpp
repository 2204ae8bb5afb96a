// The process-wide database slot on the real data folder: lazy opening with retries, the
// start-up update of interrupted lessons, and closing at exit.
#include <gtest/gtest.h>

#include <fstream>

#include "i18n.h"
#include "log.h"
#include "practice_fixture.h"

namespace {

// The data folder is fixed once per process: every test here shares it.
const TempDir& root() {
    static TempDir* d = new TempDir();
    return *d;
}
std::filesystem::path data() {
    return root() / "blocker" / "data";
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
        db::close_practice_db();
        db::register_practice_commands();
        set_data_dir(data());
        for (const char* ext : {"", "-wal", "-shm"})
            std::filesystem::remove(data() / (std::string("velisto.db") + ext));
        std::filesystem::create_directories(data());
        ASSERT_TRUE(db::open_db(data() / "velisto.db"));  // both migrations, then closed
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
        RawDb raw(data() / "velisto.db");
        EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), std::to_string(k.version) + "\n");
        if (k.gains_index)
            EXPECT_NE(raw.dump(objects), before);
        else
            EXPECT_EQ(raw.dump(objects), before);
        db::close_practice_db();
    }
}
