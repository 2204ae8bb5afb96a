#include <gtest/gtest.h>

#include "base_commands.h"
#include "capture_resolver.h"
#include "events.h"
#include "i18n.h"
#include "log.h"
#include "settings.h"
#include "temp_dir.h"

namespace {

class BaseCommandsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static TempDir dir;
        set_data_dir(dir.path());
        std::filesystem::create_directories(dir.path() / "logs");
        cmd::clear_commands();
        register_base_commands();
    }
    void SetUp() override {
        set_current_settings(default_settings());
        set_i18n_lang("vi");
    }

    json answer(const std::string& name, json args = json::object()) {
        auto [res, known] = call_command(name, std::move(args));
        EXPECT_TRUE(known) << name;
        EXPECT_TRUE(res->wait()) << name;
        EXPECT_TRUE(res->ok()) << name << ": " << res->text();
        return json::parse(res->text());
    }
};

}  // namespace

TEST_F(BaseCommandsTest, I18nGetServesTheCurrentLanguageForUnknownCodes) {
    set_i18n_lang("vi");
    struct Case {
        json args;
        const char* want;
    };
    const Case cases[] = {
        {json::object(), "vi"},   {{{"lang", nullptr}}, "vi"}, {{{"lang", "EN"}}, "vi"},
        {{{"lang", "en"}}, "en"}, {{{"lang", "vi"}}, "vi"},
    };
    for (const auto& c : cases) {
        json b = answer("i18n_get", c.args);
        EXPECT_EQ(b["lang"], c.want) << c.args;
        EXPECT_EQ(b["dict"]["core.tray.quit"], std::string(c.want) == "en" ? "Quit" : "Thoát");
    }
    EXPECT_EQ(current_lang(), "vi");  // asking never switches
    auto [res, known] = call_command("i18n_get", {{"lang", 5}});
    ASSERT_TRUE(res->wait());
    EXPECT_FALSE(res->ok());
    EXPECT_NE(res->text().find("`lang`"), std::string::npos) << res->text();
}

TEST_F(BaseCommandsTest, SettingsGetAndSet) {
    EXPECT_EQ(answer("settings_get").dump(), serialize_settings(default_settings()));

    std::vector<json> events;
    int id = fw::EventBus::instance().listen("settings-changed",
                                             [&](const json& p) { events.push_back(p); });
    json after = answer("settings_set", {{"patch", {{"lang", "en"}}}});
    EXPECT_EQ(after["lang"], "en");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], after);
    EXPECT_EQ(current_lang(), "en");

    // A wrongly typed patch is no error: the unchanged record comes back.
    json same = answer("settings_set", {{"patch", {{"font_scale", "1.2"}}}});
    EXPECT_EQ(same, after);
    fw::EventBus::instance().unlisten(id);

    auto [res, known] = call_command("settings_set", json::object());
    ASSERT_TRUE(res->wait());
    EXPECT_FALSE(res->ok());
    EXPECT_NE(res->text().find("`patch`"), std::string::npos) << res->text();
}

TEST_F(BaseCommandsTest, CoreInfo) {
    struct Case {
        std::vector<std::string> args;
        json want;
    };
    const Case cases[] = {
        {{"prog", "--page=settings"}, "settings"},
        {{"prog", "--x", "--page=", "--page=about"}, ""},
        {{"prog", "--pages"}, nullptr},
        {{"prog"}, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(core_info_json(c.args)["startPage"], c.want);
    json info = core_info_json({"prog"});
    EXPECT_EQ(info["accents"].dump(),
              R"(["auto","amber","indigo","teal","sapphire","radiant","arcane","dire","rose"])");
    EXPECT_EQ(info["themes"].dump(), R"(["dark","light","system"])");
    EXPECT_EQ(info["dataDir"], data_dir().string());
}

TEST_F(BaseCommandsTest, UiReadyRespectsTheFlags) {
    struct Case {
        bool hidden, shown;
        int shows;
    };
    for (const Case& c : {Case{false, false, 1}, Case{true, false, 0}, Case{false, true, 0}}) {
        std::atomic<int> shows{0}, deferred{0};
        set_ui_ready_hooks({
            .launch_hidden = [&] { return c.hidden; },
            .main_shown = [&] { return c.shown; },
            .show_main_window = [&] { ++shows; },
            .spawn_deferred_windows = [&] { ++deferred; },
        });
        // No window "main" exists here, so there is nothing to wait for.
        show_main_when_ready();
        EXPECT_EQ(shows, c.shows) << c.hidden << c.shown;
        EXPECT_EQ(deferred, 1) << "deferred windows are always started";
    }
    set_ui_ready_hooks({});
    EXPECT_TRUE(answer("ui_ready").is_null());
}

TEST_F(BaseCommandsTest, WinActionWithoutAWindowAnswersNull) {
    EXPECT_TRUE(answer("win_action", {{"action", "max"}}).is_null());
    auto [res, known] = call_command("win_action", json::object());
    ASSERT_TRUE(res->wait());
    EXPECT_FALSE(res->ok());
}
