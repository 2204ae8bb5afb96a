/*
 * Checks how the environment and the command line become start-up settings: the data folder, the
 * hidden flag, the start page, the core info object and the Chromium switches. The functions are
 * called directly with small inputs, and no window or browser is started. Only the data folder
 * test changes environment variables; the others pass their inputs as arguments.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base_commands.h"
#include "chromium_flags.h"
#include "lib.h"
#include "log.h"
#include "scoped_env.h"

TEST(Startup, DataFolderResolution) {
    // APP_DATA_DIR is used as it stands and turns test mode on, but an empty value counts as
    // unset. XDG_DATA_HOME comes next, and a relative one is skipped in favour of HOME. With none
    // of the three there is an error.
    struct Case {
        const char* app_data_dir;
        const char* xdg;
        const char* home;
        const char* want;  // nullptr: an error
        bool test_mode;
    };
    const Case cases[] = {
        {"/tmp/x/y/z", "/xdg", "/home/u", "/tmp/x/y/z", true},
        {"", "/xdg", "/home/u", "/xdg/com.zorvan.velisto", false},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/com.zorvan.velisto", false},
        {nullptr, "relative/dir", "/home/u", "/home/u/.local/share/com.zorvan.velisto", false},
        {nullptr, nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("APP_DATA_DIR", c.app_data_dir);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(is_test_mode(), c.test_mode);
        auto r = resolve_data_dir();
        if (c.want) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->string(), c.want);
        } else {
            EXPECT_FALSE(r);
        }
    }
}

TEST(Startup, HiddenFlagAndStartPage) {
    EXPECT_TRUE(has_hidden_flag({"prog", "--x", "--hidden"}));
    EXPECT_FALSE(has_hidden_flag({"prog", "--hidden=1", "--HIDDEN", "-hidden"}));
    EXPECT_EQ(start_page({"prog", "--page=settings"}), "settings");
    // The first --page= decides even when its value is empty, so "about" is not reached.
    EXPECT_EQ(start_page({"prog", "--page=", "--page=about"}), "");
    EXPECT_EQ(start_page({"prog", "--pages=x"}), std::nullopt);
}

TEST(Startup, CoreInfoKeysInOrder) {
    json info = core_info_json({"prog"});
    std::vector<std::string> keys;
    // These keys are not in alphabetical order, so the object has to keep its insertion order.
    for (auto& [k, v] : info.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "identifier", "dataDir", "accents",
                                              "themes", "startPage"}));
    EXPECT_EQ(info["name"], "Zorvan Velisto");
    EXPECT_EQ(info["version"], "0.1.1");
    EXPECT_TRUE(info["startPage"].is_null());
    EXPECT_EQ(info["themes"], json::parse(R"(["dark","light","system"])"));
}

TEST(ChromiumFlags, MergesWithTheEnvironment) {
    EXPECT_EQ(fw::merge_chromium_flags("", {"--a"}, {}), "--a");
    EXPECT_EQ(fw::merge_chromium_flags("--disable-gpu --a", {"--a", "--b"}, {}),
              "--disable-gpu --a --b");
    // Both rule lists end up in one switch placed last, with the program's rule ahead of the one
    // from the environment.
    EXPECT_EQ(
        fw::merge_chromium_flags("--host-resolver-rules=\"MAP x 127.0.0.1:1\" --z", {"--a"},
                                 {"MAP vlplayer.localhost 127.0.0.1:5"}),
        "--z --a --host-resolver-rules=\"MAP vlplayer.localhost 127.0.0.1:5,MAP x 127.0.0.1:1\"");
}

// The name must match as a whole switch, with or without a value. A longer name or text inside a
// quoted value does not count.
TEST(ChromiumFlags, FindsASwitch) {
    struct Case {
        const char* flags;
        bool found;
    } cases[] = {
        {"--disable-gpu", true},
        {"--a  --disable-gpu=1 --b", true},
        {"--disable-gpu-compositing", false},
        {"--host-resolver-rules=\"MAP --disable-gpu 1\"", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::has_chromium_switch(c.flags, "--disable-gpu"), c.found) << c.flags;
}
