#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "file_io.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "zorvan_ai/lib.h"
#include "zorvan_ai/text.h"

namespace fs = std::filesystem;
using zai::json;

namespace {

// Every variable the library reads, cleared, then test mode on a fresh folder.
struct AiEnv {
    TempDir dir;
    ScopedEnv env;
    AiEnv() {
        for (const char* v : {"APP_DATA_DIR", "APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME",
                              "XDG_DATA_HOME", "ZORVAN_AI_DIR", "ZORVAN_AI_EXE"})
            env.unset(v);
        env.set("APP_DATA_DIR", dir.path().string());
    }
};

}  // namespace

TEST(AiProviders, TableAndLookup) {
    const auto& t = zai::provider_table();
    std::vector<std::string> ids;
    for (const auto& row : t) ids.emplace_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "openai", "gemini", "openrouter",
                                             "custom", "local"}));
    EXPECT_EQ(t[1].base_url.substr(0, 8), "https://");
    EXPECT_TRUE(t[1].base_url.ends_with("/v1"));
    EXPECT_TRUE(t[2].base_url.ends_with("/v1beta"));
    EXPECT_TRUE(t[3].base_url.ends_with("/api/v1"));

    auto ok = zai::find_provider("openai");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)->name, "OpenAI");
    for (const char* bad : {"OpenAI", "", "openai ", "xyz"}) {
        auto r = zai::find_provider(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Không có nhà cung cấp AI này.");
    }
}

TEST(AiConfig, ParseTable) {
    struct Case {
        std::string text;
        bool object;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"default\":\"openai\"}", true},
        {"  \n{\"a\":1}\n  ", true},
        {"{}", true},
        {"[1,2]", false},
        {"\"openai\"", false},
        {"{\"a\":1} trailing", false},
        {"{\"a\":1}{}", false},
        {"", false},
        {"{\"a\":", false},
        {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zai::parse_ai_config(c.text).has_value(), c.object) << c.text;
    // Keys keep the order of the file.
    auto v = zai::parse_ai_config(R"({"z":1,"a":2,"m":3})");
    EXPECT_EQ(v->dump(), R"({"z":1,"a":2,"m":3})");
}

TEST(AiConfig, LoadFallsBackToEmptyObject) {
    AiEnv e;
    EXPECT_EQ(zai::load_ai_config(), json::object());            // missing
    write_file(e.dir / "ai.json", "{\"default\":\"caf\xE9\"}");  // not UTF-8
    EXPECT_EQ(zai::load_ai_config(), json::object());
    write_file(e.dir / "ai.json", "[]");
    EXPECT_EQ(zai::load_ai_config(), json::object());
    write_file(e.dir / "ai.json", "\xEF\xBB\xBF{\"default\":\"gemini\"}");
    EXPECT_EQ(zai::load_ai_config()["default"], "gemini");
}

TEST(AiConfig, ProviderStringTable) {
    auto cfg = json::parse(R"({"providers":{
        "openai":{"model":"  gpt-x \t"},
        "gemini":{"model":"   "},
        "anthropic":{"model":5},
        "openrouter":"flat",
        "custom":{"model":"\u3000m\u00a0"}}})");
    struct Case {
        const char* id;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"openai", "gpt-x"},          {"gemini", std::nullopt}, {"anthropic", std::nullopt},
        {"openrouter", std::nullopt}, {"local", std::nullopt},  {"custom", "m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zai::config_provider_string(cfg, c.id, "model"), c.want) << c.id;
    EXPECT_EQ(zai::config_provider_string(json::parse(R"({"providers":[]})"), "openai", "model"),
              std::nullopt);
}

TEST(AiPaths, TestModeAndFolders) {
    AiEnv e;
    EXPECT_TRUE(zai::ai_test_mode());
    EXPECT_EQ(zai::ai_config_path(), e.dir / "ai.json");
    EXPECT_EQ(zai::ai_home_dir(), e.dir / "ai");
    e.env.set("ZORVAN_AI_EXE", "/opt/z/zorvan-ai");
    EXPECT_EQ(zai::ai_app_exe_path(), fs::path("/opt/z/zorvan-ai"));
    e.env.set("LOCALAPPDATA", "/la");
    e.env.set("ZORVAN_AI_EXE", "");
    EXPECT_EQ(zai::ai_app_exe_path(), fs::path("/la/Programs/Zorvan AI/zorvan-ai"));

    // An empty APP_DATA_DIR is no test mode: ZORVAN_AI_EXE is then ignored.
    e.env.set("APP_DATA_DIR", "");
    e.env.set("ZORVAN_AI_EXE", "/opt/z/zorvan-ai");
    e.env.set("PATH", "");
    EXPECT_FALSE(zai::ai_test_mode());
    EXPECT_FALSE(zai::test_data_dir());
    EXPECT_EQ(zai::ai_app_exe_path(), fs::path("/la/Programs/Zorvan AI/zorvan-ai"));
    e.env.set("ZORVAN_AI_DIR", "/models");
    EXPECT_EQ(zai::ai_home_dir(), fs::path("/models"));
}

TEST(AiPaths, RoamingAndLocalFoldersNeverRelative) {
    AiEnv e;
    e.env.set("APP_DATA_DIR", "");
    e.env.set("HOME", "/home/u");
    struct Case {
        std::map<std::string, std::string> vars;
        const char* config;
        const char* home;
    };
    const Case cases[] = {
        {{}, "/home/u/.config/Zorvan/ai.json", "/home/u/.local/share/Zorvan/ai"},
        {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"XDG_DATA_HOME", "/x/data"}},
         "/x/cfg/Zorvan/ai.json",
         "/x/data/Zorvan/ai"},
        {{{"APPDATA", "/w/roam"}, {"LOCALAPPDATA", "/w/local"}, {"XDG_CONFIG_HOME", "/x/cfg"}},
         "/w/roam/Zorvan/ai.json",
         "/w/local/Zorvan/ai"},
        // Relative values would make the path depend on the working folder: ignored.
        {{{"APPDATA", "roam"}, {"LOCALAPPDATA", "local"}, {"XDG_CONFIG_HOME", "cfg"}},
         "/home/u/.config/Zorvan/ai.json",
         "/home/u/.local/share/Zorvan/ai"},
    };
    for (const auto& c : cases) {
        ScopedEnv vars;
        for (const char* v : {"APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            vars.unset(v);
        for (const auto& [k, v] : c.vars) vars.set(k, v);
        EXPECT_EQ(zai::ai_config_path(), fs::path(c.config));
        EXPECT_EQ(zai::ai_home_dir(), fs::path(c.home));
    }
}

TEST(AiPaths, CompanionFoundOnPathOutsideTestMode) {
    AiEnv e;
    e.env.set("APP_DATA_DIR", "");
    e.env.set("LOCALAPPDATA", (e.dir / "la").string());
    fs::path bin = e.dir / "bin" / "zorvan-ai";
    write_file(bin, "#!/bin/sh\n");
    e.env.set("PATH", "relative:" + (e.dir / "bin").string());
    EXPECT_EQ(zai::ai_app_exe_path(), e.dir / "la/Programs/Zorvan AI/zorvan-ai");  // not executable
    fs::permissions(bin, fs::perms::owner_all);
    EXPECT_EQ(zai::ai_app_exe_path(), bin);
    EXPECT_TRUE(zai::ai_app_installed());
    // The standard place comes first.
    write_file(e.dir / "la/Programs/Zorvan AI/zorvan-ai", "");
    EXPECT_EQ(zai::ai_app_exe_path(), e.dir / "la/Programs/Zorvan AI/zorvan-ai");
}

TEST(AiLog, HookOnceAndTestModeFile) {
    AiEnv e;
    std::vector<std::string> first, second;
    zai::ai_log("truoc hook");  // no hook yet: only the test-mode file
    EXPECT_TRUE(zai::install_log_hook([&](const std::string& l) { first.push_back(l); }));
    EXPECT_FALSE(zai::install_log_hook([&](const std::string& l) { second.push_back(l); }));
    zai::ai_log("sau hook");
    EXPECT_EQ(first, std::vector<std::string>{"sau hook"});
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(slurp(e.dir / "zorvan-ai.log"), "truoc hook\nsau hook\n");

    // Outside test mode nothing is written next to the data.
    e.env.set("APP_DATA_DIR", "");
    zai::ai_log("khong ghi file");
    EXPECT_EQ(slurp(e.dir / "zorvan-ai.log"), "truoc hook\nsau hook\n");
    EXPECT_EQ(first.back(), "khong ghi file");
}

TEST(AiText, TrimAndCut) {
    EXPECT_EQ(zai::trim_unicode("\u2003 a b \u00a0\n"), "a b");
    EXPECT_EQ(zai::trim_unicode(" \t "), "");
    EXPECT_EQ(zai::first_code_points("ờớởỡ", 2), "ờớ");
    EXPECT_EQ(zai::first_code_points("ab", 5), "ab");
    EXPECT_EQ(zai::lossy_utf8("a\xFF"
                              "b\xE1\xBB"),
              "a\uFFFDb\uFFFD\uFFFD");
    EXPECT_FALSE(zai::valid_utf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(zai::valid_utf8("\xC0\xAF"));      // overlong
}
