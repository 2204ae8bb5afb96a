/*
 * Follows the settings record from JSON text through parsing and sanitizing to the copy in memory,
 * the file on disk and the side effects: language, tray menu, change event, autostart entry and
 * global hotkey texts. Loading goes through load_settings and changes through
 * apply_settings_patch, and the tests then compare memory with the file. The data folder, the
 * current settings and the language belong to the whole process, so the fixture resets them before
 * each test. The log file is not reset, so tests search it for a text and do not compare it whole.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "autostart.h"
#include "events.h"
#include "i18n.h"
#include "log.h"
#include "settings.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One data folder for the whole program: the data folder is fixed once per process.
const TempDir& data_folder() {
    // The folder is created on first use and held by a pointer that is not deleted, so its
    // destructor does not run at exit while other static objects may still be using the folder.
    static TempDir* dir = [] {
        auto* d = new TempDir();
        // The path has to be set before a test loads, saves or logs anything, which is why SetUp
        // calls data_folder() first.
        set_data_dir(d->path());
        fs::create_directories(d->path() / "logs");
        return d;
    }();
    return *dir;
}

// Reads the raw bytes, so the comparisons are exact down to line ends. A file that does not exist
// reads as an empty string, which then fails against the expected text.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // load_settings reads it.
    std::ofstream(p, std::ios::binary) << text;
}

// Gives each test the same start: no settings files, default settings in memory and Vietnamese as
// the language. Without this, a test would see the record its predecessor left behind.
class SettingsTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = data_folder().path();
        // Removing a name that does not exist is no error. An empty directory is removed too,
        // which covers the one SaveFailureKeepsTheRecordInMemory puts in place of the temp file.
        for (const char* f : {"settings.json", "settings.json.bad", "settings.json.tmp"})
            fs::remove(dir_ / f);
        set_current_settings(default_settings());
        set_i18n_lang("vi");
        // Keep the autostart side effect inside the test folder.
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    // The tray test's sink refers to a local vector of that test, so it has to be gone before
    // another test changes the language.
    void TearDown() override { set_tray_menu_sink(nullptr); }

    fs::path file() const { return dir_ / "settings.json"; }
    fs::path dir_;
};

// The exact file layout: two spaces of indent, this key order, no line end after the last brace,
// and 1.0 rather than 1. The comparison is by text, so a reordered key fails it.
const char* const kDefaultFile = R"({
  "theme": "dark",
  "accent": "auto",
  "lang": "vi",
  "font_scale": 1.0,
  "autostart": false,
  "start_hidden": false,
  "close_to_tray": true,
  "app": {
    "hotkeys": {
      "toggle": "Ctrl+Alt+KeyT",
      "lock": "Ctrl+Alt+KeyO",
      "hide": "Ctrl+Alt+KeyH"
    },
    "toolsDir": "",
    "whisperDir": ""
  }
})";

}  // namespace

TEST_F(SettingsTest, DefaultsAndFileText) {
    EXPECT_EQ(settings_file_text(default_settings()), kDefaultFile);
    EXPECT_EQ(
        serialize_settings(default_settings()),
        R"({"theme":"dark","accent":"auto","lang":"vi","font_scale":1.0,"autostart":false,)"
        R"("start_hidden":false,"close_to_tray":true,"app":{"hotkeys":{"toggle":"Ctrl+Alt+KeyT",)"
        R"("lock":"Ctrl+Alt+KeyO","hide":"Ctrl+Alt+KeyH"},"toolsDir":"","whisperDir":""}})");
    // The shortest text that reads back as the same 32-bit float.
    for (auto [f, text] :
         {std::pair{1.1f, "1.1"}, {1.0f, "1.0"}, {0.85f, "0.85"}, {1.3f, "1.3"}, {1.15f, "1.15"}}) {
        Settings s = default_settings();
        s.font_scale = f;
        // Simply widening 1.1f to a double would print 1.100000023841858, so the text has to be
        // made from the 32-bit value.
        EXPECT_EQ(settings_json(s)["font_scale"].dump(), text);
    }
}

TEST_F(SettingsTest, Sanitize) {
    struct Case {
        const char* field;
        json value;
        json want;
    };
    // Names are matched with their case: "Dark" falls back to the default just as "blue" does. A
    // font scale is held between 0.85 and 1.3, so 2 becomes 1.3. 1e300 is too large for a 32-bit
    // float and gives the default 1.0, not the nearer bound, and its negative does the same.
    const Case cases[] = {
        {"theme", "blue", "dark"},     {"theme", "Dark", "dark"},
        {"theme", "system", "system"}, {"accent", "rose", "rose"},
        {"accent", "Rose", "auto"},    {"accent", "", "auto"},
        {"lang", "fr", "vi"},          {"lang", "en", "en"},
        {"lang", "EN", "vi"},          {"font_scale", 2, 1.3},
        {"font_scale", 0.5, 0.85},     {"font_scale", 1, 1.0},
        {"font_scale", 1e300, 1.0},    {"font_scale", -1e300, 1.0},
        {"font_scale", 1.2, 1.2},      {"close_to_tray", false, false},
    };
    for (const auto& c : cases) {
        json j = settings_json(default_settings());
        j[c.field] = c.value;
        auto s = settings_from_json(j);
        ASSERT_TRUE(s) << c.field << " " << c.value;
        // Comparing dumped text tells 1 from 1.0, which the JSON library treats as equal numbers.
        EXPECT_EQ(settings_json(sanitize_settings(*s))[c.field].dump(), c.want.dump())
            << c.field << " " << c.value;
    }
    Settings nan = default_settings();
    // JSON has no way to write NaN, so it is set directly. NaN compares false with both bounds, so
    // a plain range check would let it pass.
    nan.font_scale = NAN;
    EXPECT_EQ(sanitize_settings(nan).font_scale, 1.0f);

    // Missing default app keys are added in order; present ones stay whatever they are.
    Settings s = default_settings();
    // Only the top level of app is filled in: hotkeys is present, so it keeps its single toggle
    // and gets no lock or hide. whisperDir is the one key added, at the end.
    s.app = json::parse(R"({"overlayPos":{"x":1},"toolsDir":5,"hotkeys":{"toggle":"F9"}})");
    EXPECT_EQ(sanitize_settings(s).app.dump(),
              R"({"overlayPos":{"x":1},"toolsDir":5,"hotkeys":{"toggle":"F9"},"whisperDir":""})");
}

TEST_F(SettingsTest, ReadingTheFile) {
    struct Case {
        const char* text;
        bool usable;
        const char* check;  // a key of the result and its expected JSON, "key=value"
    };
    // A usable file may leave fields out, hold unknown keys or give the font scale as a whole
    // number. One wrong type, a byte order mark, text after the object or a repeated top-level key
    // makes the whole file unusable. Inside app a repeated key is accepted and the last value
    // counts, so "a" ends up as 2.
    const Case cases[] = {
        {R"({"lang":"en"})", true, "lang=\"en\""},
        {R"({"app":{}})", true,
         "app={\"hotkeys\":{\"toggle\":\"Ctrl+Alt+KeyT\",\"lock\":\"Ctrl+Alt+KeyO\","
         "\"hide\":\"Ctrl+Alt+KeyH\"},\"toolsDir\":\"\",\"whisperDir\":\"\"}"},
        {R"({"unknown":[1,2],"theme":"light"})", true, "theme=\"light\""},
        {R"({"font_scale":1})", true, "font_scale=1.0"},
        {R"({"app":{"a":1,"a":2}})", true,
         "app={\"a\":2,\"hotkeys\":{\"toggle\":\"Ctrl+Alt+KeyT\","
         "\"lock\":\"Ctrl+Alt+KeyO\",\"hide\":\"Ctrl+Alt+KeyH\"},"
         "\"toolsDir\":\"\",\"whisperDir\":\"\"}"},
        {"not json", false, nullptr},
        {"", false, nullptr},
        {"\xEF\xBB\xBF{\"lang\":\"en\"}", false, nullptr},
        {R"({"lang":"en","lang":"vi"})", false, nullptr},
        {R"({"accent":null})", false, nullptr},
        {R"({"font_scale":"1.2"})", false, nullptr},
        {R"({"autostart":1})", false, nullptr},
        {R"({"app":[]})", false, nullptr},
        {R"([])", false, nullptr},
        {R"({"lang":"en"} trailing)", false, nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_settings_file(c.text);
        ASSERT_EQ(bool(r), c.usable) << c.text;
        // The unusable rows have no check text, so the empty result is not dereferenced below.
        if (!c.check) continue;
        std::string check = c.check;
        // Splits at the first equals sign: the key before it picks the field, the rest is the
        // field's expected JSON with its quotes.
        auto eq = check.find('=');
        json got = settings_json(sanitize_settings(*r))[check.substr(0, eq)];
        EXPECT_EQ(got.dump(), check.substr(eq + 1)) << c.text;
    }
}

TEST_F(SettingsTest, UnusableFileIsKeptBeforeDefaultsReplaceIt) {
    // The language here is valid, but the null theme spoils the whole file, so the language below
    // stays "vi".
    const std::string broken = R"({"lang":"en","theme":null})";
    write_file(file(), broken);
    load_settings();
    EXPECT_EQ(settings_snapshot(), default_settings());
    EXPECT_EQ(current_lang(), "vi");
    EXPECT_EQ(read_file(dir_ / "settings.json.bad"), broken);
    EXPECT_EQ(read_file(file()), broken);  // untouched until the next save
    EXPECT_NE(read_file(dir_ / "logs" / "app.log").find("[LOI] settings.json khong dung duoc"),
              std::string::npos);

    write_file(file(), R"({"lang":"en","font_scale":5,"app":{"toolsDir":"/t"}})");
    // The copy from the first part has to go, or the later check that a good file makes none would
    // fail.
    fs::remove(dir_ / "settings.json.bad");
    load_settings();
    Settings s = settings_snapshot();
    EXPECT_EQ(s.lang, "en");
    EXPECT_EQ(s.font_scale, 1.3f);
    EXPECT_EQ(current_lang(), "en");
    EXPECT_EQ(s.app.dump(), R"({"toolsDir":"/t","hotkeys":{"toggle":"Ctrl+Alt+KeyT","lock":)"
                            R"("Ctrl+Alt+KeyO","hide":"Ctrl+Alt+KeyH"},"whisperDir":""})");
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.bad"));

    // A file that does not exist counts as a first start: defaults are used and no copy is made.
    fs::remove(file());
    load_settings();
    EXPECT_EQ(settings_snapshot(), default_settings());
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.bad"));
}

TEST_F(SettingsTest, DeeplyNestedFileTakesTheBadPathInsteadOfCrashing) {
    // The brackets are balanced, so the text is well-formed JSON and depth alone is the reason to
    // refuse it. A parser or destructor that calls itself once per level could run out of stack at
    // 100000 levels.
    const std::string deep =
        R"({"lang":"en","app":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    write_file(file(), deep);
    load_settings();
    EXPECT_EQ(settings_snapshot(), default_settings());
    EXPECT_EQ(read_file(dir_ / "settings.json.bad"), deep);
    EXPECT_NE(read_file(dir_ / "logs" / "app.log").find("nested deeper than"), std::string::npos);
}

TEST_F(SettingsTest, PatchSemantics) {
    const std::string d = serialize_settings(default_settings());
    // Builds the expected text by replacing one value of the default record. The key keeps its
    // place, which matters because whole texts are compared.
    auto with = [&](const char* key, const char* value) {
        json j = json::parse(d);
        j[key] = json::parse(value);
        return j.dump();
    };
    // In the app rows a patch replaces the value of each key it names. The hotkeys patch with only
    // toggle therefore drops lock and hide, while toolsDir stays. A key that is new to app,
    // overlayPos, goes to the end.
    const std::string cases[][2] = {
        {R"({"font_scale":2})", with("font_scale", "1.3")},
        {R"({"font_scale":0.5})", with("font_scale", "0.85")},
        {R"({"font_scale":1})", with("font_scale", "1.0")},
        {R"({"theme":"blue"})", d},
        {R"({"accent":"teal","theme":"light"})",
         [&] {
             json j = json::parse(d);
             j["theme"] = "light";
             j["accent"] = "teal";
             return j.dump();
         }()},
        // A wrong type drops the whole patch, its valid keys too.
        {R"({"theme":"light","font_scale":"1.2"})", d},
        {R"({"autostart":1})", d},
        {R"({"lang":null})", d},
        {R"({"app":5})", d},
        {R"({"foo":1})", d},
        {"null", d},
        {"[]", d},
        {"{}", d},
        {R"({"app":{"hotkeys":{"toggle":"F9"}}})",
         with("app", R"({"hotkeys":{"toggle":"F9"},"toolsDir":"","whisperDir":""})")},
        {R"({"app":{"overlayPos":{"x":3},"toolsDir":"/x"}})",
         with("app",
              R"({"hotkeys":{"toggle":"Ctrl+Alt+KeyT","lock":"Ctrl+Alt+KeyO",)"
              R"("hide":"Ctrl+Alt+KeyH"},"toolsDir":"/x","whisperDir":"","overlayPos":{"x":3}})")},
    };
    for (const auto& c : cases) {
        set_current_settings(default_settings());
        Settings got = apply_settings_patch(json::parse(c[0]));
        EXPECT_EQ(serialize_settings(got), c[1]) << c[0];
        EXPECT_EQ(settings_snapshot(), got) << c[0];
        // The file is written every time, also when nothing changed.
        EXPECT_EQ(read_file(file()), settings_file_text(got)) << c[0];
        // With the file gone, the next row can only find one that its own call has written.
        fs::remove(file());
    }
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
}

TEST_F(SettingsTest, AppIsMergedKeyByKey) {
    apply_settings_patch(json::parse(R"({"app":{"overlayPos":{"x":1,"y":2}}})"));
    apply_settings_patch(json::parse(R"({"app":{"toolsDir":"/tools"}})"));
    Settings s = settings_snapshot();
    EXPECT_EQ(s.app["overlayPos"].dump(), R"({"x":1,"y":2})");
    EXPECT_EQ(s.app["toolsDir"], "/tools");
    EXPECT_EQ(hotkey_accel("lock"), "Ctrl+Alt+KeyO");
    std::vector<std::string> keys;
    for (auto& [k, v] : s.app.items()) keys.push_back(k);
    // overlayPos stands last because it was added to a record that already held the three default
    // keys; the later toolsDir patch changes a value without moving its key.
    EXPECT_EQ(keys, (std::vector<std::string>{"hotkeys", "toolsDir", "whisperDir", "overlayPos"}));

    apply_settings_patch(json::parse(R"({"app":{"hotkeys":{"toggle":"F9","hide":5}}})"));
    EXPECT_EQ(hotkey_accel("toggle"), "F9");
    // The patch replaced the hotkeys object as a whole, so lock no longer exists, and a key that
    // does not exist reads as an empty text.
    EXPECT_EQ(hotkey_accel("lock"), "");
    EXPECT_EQ(hotkey_accel("hide"), "");  // not a text
    EXPECT_EQ(app_setting("toolsDir"), json("/tools"));
    EXPECT_EQ(app_setting("nothing"), std::nullopt);
    apply_settings_patch(json::parse(R"({"app":{"hotkeys":"none"}})"));
    EXPECT_EQ(hotkey_accel("toggle"), "");
}

TEST_F(SettingsTest, EventFollowsTheWrite) {
    std::vector<std::string> seen;
    // The callback refers to local variables, so it is taken off the bus before the test ends. The
    // count is checked without waiting, which requires that events are delivered before
    // apply_settings_patch returns.
    int id = fw::EventBus::instance().listen("settings-changed", [&](const json& payload) {
        seen.push_back(payload.dump());
        // By the time pages hear of it, the file already holds the new record.
        EXPECT_EQ(read_file(file()), payload.dump(2));
    });
    apply_settings_patch(json::parse(R"({"lang":"en"})"));
    apply_settings_patch(json::parse(R"({"font_scale":"bad"})"));
    fw::EventBus::instance().unlisten(id);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(json::parse(seen[0])["lang"], "en");
    EXPECT_EQ(seen[1], seen[0]);  // a dropped patch still announces the unchanged record
}

TEST_F(SettingsTest, LanguageChangeRebuildsTheTrayMenu) {
    std::vector<TrayMenu> menus;
    set_tray_menu_sink([&](const TrayMenu& m) { menus.push_back(m); });
    // "fr" is sanitized to "vi" before the languages are compared, so nothing has changed.
    apply_settings_patch(json::parse(R"({"lang":"fr"})"));  // stays vi: no rebuild
    EXPECT_TRUE(menus.empty());
    apply_settings_patch(json::parse(R"({"lang":"en"})"));
    EXPECT_EQ(current_lang(), "en");
    ASSERT_EQ(menus.size(), 1u);
    const TrayMenu& m = menus[0];
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].id, "open");
    EXPECT_EQ(m[0].text, "Open");
    EXPECT_EQ(m[1].id, "settings");
    EXPECT_EQ(m[1].text, "Settings");
    EXPECT_TRUE(m[2].separator());
    EXPECT_EQ(m[3].id, "quit");
    EXPECT_EQ(m[3].text, "Quit");
    apply_settings_patch(json::parse(R"({"lang":"vi"})"));
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[1][0].text, "Mở");
    EXPECT_EQ(menus[1][3].text, "Thoát");
}

TEST_F(SettingsTest, StartSwitchesEndOff) {
    write_file(file(),
               R"({"autostart":true,"start_hidden":true,"close_to_tray":true,"theme":"light"})");
    load_settings();
    // The id given here names the desktop entry, so it must be set before apply_autostart. SetUp
    // has pointed XDG_CONFIG_HOME into the test folder, where the entry is looked for.
    fw::Autostart::instance().configure("com.zorvan.velisto", "Zorvan Velisto", {"--hidden"});
    apply_autostart();
    fs::path entry = dir_ / "config" / "autostart" / "com.zorvan.velisto.desktop";
    EXPECT_TRUE(fs::exists(entry));
    reset_start_switches();
    Settings s = settings_snapshot();
    EXPECT_FALSE(s.autostart || s.start_hidden || s.close_to_tray);
    EXPECT_EQ(s.theme, "light");
    auto disk = parse_settings_file(read_file(file()));
    ASSERT_TRUE(disk);
    EXPECT_EQ(*disk, s);
    EXPECT_FALSE(fs::exists(entry));  // the autostart change removed the entry again
    EXPECT_FALSE(close_to_tray_setting());

    // Nothing on: nothing written.
    fs::remove(file());
    // All three switches are off by now. The file was removed just before, so any save would show
    // as a new file.
    reset_start_switches();
    EXPECT_FALSE(fs::exists(file()));
}

// Patches from several threads never tear the file or lose each other's change.
TEST_F(SettingsTest, ConcurrentPatches) {
    constexpr int kThreads = 8, kRounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread writes its own key, so the final value is known whatever the order:
                // the last round, 39. If two patches started from the same old record, one
                // thread's key would be lost or stale.
                json patch = {{"app", {{"t" + std::to_string(t), i}}}};
                // The theme is fought over by all the threads and its final value depends on
                // timing, so only agreement between memory and file is checked.
                if (i % 3 == 0) patch["theme"] = t % 2 ? "light" : "dark";
                apply_settings_patch(patch);
            }
        });
    }
    for (auto& th : threads) th.join();
    Settings mem = settings_snapshot();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mem.app["t" + std::to_string(t)], kRounds - 1);
    auto disk = parse_settings_file(read_file(file()));
    ASSERT_TRUE(disk) << disk.error();
    // This holds only if the change in memory and the write to disk happen in the same order for
    // all 320 patches; otherwise an older record could land on disk last.
    EXPECT_EQ(*disk, mem);
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
}

TEST_F(SettingsTest, SaveFailureKeepsTheRecordInMemory) {
    // A directory with the temp file's name makes opening it for writing fail, also when the test
    // runs with full rights, where changed permissions would not help.
    fs::create_directories(dir_ / "settings.json.tmp");  // the temp file cannot be created
    Settings s = apply_settings_patch(json::parse(R"({"theme":"light"})"));
    EXPECT_EQ(s.theme, "light");
    EXPECT_EQ(settings_snapshot().theme, "light");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_NE(read_file(dir_ / "logs" / "app.log").find("[LOI] luu cai dat loi: "),
              std::string::npos);
    // Left in place, the directory would make later saves fail as well.
    fs::remove_all(dir_ / "settings.json.tmp");
}
