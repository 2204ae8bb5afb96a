// velisto.db's write-ahead log is folded into the file by a connection of its own, and the
// log is reused rather than growing with every commit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "checkpointer.h"
#include "practice_fixture.h"

namespace {

bool wait_for(const std::function<bool()>& ok) {
    for (int i = 0; i < 400; ++i) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ok();
}

}  // namespace

TEST(PracticeCheckpoint, LogIsFoldedInAndReused) {
    TempDir dir;
    auto c = db::open_db(dir / "velisto.db");
    ASSERT_TRUE(c) << c.error();
    db::Connection& conn = **c;
    ASSERT_TRUE(conn.checkpoint_in_background());
    const db::Checkpointer* ck = conn.checkpointer();
    ASSERT_NE(ck, nullptr);
    ASSERT_TRUE(conn.exec(
        "INSERT INTO sessions (kind, source_kind, engine, started_at) VALUES ('c', 's', 'e', 1)"));
    // Each commit holds more than a checkpoint's worth of pages.
    const int kCommits = 10;
    for (int n = 0; n < kCommits; ++n) {
        int before = ck->done();
        ASSERT_TRUE(conn.exec(
            "BEGIN; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 50) "
            "INSERT INTO sentences (session_id, lang, text, translation, audio, created_at) "
            "SELECT 1, 'en', 't', 'd', randomblob(96000), i FROM k; COMMIT;"));
        ASSERT_TRUE(wait_for([&] { return ck->done() > before; })) << n;
    }
    EXPECT_EQ(RawDb(dir / "velisto.db").one_int("SELECT COUNT(*) FROM sentences"), 50 * kCommits);
    // Without the restarts the log would hold every commit (about 48 MB).
    auto wal = std::filesystem::file_size(dir / "velisto.db-wal");
    EXPECT_LT(wal, 3u * 50 * 100'000) << wal;
    c->reset();
    // The last connection's close leaves everything in the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "velisto.db-wal"));
    auto again = db::open_db(dir / "velisto.db");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(RawDb(dir / "velisto.db").one_int("SELECT COUNT(*) FROM sentences"), 50 * kCommits);
}
