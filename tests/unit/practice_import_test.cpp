// Carrying an older practice database in: finding it, copying it onto the store, backups, the
// start-up import and its remembered error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "events.h"
#include "i18n.h"
#include "import.h"
#include "log.h"
#include "practice_fixture.h"
#include "scoped_env.h"

namespace fs = std::filesystem;

namespace {

// The data folder is fixed once per process; each test empties it.
const TempDir& root() {
    // The object is allocated once and never deleted, so its destructor does not run at exit and
    // the path stays the same for the whole process, as the fixed data folder needs.
    static TempDir* d = new TempDir();
    return *d;
}
fs::path data() {
    return root() / "data";
}
fs::path store() {
    return data() / "velisto.db";
}

// Reads the raw bytes, so two calls can show that a file was not rewritten at all. A file that
// can't be opened reads as an empty string, not as an error.
std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. The order
// is by byte: "velisto.db.2.bak" comes before "velisto.db.bak" because '2' sorts before 'b'. A
// folder that can't be read gives an empty list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// An older program's file: the first `steps` migrations, and a session with its sentences.
void make_store(const fs::path& path, int steps, const std::string& title, int sentences = 2) {
    // The path must not hold a store yet, or CREATE TABLE fails. A failed ASSERT in this helper
    // leaves only the helper; the calling test is marked failed but runs on.
    RawDb raw(path);
    ASSERT_TRUE(
        raw.exec("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                 "INSERT INTO schema_version VALUES (" +
                 std::to_string(steps) + ")"));
    // Script s takes a file from version s to s + 1, so steps = 2 runs scripts 0 and 1 and agrees
    // with the version row written above.
    for (int s = 0; s < steps; ++s) ASSERT_TRUE(raw.exec(std::string(db::migration_script(s))));
    // The title is spliced into the SQL between single quotes, so it must not hold one itself.
    // Tests rely on the fixed session id 7.
    ASSERT_TRUE(raw.exec(
        "INSERT INTO sessions (id, kind, source_kind, title, engine, started_at) VALUES (7, "
        "'call', 'system', '" +
        title + "', 'openai', 1000)"));
    // For the title "old" this gives the texts "old 0" and "old 1", made at 2000 and 2001, with
    // 300 random bytes of audio each. Two files made with the same arguments therefore hold
    // different blobs.
    for (int i = 0; i < sentences; ++i)
        ASSERT_TRUE(raw.exec(
            "INSERT INTO sentences (session_id, lang, text, translation, audio, created_at) "
            "VALUES (7, 'en', '" +
            title + " " + std::to_string(i) + "', 'dich', randomblob(300), " +
            std::to_string(2000 + i) + ")"));
}

// A text picture of a store for comparing two files: by default "7|old", "7|old 0|300" and "7|old
// 1|300", each on its own line. Audio counts by length alone, and ORDER BY keeps the text
// independent of how the rows are stored.
std::string store_rows(const fs::path& path) {
    RawDb raw(path);
    return raw.dump("SELECT id, title FROM sessions ORDER BY id") +
           raw.dump("SELECT session_id, text, length(audio) FROM sentences ORDER BY id");
}

class Import : public ::testing::Test {
  protected:
    // Also called by hand inside the tests that loop over cases, so it has to bring everything
    // back to empty each time and not only on the first run. The installed connection is closed
    // before its files are removed.
    void SetUp() override {
        db::close_practice_db();
        // The initialiser of a static runs once per process, which keeps the data folder and the
        // command registration from being set again on later calls.
        static bool once = [] {
            set_data_dir(data());
            db::register_practice_commands();
            return true;
        }();
        (void)once;
        std::error_code ec;
        fs::remove_all(data(), ec);
        fs::create_directories(data() / "logs");
        fs::remove_all(old_dir(), ec);
        fs::create_directories(old_dir());
        // With APP_DATA_DIR set, the search for an older database is in test mode and looks at
        // VL_OLD_DB alone, so a real database on the machine can't be picked up. The remembered
        // error outlives a single test and is cleared for the same reason.
        env.set("APP_DATA_DIR", data().string()).unset("VL_OLD_DB");
        db::set_old_db_error(std::nullopt);
    }
    void TearDown() override { db::close_practice_db(); }

    fs::path old_dir() const { return root() / "old"; }
    fs::path old_db() const { return old_dir() / "velisto.db"; }

    ScopedEnv env;
};

}  // namespace

TEST_F(Import, OlderStoresArriveMigratedWithTheirRows) {
    // steps: migrations the older file had; wal_left: a writer died inside a transaction, so
    // its log holds pages that were never committed.
    struct Case {
        const char* name;
        int steps;
        bool wal_left;
    };
    for (const Case& c : {Case{"version 1", 1, false}, Case{"version 2", 2, false},
                          Case{"log with uncommitted pages", 2, true}}) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp once for the test; the cases after the first need it again
        // because make_store can't build over an existing file.
        SetUp();
        make_store(old_db(), c.steps, "old");
        // Taken before the child writes anything, so it holds session 7 and its two sentences
        // only.
        std::string want = store_rows(old_db());
        if (c.wal_left) {
            // The writer is a separate process because it has to end without closing its
            // connection: a normal close of the last connection would fold the log into the file
            // and delete it.
            pid_t pid = fork();
            if (pid == 0) {
                sqlite3* w = nullptr;
                sqlite3_open(old_db().c_str(), &w);
                // With automatic checkpoints off, the committed session 8 stays in the log and out
                // of the main file. The cache of two pages makes SQLite spill the open
                // transaction's pages into the log long before any commit.
                sqlite3_exec(w,
                             "PRAGMA journal_mode=WAL; PRAGMA cache_size=2;"
                             "PRAGMA wal_autocheckpoint=0;"
                             "INSERT INTO sessions (id, kind, source_kind, engine, started_at) "
                             "VALUES (8, 'call', 'system', 'openai', 1);"
                             "BEGIN; INSERT INTO sentences (session_id, lang, text, translation, "
                             "created_at) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                             "SELECT i + 1 FROM n WHERE i < 2000) SELECT 8, 'en', "
                             "'uncommitted', randomblob(100), i FROM n;",
                             nullptr, nullptr, nullptr);
                _exit(0);  // no commit, no close
            }
            int status = 0;
            waitpid(pid, &status, 0);
            // The child's SQL results are not looked at, so this is the check that it worked.
            // Session 8 alone takes a few pages, while 2000 rows with 100-byte blobs come to over
            // 200,000 bytes; a log past 100,000 means uncommitted pages are in it.
            ASSERT_GT(fs::file_size(fs::path(old_db().string() + "-wal")), 100000u);
        }
        const std::string old_bytes = read_all(old_db());
        // Session 8 was committed on its own before BEGIN, so it has to arrive, with no title; the
        // 2000 sentences after it must not. The substr drops the first line, "7|old", and keeps
        // the two sentence lines behind the new session lines.
        if (c.wal_left) want = "7|old\n8|NULL\n" + want.substr(want.find('\n') + 1);

        auto r = db::import_db_file(old_db(), store());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(store_rows(store()), want);
        RawDb raw(store());
        EXPECT_EQ(raw.dump("SELECT version FROM schema_version"),
                  std::to_string(db::kSchemaVersion) + "\n");
        // media_items comes from the second migration, so for the version 1 source this shows that
        // the step really ran and that more than the version number changed.
        EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'media_items'"), 1);
        EXPECT_EQ(raw.dump("PRAGMA integrity_check"), "ok\n");
        // One file, nothing of the copy left beside it, the source untouched.
        EXPECT_EQ(names_in(data()), (std::vector<std::string>{"logs", "velisto.db"}));
        EXPECT_EQ(read_all(old_db()), old_bytes);
        // The main file's bytes are unchanged and the log is still there, so the import read
        // through the log without folding it in or clearing it away.
        if (c.wal_left) {
            EXPECT_TRUE(fs::exists(fs::path(old_db().string() + "-wal")));
        }
    }
}

TEST_F(Import, ABadSourceLeavesTheStoreAsItWas) {
    const std::string no_file = translate("vl.err.no_file");
    const std::string not_vldb = translate("vl.err.not_vldb");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string want;  // part of the error
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, no_file + ": "},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, no_file + ": "},
        {"not a database",
         [](const fs::path& p) { std::ofstream(p) << "just some text, long enough to be read"; },
         not_vldb + ": file is not a database"},
        {"another program's database",
         [](const fs::path& p) { RawDb(p).exec("CREATE TABLE notes (t TEXT)"); },
         not_vldb + ": no such table: sentences"},
        {"damaged pages",
         [](const fs::path& p) {
             make_store(p, 2, "old", 400);
             // Overwrite a page in the middle of the sentences with garbage.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             // Byte 81,920 starts the 21st page at SQLite's usual page size of 4096. 400 sentences
             // with 300 bytes of audio each fill more than 120,000 bytes, so the write lands
             // inside the file and doesn't extend it.
             f.seekp(4096 * 20);
             f << std::string(4096, '\x5a');
         },
         "database disk image is malformed"},
        {"index out of step with its table",
         [](const fs::path& p) {
             make_store(p, 2, "old", 20);
             RawDb raw(p);
             // Only the stored definition changes; the index entries stay as they were built. The
             // next connection to read the schema expects them ordered by lang, and the mismatch
             // shows up only when the index is checked against its table.
             ASSERT_TRUE(raw.exec(
                 "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX "
                 "sentences_session ON sentences(lang)' WHERE name = 'sentences_session';"));
         },
         "database disk image is malformed: row 1 missing from index sentences_session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Every case starts with a good store in place, since the point is what a failed import
        // does to it.
        make_store(store(), 2, "mine");
        const std::string before = read_all(store());
        fs::path source = old_dir() / "source.db";
        c.make(source);

        auto r = db::import_db_file(source, store());
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
        // Comparing bytes is stricter than comparing rows: a store replaced by an equal copy, or
        // merely rewritten, would fail too. The folder listing then rules out a leftover temporary
        // copy or backup.
        EXPECT_EQ(read_all(store()), before);
        EXPECT_EQ(names_in(data()), (std::vector<std::string>{"logs", "velisto.db"}));
    }
}

TEST_F(Import, DerivedFileNames) {
    EXPECT_EQ(db::import_temp_path("/d/velisto.db"), "/d/velisto.db.import.tmp");
    // The last extension is replaced, not added to: ".bak" goes and ".db.import.tmp" comes in its
    // place, which doubles the ".db". In the line above, ".db" itself is the extension replaced.
    EXPECT_EQ(db::import_temp_path("/d/velisto.db.bak"), "/d/velisto.db.db.import.tmp");
    const fs::path d = data();
    auto next = [&] {
        auto p = db::free_backup_path(d / "velisto.db");
        EXPECT_TRUE(p) << p.error();
        // free_backup_path only picks a name, so the file is created here to make the next call
        // pass over it.
        std::ofstream(*p) << "taken";
        return p->filename().string();
    };
    EXPECT_EQ(next(), "velisto.db.bak");
    EXPECT_EQ(next(), "velisto.db.2.bak");
    EXPECT_EQ(next(), "velisto.db.3.bak");
}

TEST_F(Import, RequestBacksUpTheStoreUnderAFreshNameEachTime) {
    env.set("VL_OLD_DB", old_db().string());
    make_store(store(), 2, "mine");
    make_store(old_db(), 1, "old");
    // Planted so that the success below has something to clear.
    db::set_old_db_error("an earlier start-up failure");
    const std::string mine = store_rows(store());
    const std::string old = store_rows(old_db());

    ASSERT_TRUE(db::import_old_db());
    EXPECT_EQ(store_rows(store()), old);
    EXPECT_EQ(store_rows(data() / "velisto.db.bak"), mine);
    EXPECT_EQ(db::old_db_error(), std::nullopt);

    // A second import keeps the first backup and adds one.
    ASSERT_TRUE(db::import_old_db());
    EXPECT_EQ(store_rows(data() / "velisto.db.bak"), mine);
    // By the second import the store already holds the older program's rows, so the new backup
    // equals old while the first one still keeps mine.
    EXPECT_EQ(store_rows(data() / "velisto.db.2.bak"), old);
    EXPECT_EQ(store_rows(store()), old);
    EXPECT_EQ(names_in(data()), (std::vector<std::string>{"logs", "velisto.db", "velisto.db.2.bak",
                                                          "velisto.db.bak"}));
    // The mask covers owner, group and others, and the match is exact: read and write for the
    // owner and nothing more, on the store and on both backups.
    for (const char* name : {"velisto.db", "velisto.db.bak", "velisto.db.2.bak"})
        EXPECT_EQ(fs::status(data() / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
}

TEST_F(Import, RequestWithoutASourceTouchesNothing) {
    make_store(store(), 2, "mine");
    auto c = db::open_db(store());
    ASSERT_TRUE(c) << c.error();
    // Moving the owner into install_practice_db leaves the object where it is, so this address can
    // be compared after the request to see that the installed connection was not given up.
    db::Connection* held = c->get();
    db::install_practice_db(std::move(*c));

    // SetUp has unset VL_OLD_DB, so there is no source to find. The request has to fail before it
    // closes the connection or makes a backup.
    auto r = db::import_old_db();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), translate("vl.err.no_file"));
    EXPECT_EQ(db::lock_db().connection(), held);
    EXPECT_FALSE(fs::exists(data() / "velisto.db.bak"));
}

TEST_F(Import, OpenStoreWithRowsIsReplacedAndCommandsSeeTheNewOne) {
    env.set("VL_OLD_DB", old_db().string());
    make_store(old_db(), 2, "old", 3);
    // The page has been working on the current store: its connection is open, with rows.
    auto sid = call("vl_session_start", {{"kind", "call"},
                                         {"sourceKind", "system"},
                                         {"sourceUrl", nullptr},
                                         {"title", "mine"},
                                         {"engine", "openai"}});
    ASSERT_TRUE(sid.ok) << sid.error;
    ASSERT_TRUE(call("vl_sessions_list").ok);

    ASSERT_TRUE(db::import_old_db());
    // The import leaves no connection installed. The next command opens the store anew and so
    // reads the imported file, not the replaced one.
    EXPECT_EQ(db::lock_db().connection(), nullptr);

    auto list = call("vl_sessions_list");
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_EQ(list.value[0]["id"], 7);
    EXPECT_EQ(list.value[0]["title"], "old");
    EXPECT_EQ(list.value[0]["sentenceCount"], 3);

    // New lines go into the imported store and their events say so.
    json heard;
    // The listener writes into a local variable, so it must be removed before the test returns. It
    // is removed right after the command, which means the event has to arrive before call comes
    // back.
    int id =
        fw::EventBus::instance().listen("vl-sentence-added", [&](const json& row) { heard = row; });
    auto added = call("vl_sentence_add", {{"sessionId", 7},
                                          {"lang", "en"},
                                          {"text", "after"},
                                          {"translation", "sau"},
                                          {"audio", nullptr},
                                          {"audioMs", 0},
                                          {"mediaTime", nullptr}});
    fw::EventBus::instance().unlisten(id);
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(heard, added.value);
    EXPECT_EQ(added.value["sessionId"], 7);
    // The imported store holds sentences 1 to 3, so the next id is 4. The replaced store had no
    // sentences and would have given 1.
    EXPECT_EQ(added.value["id"], 4);
    db::close_practice_db();
    EXPECT_EQ(RawDb(store()).one_int("SELECT COUNT(*) FROM sentences WHERE session_id = 7"), 4);
    EXPECT_EQ(RawDb(data() / "velisto.db.bak").dump("SELECT title FROM sessions"), "mine\n");
}

TEST_F(Import, StartUpImportsOnlyWhenThereIsNoStore) {
    env.set("VL_OLD_DB", old_db().string());
    make_store(old_db(), 1, "old");

    db::startup_import();
    EXPECT_EQ(store_rows(store()), store_rows(old_db()));
    EXPECT_NE(read_all(data() / "logs" / "app.log").find("da chep CSDL cu: " + old_db().string()),
              std::string::npos);
    EXPECT_EQ(db::old_db_error(), std::nullopt);

    // A store is there now: a second start leaves it alone, even if it differs from the source.
    fs::remove(old_db());
    // The source now says "newer source" and the store "kept", so the title read below tells
    // whether a copy took place.
    make_store(old_db(), 1, "newer source");
    ASSERT_TRUE(RawDb(store()).exec("UPDATE sessions SET title = 'kept'"));
    db::startup_import();
    EXPECT_EQ(RawDb(store()).dump("SELECT title FROM sessions"), "kept\n");
    EXPECT_FALSE(fs::exists(data() / "velisto.db.bak"));
}

TEST_F(Import, StartUpFailureIsLoggedAndRemembered) {
    fs::path bad = old_dir() / "notes.db";
    RawDb(bad).exec("CREATE TABLE notes (t TEXT)");
    env.set("VL_OLD_DB", bad.string());

    db::startup_import();
    // A failed start-up import leaves no file at all. A half-made or empty store here would make
    // the next start skip the import, as the test above shows for any store that exists.
    EXPECT_FALSE(fs::exists(store()));
    auto err = db::old_db_error();
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, translate("vl.err.not_vldb") + ": no such table: sentences");
    EXPECT_NE(read_all(data() / "logs" / "app.log").find("chep CSDL cu loi: " + *err),
              std::string::npos);

    // The first command then makes an empty store.
    auto list = call("vl_sessions_list");
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.value, json::array());
}

TEST_F(Import, FindingTheOlderDatabase) {
    // Test mode: only VL_OLD_DB, and only when it names a file.
    EXPECT_EQ(db::find_old_db(), std::nullopt);
    // A folder exists but is not a file, so it does not count as a find.
    env.set("VL_OLD_DB", old_dir().string());
    EXPECT_EQ(db::find_old_db(), std::nullopt);
    make_store(old_db(), 2, "old");
    env.set("VL_OLD_DB", old_db().string());
    EXPECT_EQ(db::find_old_db(), old_db());
    fs::path suite_default =
        old_dir() / "local" / "Zorvan Pandex" / "modules" / "velisto" / "data" / "velisto.db";
    env.set("LOCALAPPDATA", (old_dir() / "local").string());
    env.set("APPDATA", (old_dir() / "roaming").string());
    env.unset("VL_OLD_DB");
    fs::create_directories(suite_default.parent_path());
    make_store(suite_default, 2, "suite");
    EXPECT_EQ(db::find_old_db(), std::nullopt) << "test mode looks nowhere else";

    // Outside test mode: the path the suite's settings name, else the suite's default.
    env.set("APP_DATA_DIR", "").set("VL_OLD_DB", old_db().string());
    fs::path settings = old_dir() / "roaming" / "com.zorvan.pandex" / "settings.json";
    fs::create_directories(settings.parent_path());
    struct Case {
        const char* name;
        std::string settings;  // empty: no file
        fs::path want;
    };
    // The path goes into the JSON text unescaped, so it must hold no quotes or backslashes.
    const std::string named = old_db().string();
    const Case cases[] = {
        {"no settings", "", suite_default},
        {"settings name the file",
         R"({"app":{"modules_cfg":{"velisto":{"dbPath":")" + named + R"("}}}})", old_db()},
        {"with a byte-order mark",
         "\xEF\xBB\xBF{\"app\":{\"modules_cfg\":{\"velisto\":{\"dbPath\":\"" + named + "\"}}}}",
         old_db()},
        {"named file missing", R"({"app":{"modules_cfg":{"velisto":{"dbPath":"/nowhere/x.db"}}}})",
         suite_default},
        {"not a string", R"({"app":{"modules_cfg":{"velisto":{"dbPath":5}}}})", suite_default},
        {"not JSON", "{app:", suite_default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings);
        if (!c.settings.empty()) std::ofstream(settings) << c.settings;
        EXPECT_EQ(db::find_old_db(), c.want);
    }
    fs::remove(settings);
    fs::remove(suite_default);
    // VL_OLD_DB still names an existing file at this point, yet with the settings and the default
    // both gone nothing is found.
    EXPECT_EQ(db::find_old_db(), std::nullopt);
}

TEST_F(Import, StoreStillReadElsewhereIsNotReplaced) {
    make_store(store(), 2, "mine");
    make_store(old_db(), 2, "old");
    {
        auto c = db::open_db(store());  // WAL, as the program leaves it
        ASSERT_TRUE(c) << c.error();
        ASSERT_TRUE((*c)->exec("UPDATE sessions SET title = 'mine, in the log'"));
    }
    RawDb reader(store());
    // BEGIN alone takes no lock; the SELECT after it starts the read snapshot, which the
    // connection holds until COMMIT.
    ASSERT_TRUE(reader.exec("PRAGMA journal_mode = WAL; BEGIN; SELECT COUNT(*) FROM sessions;"));
    ASSERT_TRUE(reader.exec("SELECT * FROM sentences"));

    auto r = db::import_db_file(old_db(), store());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "database is locked");
    reader.exec("COMMIT");
    // The title was written in WAL mode, so reading it back shows that the refused import lost
    // nothing the log may have carried.
    EXPECT_EQ(RawDb(store()).dump("SELECT title FROM sessions"), "mine, in the log\n");
    EXPECT_FALSE(fs::exists(db::import_temp_path(store())));
}
