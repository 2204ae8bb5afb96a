// velisto.db: fresh files, older files brought forward, newer files left alone, cascades.
#include <gtest/gtest.h>

#include "practice_fixture.h"

namespace {

const char* kObjects =
    "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' "
    "ORDER BY type, name";

// A file as an older program left it: the first `steps` migrations applied.
void make_old_file(const std::filesystem::path& path, int steps, const std::string& data = "") {
    RawDb raw(path);
    ASSERT_TRUE(raw.exec("CREATE TABLE schema_version (version INTEGER NOT NULL);"));
    ASSERT_TRUE(raw.exec("INSERT INTO schema_version VALUES (" + std::to_string(steps) + ")"));
    for (int s = 0; s < steps; ++s) ASSERT_TRUE(raw.exec(std::string(db::migration_script(s))));
    if (!data.empty()) ASSERT_TRUE(raw.exec(data));
}

const char* kOldRows = R"sql(
INSERT INTO sessions VALUES (3, 'call', 'system', NULL, 'T', 'openai', 1000, 2000);
INSERT INTO sessions VALUES (9, 'practice', 'player', 'https://v', NULL, 'gemma', 3000, NULL);
INSERT INTO sentences VALUES (5, 3, 'en', 'hello', 'xin chao', x'52494646', 1500, 2.5, 1100, 1, 3, 9000);
INSERT INTO sentences VALUES (8, 9, 'vi', 'chao', 'hi', NULL, 0, NULL, 3100, 0, 1, NULL);
INSERT INTO attempts VALUES (1, 5, 'dictation', 'helo', 0.5, 1200);
INSERT INTO settings VALUES ('engine', '"openai"');
)sql";

const char* kSentenceColumns =
    "SELECT id, session_id, lang, text, translation, audio, audio_ms, media_time, created_at, "
    "starred, box, due_at FROM sentences ORDER BY id";

}  // namespace

TEST(PracticeSchema, FreshFileHoldsEveryTableAndIndex) {
    TempDir dir;
    auto c = db::open_db(dir / "sub" / "velisto.db");
    ASSERT_TRUE(c) << c.error();
    RawDb raw(dir / "sub" / "velisto.db");
    EXPECT_EQ(raw.dump(kObjects),
              "index attempts_sentence\n"
              "index media_attempts_segment\n"
              "index media_segments_due\n"
              "index media_segments_media\n"
              "index sentences_created\n"
              "index sentences_due\n"
              "index sentences_session\n"
              "table attempts\n"
              "table media_attempts\n"
              "table media_items\n"
              "table media_segments\n"
              "table schema_version\n"
              "table sentences\n"
              "table sessions\n"
              "table settings\n"
              "table sqlite_sequence\n");
    EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), "3\n");
    EXPECT_EQ(raw.dump("PRAGMA journal_mode"), "wal\n");
    // The audio sits behind every small column.
    EXPECT_EQ(raw.one_int("SELECT cid FROM pragma_table_info('sentences') WHERE name = 'audio'"),
              11);
}

TEST(PracticeSchema, OlderFilesAreBroughtForwardWithTheirRows) {
    for (int steps : {1, 2}) {
        SCOPED_TRACE(steps);
        TempDir dir;
        make_old_file(dir / "velisto.db", steps, kOldRows);
        std::string before;
        {
            RawDb raw(dir / "velisto.db");
            before = raw.dump(kSentenceColumns) + raw.dump("SELECT * FROM sessions ORDER BY id") +
                     raw.dump("SELECT * FROM attempts") + raw.dump("SELECT * FROM settings");
        }
        auto c = db::open_db(dir / "velisto.db");
        ASSERT_TRUE(c) << c.error();
        RawDb raw(dir / "velisto.db");
        EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), "3\n");
        EXPECT_EQ(raw.dump(kSentenceColumns) + raw.dump("SELECT * FROM sessions ORDER BY id") +
                      raw.dump("SELECT * FROM attempts") + raw.dump("SELECT * FROM settings"),
                  before);
        EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'media_%'"), 6);
        EXPECT_EQ(raw.dump("PRAGMA foreign_key_check"), "");
        EXPECT_EQ(raw.dump("PRAGMA integrity_check"), "ok\n");
        // Still cascading after the rebuild, on the migrated connection itself.
        ASSERT_TRUE((*c)->exec("DELETE FROM sessions WHERE id = 3"));
        EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sentences"), 1);
        EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM attempts"), 0);
    }
}

TEST(PracticeSchema, NewerFileOpensUnchanged) {
    TempDir dir;
    {
        RawDb raw(dir / "velisto.db");
        ASSERT_TRUE(
            raw.exec("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                     "INSERT INTO schema_version VALUES (5);"
                     "CREATE TABLE future (x);"));
    }
    auto c = db::open_db(dir / "velisto.db");
    ASSERT_TRUE(c) << c.error();
    RawDb raw(dir / "velisto.db");
    EXPECT_EQ(raw.dump(kObjects), "table future\ntable schema_version\n");
    EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), "5\n");
}

TEST(PracticeSchema, FailedStepKeepsTheLastCommittedVersion) {
    struct Case {
        const char* name;
        int steps;
        const char* extra;
        const char* want_error;
        const char* want_version;
    };
    const Case cases[] = {
        {"settings table exists at version 0", 0, "CREATE TABLE settings (x);",
         "table settings already exists", "0\n"},
        {"rebuild collides at version 2", 2, "CREATE TABLE sentences_v3 (x);",
         "table sentences_v3 already exists", "2\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        make_old_file(dir / "velisto.db", k.steps, k.steps ? kOldRows : "");
        {
            RawDb raw(dir / "velisto.db");
            ASSERT_TRUE(raw.exec(k.extra));
        }
        std::string before;
        {
            RawDb raw(dir / "velisto.db");
            before = raw.dump(kObjects) + raw.dump(k.steps ? kSentenceColumns : "SELECT 1");
        }
        auto c = db::open_db(dir / "velisto.db");
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error(), k.want_error);
        RawDb raw(dir / "velisto.db");
        EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), k.want_version);
        EXPECT_EQ(raw.dump(kObjects) + raw.dump(k.steps ? kSentenceColumns : "SELECT 1"), before);
    }
}

TEST(PracticeSchema, UnopenableFileNamesTheFile) {
    TempDir dir;
    std::filesystem::create_directories(dir / "velisto.db");  // a folder where the file goes
    auto c = db::open_db(dir / "velisto.db");
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().find("velisto.db"), std::string::npos) << c.error();
}

class PracticeCascade : public PracticeStore {};

TEST_F(PracticeCascade, DeletesFollowForeignKeys) {
    auto s1 = start_session();
    auto s2 = start_session();
    auto a = add_sentence(s1, "one")["id"].get<std::int64_t>();
    auto b = add_sentence(s1, "two")["id"].get<std::int64_t>();
    auto keep = add_sentence(s2, "three")["id"].get<std::int64_t>();
    for (auto id : {a, b, keep, keep})
        ASSERT_TRUE(
            call("vl_attempt_add",
                 {{"sentenceId", id}, {"kind", "dictation"}, {"inputText", "x"}, {"score", 0.5}})
                .ok);
    RawDb raw(db_path());
    ASSERT_TRUE(raw.exec("PRAGMA foreign_keys = ON; DELETE FROM sentences WHERE id = " +
                         std::to_string(b)));
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM attempts"), 3);

    ASSERT_TRUE(call("vl_session_delete", {{"id", s1}}).ok);
    EXPECT_EQ(raw.dump("SELECT id FROM sentences"), std::to_string(keep) + "\n");
    EXPECT_EQ(raw.dump("SELECT sentence_id FROM attempts"),
              std::to_string(keep) + "\n" + std::to_string(keep) + "\n");
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sessions"), 1);
}

TEST_F(PracticeCascade, IdsOfDeletedRowsAreNeverHandedOutAgain) {
    auto s1 = start_session();
    auto first = add_sentence(s1, "old")["id"].get<std::int64_t>();
    ASSERT_TRUE(call("vl_session_delete", {{"id", s1}}).ok);
    auto s2 = start_session();
    auto second = add_sentence(s2, "new")["id"].get<std::int64_t>();
    EXPECT_GT(s2, s1);
    EXPECT_GT(second, first);
    // The page that still holds the old id finds nothing under it.
    EXPECT_TRUE(call("vl_sentence_audio", {{"id", first}}).value.is_null());
}
