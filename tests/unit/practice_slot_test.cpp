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
