/*
 * Drives the practice commands end to end: SetUp opens the database and hands it to the db layer,
 * call() sends a command by name through the dispatcher and blocks until its resolver has settled,
 * and the fixture's helpers build sessions and sentences on top of that. RawDb opens its own
 * SQLite handle on the same path, so a test can compare what was stored with what a command
 * answered. The installed store and the clock are set through free functions, not owned by the
 * fixture, so TearDown has to clear both before the members are destroyed.
 */
#pragma once
// A practice store on a fresh file, its commands registered, and a clock the test moves.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "capture_resolver.h"
#include "clock.h"
#include "practice_commands.h"
#include "schema.h"
#include "slot.h"
#include "temp_dir.h"

struct Answer {
    bool ok = false;
    json value;         // when ok
    std::string error;  // when not
};

// Calls a command as a page would and waits for its answer.
inline Answer call(const std::string& name, json args = json::object()) {
    auto [res, known] = call_command(name, std::move(args));
    EXPECT_TRUE(known) << name;
    EXPECT_TRUE(res->wait()) << name;
    Answer a;
    a.ok = res->ok();
    // Parsed as JSON for a success alone; a failure carries a message that need not be valid JSON.
    if (a.ok)
        a.value = json::parse(res->text());
    else
        a.error = res->text();
    return a;
}

// A second, plain connection to the same file, for looking behind the commands' backs.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~RawDb() { sqlite3_close(db_); }
    sqlite3* get() const { return db_; }
    std::int64_t one_int(const std::string& sql) const {
        sqlite3_stmt* st = nullptr;
        // Stays -1 when the statement cannot be prepared or yields no row; a NULL in the first
        // column reads as 0.
        std::int64_t v = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    // Every row of a query as text, columns separated by '|', rows by '\n' (blobs as hex).
    std::string dump(const std::string& sql) const {
        sqlite3_stmt* st = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return std::string("error: ") + sqlite3_errmsg(db_);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) out += '|';
                // The type is asked for before the text, because sqlite3_column_text may convert
                // the value. A row of 1, NULL and the bytes 0a ff becomes 1|NULL|x'0aff' and a
                // newline.
                switch (sqlite3_column_type(st, i)) {
                    case SQLITE_NULL:
                        out += "NULL";
                        break;
                    case SQLITE_BLOB: {
                        auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
                        static const char* hex = "0123456789abcdef";
                        out += "x'";
                        for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
                            out += hex[p[k] >> 4];
                            out += hex[p[k] & 15];
                        }
                        out += "'";
                        break;
                    }
                    default:
                        out += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                }
            }
            out += '\n';
        }
        sqlite3_finalize(st);
        return out;
    }
    bool exec(const std::string& sql) const {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

  private:
    sqlite3* db_ = nullptr;
};

class PracticeStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The initialiser of a static local runs once per process, so later tests do not register
        // the same names again.
        static bool registered = [] {
            db::register_practice_commands();
            return true;
        }();
        (void)registered;
        auto c = db::open_db(db_path());
        ASSERT_TRUE(c) << c.error();
        db::install_practice_db(std::move(*c));
        // Reads the member on each call, so assigning `now` in a test changes the time from the
        // next command on.
        db::set_clock([this] { return now; });
    }
    void TearDown() override {
        // The store is closed before the TempDir member deletes the folder its file is in, and the
        // clock is dropped because it captured this fixture.
        db::close_practice_db();
        db::set_clock({});
    }
    std::filesystem::path db_path() const { return dir / "velisto.db"; }

    // Answers the new session's id, or -1 after a recorded failure.
    std::int64_t start_session(const std::string& kind = "call") {
        auto a = call("vl_session_start", {{"kind", kind},
                                           {"sourceKind", "system"},
                                           {"sourceUrl", nullptr},
                                           {"title", nullptr},
                                           {"engine", "openai"}});
        EXPECT_TRUE(a.ok) << a.error;
        return a.ok ? a.value.get<std::int64_t>() : -1;
    }
    json add_sentence(std::int64_t session, const std::string& text, json audio = nullptr,
                      json audio_ms = 0) {
        auto a = call("vl_sentence_add", {{"sessionId", session},
                                          {"lang", "en"},
                                          {"text", text},
                                          {"translation", "dich: " + text},
                                          {"audio", audio},
                                          {"audioMs", audio_ms},
                                          {"mediaTime", nullptr}});
        EXPECT_TRUE(a.ok) << a.error;
        return a.value;
    }

    TempDir dir;
    std::int64_t now = 1'700'000'000'000;
};
