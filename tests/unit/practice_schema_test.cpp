// velisto.db: fresh files, older files brought forward, newer files left alone, cascades.
#include <gtest/gtest.h>

#include "practice_fixture.h"
#include "sentences.h"

namespace {

// Leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY constraints, and sorts
// the rest so that two dumps can be compared as text.
const char* kObjects =
    "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' "
    "ORDER BY type, name";

// A file as an older program left it: the first `steps` migrations applied.
void make_old_file(const std::filesystem::path& path, int steps, const std::string& data = "") {
    // With steps = 0 the file holds just the version table, saying 0. The data runs last because
    // it needs the tables the scripts create.
    RawDb raw(path);
    ASSERT_TRUE(raw.exec("CREATE TABLE schema_version (version INTEGER NOT NULL);"));
    ASSERT_TRUE(raw.exec("INSERT INTO schema_version VALUES (" + std::to_string(steps) + ")"));
    for (int s = 0; s < steps; ++s) ASSERT_TRUE(raw.exec(std::string(db::migration_script(s))));
    if (!data.empty()) ASSERT_TRUE(raw.exec(data));
}

// The inserts name no columns, so they depend on the column order of the first migrations.
// Sentence 5 is starred, has audio and one attempt; sentence 8 is newer, not starred and has none.
// The list and cascade checks below count on these differences.
const char* kOldRows = R"sql(
INSERT INTO sessions VALUES (3, 'call', 'system', NULL, 'T', 'openai', 1000, 2000);
INSERT INTO sessions VALUES (9, 'practice', 'player', 'https://v', NULL, 'gemma', 3000, NULL);
INSERT INTO sentences VALUES (5, 3, 'en', 'hello', 'xin chao', x'52494646', 1500, 2.5, 1100, 1, 3, 9000);
INSERT INTO sentences VALUES (8, 9, 'vi', 'chao', 'hi', NULL, 0, NULL, 3100, 0, 1, NULL);
INSERT INTO attempts VALUES (1, 5, 'dictation', 'helo', 0.5, 1200);
INSERT INTO settings VALUES ('engine', '"openai"');
)sql";

// The columns are named so that the text stays comparable across an upgrade, whatever order or
// extra columns the table may have.
const char* kSentenceColumns =
    "SELECT id, session_id, lang, text, translation, audio, audio_ms, media_time, created_at, "
    "starred, box, due_at FROM sentences ORDER BY id";

}  // namespace

TEST(PracticeSchema, FreshFileHoldsEveryTableAndIndex) {
    TempDir dir;
    // The folder "sub" does not exist yet, so opening has to create it as well as the file.
    auto c = db::open_db(dir / "sub" / "velisto.db");
    ASSERT_TRUE(c) << c.error();
    RawDb raw(dir / "sub" / "velisto.db");
    // The whole list is compared, so a new table or index has to be added here, in sorted order.
    EXPECT_EQ(raw.dump(kObjects),
              "index attempts_sentence\n"
              "index attempts_sentence_score\n"
              "index media_attempts_segment\n"
              "index media_segments_due\n"
              "index media_segments_media\n"
              "index sentences_due\n"
              "index sentences_list_recent\n"
              "index sentences_rows_due\n"
              "index sentences_rows_recent\n"
              "index sentences_rows_session\n"
              "index sentences_rows_starred\n"
              "index sentences_session\n"
              "index sentences_without_audio\n"
              "table attempts\n"
              "table media_attempts\n"
              "table media_items\n"
              "table media_segments\n"
              "table schema_version\n"
              "table sentences\n"
              "table sessions\n"
              "table settings\n");
    EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), "2\n");
    // WAL mode is recorded in the file itself, which is why a second connection can see what
    // open_db chose.
    EXPECT_EQ(raw.dump("PRAGMA journal_mode"), "wal\n");
    // The columns stand as the migration wrote them.
    EXPECT_EQ(raw.one_int("SELECT cid FROM pragma_table_info('sentences') WHERE name = 'audio'"),
              5);
}

TEST(PracticeSchema, OlderFilesAreBroughtForwardWithTheirRows) {
    for (int steps : {1, 2}) {
        SCOPED_TRACE(steps);
        TempDir dir;
        make_old_file(dir / "velisto.db", steps, kOldRows);
        std::string before;
        {
            // The scope closes this connection before open_db gets the file.
            RawDb raw(dir / "velisto.db");
            before = raw.dump(kSentenceColumns) + raw.dump("SELECT * FROM sessions ORDER BY id") +
                     raw.dump("SELECT * FROM attempts") + raw.dump("SELECT * FROM settings");
        }
        auto c = db::open_db(dir / "velisto.db");
        ASSERT_TRUE(c) << c.error();
        RawDb raw(dir / "velisto.db");
        EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), "2\n");
        EXPECT_EQ(raw.dump(kSentenceColumns) + raw.dump("SELECT * FROM sessions ORDER BY id") +
                      raw.dump("SELECT * FROM attempts") + raw.dump("SELECT * FROM settings"),
                  before);
        // Three tables (media_items, media_segments, media_attempts) and their three indexes.
        EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'media_%'"), 6);
        EXPECT_EQ(raw.dump("PRAGMA foreign_key_check"), "");
        EXPECT_EQ(raw.dump("PRAGMA integrity_check"), "ok\n");
        // The four are due, recent, session and starred. The migration scripts don't create them,
        // so a file already at version 2 gains them on opening too.
        EXPECT_EQ(
            raw.one_int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'sentences_rows_%'"),
            4);
        // Cascading on the migrated connection itself.
        ASSERT_TRUE((*c)->exec("DELETE FROM sessions WHERE id = 3"));
        EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sentences"), 1);
        EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM attempts"), 0);
    }
}

TEST(PracticeSchema, NewerFileOpensUnchanged) {
    struct Case {
        int version;
        bool with_tables;  // the tables of both migrations, as an earlier build of ours left them
        const char* extra;
    };
    // At version 5 the file has none of our tables, so any migration run would show as new ones.
    // At version 3 it has them all but lacks the list indexes, so this case shows that opening
    // doesn't add those to a newer file either.
    const Case cases[] = {{5, false, "CREATE TABLE future (x);"}, {3, true, ""}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.version);
        TempDir dir;
        make_old_file(dir / "velisto.db", k.with_tables ? 2 : 0, k.with_tables ? kOldRows : "");
        std::string before;
        {
            RawDb raw(dir / "velisto.db");
            ASSERT_TRUE(raw.exec(std::string("UPDATE schema_version SET version = ") +
                                 std::to_string(k.version) + ";" + k.extra));
            before = raw.dump(kObjects) + raw.dump("SELECT version FROM schema_version");
        }
        auto c = db::open_db(dir / "velisto.db");
        ASSERT_TRUE(c) << c.error();
        RawDb raw(dir / "velisto.db");
        EXPECT_EQ(raw.dump(kObjects) + raw.dump("SELECT version FROM schema_version"), before);
    }
}

TEST(PracticeSchema, FailedStepKeepsTheLastCommittedVersion) {
    struct Case {
        const char* name;
        int steps;
        const char* extra;
        const char* want_error;
        const char* want_version;
    };
    // Each extra table takes a name that the next script wants to create, so that script fails
    // partway. The version has to stay at the last finished step: 0 when the first script fails, 1
    // when the second does.
    const Case cases[] = {
        {"settings table exists at version 0", 0, "CREATE TABLE settings (x);",
         "table settings already exists", "0\n"},
        {"media table exists at version 1", 1, "CREATE TABLE media_items (x);",
         "table media_items already exists", "1\n"},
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
            // At version 0 there is no sentences table to read, so a constant query takes its
            // place.
            before = raw.dump(kObjects) + raw.dump(k.steps ? kSentenceColumns : "SELECT 1");
        }
        auto c = db::open_db(dir / "velisto.db");
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error(), k.want_error);
        RawDb raw(dir / "velisto.db");
        EXPECT_EQ(raw.dump("SELECT version FROM schema_version"), k.want_version);
        // Anything the failed script made before the clash must be rolled back, or the object list
        // would differ from the one taken before.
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

// Adds nothing to the base; it only gives the cascade test a suite name of its own.
class PracticeCascade : public PracticeStore {};

TEST_F(PracticeCascade, DeletesFollowForeignKeys) {
    auto s1 = start_session();
    auto s2 = start_session();
    auto a = add_sentence(s1, "one")["id"].get<std::int64_t>();
    auto b = add_sentence(s1, "two")["id"].get<std::int64_t>();
    auto keep = add_sentence(s2, "three")["id"].get<std::int64_t>();
    // keep is listed twice, so there are four attempts: one for a, one for b and two for keep.
    for (auto id : {a, b, keep, keep})
        ASSERT_TRUE(
            call("vl_attempt_add",
                 {{"sentenceId", id}, {"kind", "dictation"}, {"inputText", "x"}, {"score", 0.5}})
                .ok);
    RawDb raw(db_path());
    // A raw connection has to switch foreign keys on itself, or b's attempt would stay behind.
    // With them on, the four attempts become three.
    ASSERT_TRUE(raw.exec("PRAGMA foreign_keys = ON; DELETE FROM sentences WHERE id = " +
                         std::to_string(b)));
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM attempts"), 3);

    // This delete runs on the program's own connection and relies on the setting made there. It
    // removes a with its attempt, which leaves keep and its two attempts in the other session.
    ASSERT_TRUE(call("vl_session_delete", {{"id", s1}}).ok);
    EXPECT_EQ(raw.dump("SELECT id FROM sentences"), std::to_string(keep) + "\n");
    EXPECT_EQ(raw.dump("SELECT sentence_id FROM attempts"),
              std::to_string(keep) + "\n" + std::to_string(keep) + "\n");
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sessions"), 1);
}

// A file that refuses a list index (a table holds its name) still opens and lists.
TEST(PracticeSchema, ListsAnswerWithoutTheirIndex) {
    for (const char* blocked : {"sentences_rows_starred", "sentences_without_audio"}) {
        SCOPED_TRACE(blocked);
        TempDir dir;
        make_old_file(dir / "velisto.db", 2, kOldRows);
        {
            RawDb raw(dir / "velisto.db");
            // Tables and indexes share one set of names in SQLite, so the index of this name can't
            // be created when the file is opened.
            ASSERT_TRUE(raw.exec(std::string("CREATE TABLE ") + blocked + " (x);"));
        }
        auto c = db::open_db(dir / "velisto.db");
        ASSERT_TRUE(c) << c.error();
        auto rows = db::list_sentences(**c, {db::SentenceQuery::Form::Starred, 0});
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0]["id"], 5);
        EXPECT_EQ((*rows)[0]["attempts"], 1);
        EXPECT_EQ((*rows)[0]["hasAudio"], true);
        auto recent = db::list_sentences(**c, {db::SentenceQuery::Form::Recent, 50});
        ASSERT_TRUE(recent) << recent.error();
        ASSERT_EQ(recent->size(), 2u);
        // Newest first: sentence 8 was made at 3100 and sentence 5 at 1100. Sentence 8 has NULL
        // audio, so both values of hasAudio are covered, with or without the index.
        EXPECT_EQ((*recent)[0]["id"], 8);
        EXPECT_EQ((*recent)[0]["hasAudio"], false);
        EXPECT_EQ((*recent)[1]["hasAudio"], true);
    }
}

// The list indexes of an earlier build, narrower than today's, give way to them.
TEST(PracticeSchema, EarlierListIndexesAreReplaced) {
    TempDir dir;
    make_old_file(dir / "velisto.db", 2, kOldRows);
    {
        RawDb raw(dir / "velisto.db");
        ASSERT_TRUE(
            raw.exec("CREATE INDEX sentences_list_session ON sentences(session_id, created_at);"
                     "CREATE INDEX sentences_list_starred ON sentences(starred, created_at);"
                     "CREATE INDEX sentences_list_due ON sentences(starred, due_at);"));
    }
    // The result is a temporary, so the connection is closed again before the raw one opens the
    // file.
    ASSERT_TRUE(db::open_db(dir / "velisto.db"));
    RawDb raw(dir / "velisto.db");
    // sentences_list_recent is one of the current indexes although it shares the older prefix, so
    // only the three made above have to go.
    EXPECT_EQ(raw.dump("SELECT name FROM sqlite_master WHERE name LIKE 'sentences_list_%'"),
              "sentences_list_recent\n");
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'sentences_rows_%'"),
              4);
}
