// The one-time key migration over an in-memory credential store and temporary folders: each
// provider's old source, the marks in ai.json, and what is never overwritten.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "../fakes/memory_credential_store.h"
#include "file_io.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "zorvan_ai/migrate.h"
#include "zorvan_ai/suite.h"

namespace fs = std::filesystem;
using zai::json;

namespace {

std::mutex g_log_mu;
std::vector<std::string> g_log;

std::vector<std::string> take_log() {
    std::lock_guard lk(g_log_mu);
    return std::exchange(g_log, {});
}

// Outside test mode, with every folder of the user and of the older products in `dir`.
struct MigrationEnv {
    TempDir dir;
    ScopedEnv env;
    MemoryCredentialStore store;

    MigrationEnv() {
        static bool hooked = zai::install_log_hook([](const std::string& line) {
            std::lock_guard lk(g_log_mu);
            g_log.push_back(line);
        });
        (void)hooked;
        env.unset("APP_DATA_DIR")
            .unset("ZORVAN_AI_DEV_ID")
            .set("APPDATA", roaming().string())
            .set("LOCALAPPDATA", (dir / "local").string());
        take_log();
    }
    fs::path roaming() const { return dir / "roaming"; }
    fs::path ai_json() const { return roaming() / "Zorvan" / "ai.json"; }
    fs::path inkora(const std::string& folder) const {
        return roaming() / folder / "data" / "settings.json";
    }
    void suite_names_manga_folder(const fs::path& folder) {
        write_file(
            zai::suite_settings_path(),
            json{{"app", {{"modules_cfg", {{"manga", {{"dataDir", folder.string()}}}}}}}}.dump());
    }
    std::optional<std::string> key(const std::string& id) const {
        auto it = store.items.find("Zorvan AI:" + id);
        if (it == store.items.end()) return std::nullopt;
        return it->second.secret;
    }
};

std::string marks(std::initializer_list<const char*> ids) {
    json m = json::object();
    for (const char* id : ids) m[id] = true;
    return json{{"migrated", m}}.dump(2);
}

}  // namespace

TEST(KeyMigration, EachProvidersSourcePresentAbsentOrBlank) {
    enum class Source { Present, Absent, Blank };
    const char* ids[] = {"anthropic", "openai", "gemini"};
    for (const char* id : ids) {
        for (Source source : {Source::Present, Source::Absent, Source::Blank}) {
            SCOPED_TRACE(std::string(id) + " " + std::to_string(int(source)));
            MigrationEnv e;
            const std::string old =
                source == Source::Blank ? " \t\r\n" : "  sk-old-" + std::string(id) + "\n";
            if (source != Source::Absent) {
                if (auto target = zai::old_key_target(id))
                    e.store.items[*target] = {old, "someone"};
                else
                    write_file(e.inkora("Inkora"), json{{"gemini_api_key", old}}.dump());
            }
            zai::migrate_ai_keys();
            if (source == Source::Present) {
                EXPECT_EQ(e.key(id), "sk-old-" + std::string(id));
                EXPECT_EQ(e.store.items["Zorvan AI:" + std::string(id)].user, "Zorvan AI");
                EXPECT_EQ(take_log(),
                          std::vector<std::string>{"da chep khoa cu: " + std::string(id)});
                EXPECT_EQ(slurp(e.ai_json()), marks({id}));
            } else {
                EXPECT_EQ(e.key(id), std::nullopt);
                EXPECT_EQ(take_log(), std::vector<std::string>{});
                EXPECT_FALSE(fs::exists(e.ai_json()));
            }
        }
    }
}

TEST(KeyMigration, GeminiFoldersInTheirOrder) {
    {
        MigrationEnv e;
        const fs::path named = e.dir / "manga-data";
        e.suite_names_manga_folder(named);
        write_file(named / "data" / "settings.json", json{{"gemini_api_key", "   "}}.dump());
        write_file(e.inkora("Zorvan Inkora"), "not json");
        write_file(e.inkora("Inkora"),
                   "\xEF\xBB\xBF" + json{{"gemini_api_key", "AIza-second"}}.dump());
        write_file(e.inkora("inkora-desktop"), json{{"gemini_api_key", "AIza-third"}}.dump());
        EXPECT_EQ(
            zai::old_gemini_settings_files(),
            (std::vector<fs::path>{named / "data" / "settings.json", e.inkora("Zorvan Inkora"),
                                   e.inkora("Inkora"), e.inkora("inkora-desktop")}));

        zai::migrate_ai_keys();
        EXPECT_EQ(e.key("gemini"), "AIza-second");
    }
    // The suite's folder, when it holds a key, comes first.
    MigrationEnv f;
    f.suite_names_manga_folder(f.dir / "m");
    write_file(f.dir / "m" / "data" / "settings.json",
               json{{"gemini_api_key", "AIza-first"}}.dump());
    write_file(f.inkora("Inkora"), json{{"gemini_api_key", "AIza-second"}}.dump());
    zai::migrate_ai_keys();
    EXPECT_EQ(f.key("gemini"), "AIza-first");
}

TEST(KeyMigration, WhatIsLeftAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> ai_json;  // before; none: no file
        std::string fail_writes;
        std::string old_openai;
        bool openai_key_there;
        // after
        std::optional<std::string> want_ai_json;
        std::optional<std::string> want_key;
        std::vector<std::string> want_log;
    };
    const std::string damaged = "{\"providers\": {\"openai\": {\"model\": \"x\"}},";
    const Case cases[] = {
        {"already marked",
         R"({"migrated":{"openai":true}})",
         "",
         "sk-old",
         false,
         R"({"migrated":{"openai":true}})",
         std::nullopt,
         {}},
        {"key already there", std::nullopt, "", "sk-old", true, marks({"openai"}), "sk-mine", {}},
        {"unreadable ai.json keeps its bytes, the key still arrives",
         damaged,
         "",
         "sk-old",
         false,
         damaged,
         "sk-old",
         {"da chep khoa cu: openai"}},
        {"ai.json holding an array",
         "[1,2]",
         "",
         "sk-old",
         false,
         "[1,2]",
         "sk-old",
         {"da chep khoa cu: openai"}},
        {"failed write: no mark, no line",
         std::nullopt,
         "locked",
         "sk-old",
         false,
         std::nullopt,
         std::nullopt,
         {}},
        {"key with a blank inside is refused",
         std::nullopt,
         "",
         "sk old",
         false,
         std::nullopt,
         std::nullopt,
         {}},
        {"migrated not an object: rewritten without a mark",
         R"({"x":1.5,"migrated":"yes","providers":{}})",
         "",
         "sk-old",
         false,
         "{\n  \"x\": 1.5,\n  \"migrated\": \"yes\",\n  \"providers\": {}\n}",
         "sk-old",
         {"da chep khoa cu: openai"}},
        {"marks added in place, other keys kept in order",
         R"({"b":2,"migrated":{"openai":false,"z":true},"a":1})",
         "",
         "sk-old",
         false,
         "{\n  \"b\": 2,\n  \"migrated\": {\n    \"openai\": true,\n    \"z\": true\n  },\n  "
         "\"a\": 1\n}",
         "sk-old",
         {"da chep khoa cu: openai"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MigrationEnv e;
        if (c.ai_json) write_file(e.ai_json(), *c.ai_json);
        e.store.items["Zorvan Pandex:velisto:openai"] = {c.old_openai, ""};
        if (c.openai_key_there) e.store.items["Zorvan AI:openai"] = {"sk-mine", "Zorvan AI"};
        e.store.fail_writes = c.fail_writes;

        zai::migrate_ai_keys();
        if (c.want_ai_json)
            EXPECT_EQ(slurp(e.ai_json()), *c.want_ai_json);
        else
            EXPECT_FALSE(fs::exists(e.ai_json()));
        EXPECT_EQ(e.key("openai"), c.want_key);
        EXPECT_EQ(take_log(), c.want_log);
        EXPECT_FALSE(fs::exists(e.roaming() / "Zorvan" / "ai.json.hong"));
        EXPECT_EQ(e.store.items.count("Zorvan AI:anthropic"), 0u);
    }
}

TEST(KeyMigration, SecondStartDoesNothingMore) {
    MigrationEnv e;
    e.store.items["Zorvan Pandex:ai:anthropic"] = {"sk-ant", ""};
    zai::migrate_ai_keys();
    ASSERT_EQ(e.key("anthropic"), "sk-ant");
    take_log();
    // Deleted afterwards by the user: the marked provider is never looked at again.
    e.store.items.erase("Zorvan AI:anthropic");
    zai::migrate_ai_keys();
    EXPECT_EQ(e.key("anthropic"), std::nullopt);
    EXPECT_EQ(take_log(), std::vector<std::string>{});
    EXPECT_EQ(slurp(e.ai_json()), marks({"anthropic"}));
}

TEST(KeyMigration, TestModeReadsAndWritesNothing) {
    MigrationEnv e;
    e.env.set("APP_DATA_DIR", (e.dir / "data").string());
    e.store.items["Zorvan Pandex:ai:anthropic"] = {"sk-ant", ""};
    e.store.calls = 0;
    zai::migrate_ai_keys();
    EXPECT_EQ(e.store.calls, 0);
    EXPECT_FALSE(fs::exists(e.dir / "data"));
    EXPECT_FALSE(fs::exists(e.ai_json()));
}

TEST(KeyMigration, MarkIsWrittenThroughATemporaryFileOfThisProcess) {
    MigrationEnv e;
    e.store.items["Zorvan Pandex:ai:anthropic"] = {"sk-ant", ""};
    // Another writer's temporary file under the generic name is not ours to touch.
    fs::create_directories(e.roaming() / "Zorvan" / "ai.json.tmp");
    zai::migrate_ai_keys();
    EXPECT_EQ(slurp(e.ai_json()), marks({"anthropic"}));
    EXPECT_TRUE(fs::is_directory(e.roaming() / "Zorvan" / "ai.json.tmp"));
    EXPECT_FALSE(fs::exists(e.roaming() / "Zorvan" / ("ai." + std::to_string(getpid()) + ".tmp")));
}
