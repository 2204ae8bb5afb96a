// The shell's window fitting and global hotkeys: sizes on given work areas, accelerator
// parsing, and registration passes against a fake plug-in.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>

#include "capture_resolver.h"
#include "events.h"
#include "fit.h"
#include "hotkey.h"
#include "i18n.h"
#include "log.h"
#include "settings.h"
#include "temp_dir.h"

namespace {

TEST(FitSize, WorkAreaExamples) {
    // pw and ph are the preferred size, mw and mh the minimum; the remaining fields are the
    // expected results.
    struct Case {
        const char* what;
        WorkArea area;
        double pw, ph, mw, mh;
        int w, h;
        double min_w, min_h;
        std::uint32_t inner_w, inner_h;
    };
    // On full HD the result is 72 % of 1920 = 1382 by 80 % of 1040 = 832. On the small laptop
    // those shares fall below the preferred 1100 by 780, so the preferred size is taken, and 94 %
    // of 728 then limits the height to 684. At 150 % the area is first divided by 1.5, giving 2560
    // wide; 72 % of that is 1843, capped at 1680, and the inner width is 1680 * 1.5 = 2520.
    const Case cases[] = {
        {"full HD", {0, 0, 1920, 1040, 1.0}, 1100, 780, 820, 560, 1382, 832, 820, 560, 1382, 832},
        {"small laptop",
         {0, 0, 1366, 728, 1.0},
         1100,
         780,
         820,
         560,
         1100,
         684,
         820,
         560,
         1100,
         684},
        {"4K at 150 %",
         {0, 0, 3840, 2080, 1.5},
         1100,
         780,
         820,
         560,
         1680,
         1040,
         820,
         560,
         2520,
         1560},
        // A preferred size above a cap raises the cap; 94 % still wins.
        {"preferred above the caps",
         {0, 0, 3000, 2000, 1.0},
         2000,
         1200,
         720,
         480,
         2000,
         1200,
         720,
         480,
         2000,
         1200},
        {"tiny screen lowers the minimum",
         {0, 0, 800, 600, 1.0},
         1100,
         780,
         820,
         560,
         752,
         564,
         752,
         560,
         752,
         564},
        {"main window",
         {0, 0, 1280, 800, 1.0},
         1080,
         780,
         760,
         520,
         1080,
         752,
         760,
         520,
         1080,
         752},
    };
    for (const auto& c : cases) {
        FitSize f = fit_size(c.area, c.pw, c.ph, c.mw, c.mh);
        EXPECT_EQ(f.w, c.w) << c.what;
        EXPECT_EQ(f.h, c.h) << c.what;
        EXPECT_DOUBLE_EQ(f.min_w, c.min_w) << c.what;
        EXPECT_DOUBLE_EQ(f.min_h, c.min_h) << c.what;
        EXPECT_EQ(f.inner_w, c.inner_w) << c.what;
        EXPECT_EQ(f.inner_h, c.inner_h) << c.what;
    }
}

TEST(FitSize, CentredInTheWorkAreaButNeverAboveIt) {
    // The origin is not zero, so a position that forgets to add it fails. The offsets are (1920 -
    // 1382) / 2 = 269 and (1040 - 832) / 2 = 104.
    WorkArea area{100, 40, 1920, 1040, 1.0};
    EXPECT_EQ(centred_position(area, 1382, 832), (std::pair<int, int>{100 + 269, 40 + 104}));
    // Taller than the work area once the borders are added: the top stays at the area's top.
    EXPECT_EQ(centred_position(area, 1382, 1100), (std::pair<int, int>{369, 40}));
    // Wider than the area: halves of a negative difference truncate toward zero.
    EXPECT_EQ(centred_position(WorkArea{0, 0, 1000, 700, 1.0}, 1003, 700),
              (std::pair<int, int>{-1, 0}));
}

// Two things have to match, the kind of access and the origin of the page. Audio together with
// video is refused even to the program's own page, and it shares the number 2 with the camera
// alone. Kinds without a number of their own, such as the mouse lock, give 0.
TEST(Permissions, OnlyTheMicrophoneOfOwnPages) {
    const QUrl own("app://localhost"), foreign("https://example.com");
    EXPECT_TRUE(permission_allowed(QWebEnginePage::MediaAudioCapture, own));
    EXPECT_FALSE(permission_allowed(QWebEnginePage::MediaAudioCapture, foreign));
    for (auto f : {QWebEnginePage::MediaVideoCapture, QWebEnginePage::MediaAudioVideoCapture,
                   QWebEnginePage::Geolocation, QWebEnginePage::Notifications,
                   QWebEnginePage::MouseLock, QWebEnginePage::DesktopVideoCapture})
        EXPECT_FALSE(permission_allowed(f, own)) << int(f);
    EXPECT_EQ(permission_kind_number(QWebEnginePage::MediaAudioCapture), 1);
    EXPECT_EQ(permission_kind_number(QWebEnginePage::MediaVideoCapture), 2);
    EXPECT_EQ(permission_kind_number(QWebEnginePage::MediaAudioVideoCapture), 2);
    EXPECT_EQ(permission_kind_number(QWebEnginePage::Geolocation), 3);
    EXPECT_EQ(permission_kind_number(QWebEnginePage::Notifications), 4);
    EXPECT_EQ(permission_kind_number(QWebEnginePage::MouseLock), 0);
}

TEST(Accelerators, ParsingTable) {
    using fw::kModAlt, fw::kModCtrl, fw::kModShift, fw::kModSuper;
    // Rows that must fail leave mods and keysym at 0, and the loop does not look at them.
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t mods = 0;
        std::uint32_t keysym = 0;
    };
    // Case and the spaces around each part do not matter, and several names can stand for one
    // modifier: Super, Cmd and Command together set a single bit. CmdOrCtrl means Ctrl here. The
    // function keys count up from 0xffbe for F1, so F5 is 0xffbe + 4 = 0xffc2.
    const Case cases[] = {
        {"Ctrl+Alt+KeyT", true, kModCtrl | kModAlt, 't'},
        {"ctrl+alt+keyt", true, kModCtrl | kModAlt, 't'},
        {"  Ctrl + Alt + KeyT  ", true, kModCtrl | kModAlt, 't'},
        {"Control+Option+Digit5", true, kModCtrl | kModAlt, '5'},
        {"CmdOrCtrl+Shift+F5", true, kModCtrl | kModShift, 0xffc2},
        {"CommandOrControl+Space", true, kModCtrl, ' '},
        {"Super+Cmd+Command+KeyA", true, kModSuper, 'a'},
        {"Shift+Numpad1", true, kModShift, 0xffb1},
        {"Alt+ArrowUp", true, kModAlt, 0xff52},
        {"Ctrl+Backquote", true, kModCtrl, '`'},
        {"F9", true, 0, 0xffc6},
        {"F24", true, 0, 0xffbe + 23},
        {"Ctrl+Alt", false},        // no key
        {"Ctrl+Alt+", false},       // empty key
        {"Ctrl++KeyT", false},      // empty modifier
        {"Hyper+KeyT", false},      // unknown modifier
        {"Meta+KeyT", false},       // not one of the names
        {"KeyT+Ctrl", false},       // the key must come last
        {"Ctrl+Alt+KeyTT", false},  // unknown key
        {"Ctrl+Alt+F25", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        auto h = parse_accelerator(c.text);
        EXPECT_EQ(h.has_value(), c.ok) << c.text;
        // Keeps an empty result from being dereferenced after a mismatch that the line above has
        // already reported.
        if (!h || !c.ok) continue;
        EXPECT_EQ(h->mods, c.mods) << c.text;
        EXPECT_EQ(h->keysym, c.keysym) << c.text;
    }
    // The id comes from the combination alone.
    EXPECT_EQ(parse_accelerator("Ctrl+Alt+KeyT")->id(), parse_accelerator("alt+CTRL+t")->id());
    EXPECT_NE(parse_accelerator("Ctrl+Alt+KeyT")->id(), parse_accelerator("Ctrl+KeyT")->id());
    EXPECT_NE(parse_accelerator("Digit1")->id(), parse_accelerator("Numpad1")->id());
}

// An in-memory registrar. A test puts ids into `held` to play another program that owns a
// combination, and `registered` then shows what the last pass obtained.
class FakeRegistrar : public HotkeyRegistrar {
  public:
    Result<void> unregister_all() override {
        std::lock_guard lk(mu);
        // Counts the passes, which lets a test tell a skipped pass from one that ran with the same
        // outcome. `held` is left alone, as other programs keep their keys.
        ++unregisters;
        registered.clear();
        return {};
    }
    Result<void> register_hotkey(const Hotkey& h) override {
        std::lock_guard lk(mu);
        if (held.count(h.id())) return Err("held elsewhere");
        registered.insert(h.id());
        return {};
    }
    std::mutex mu;
    std::set<std::uint32_t> held, registered;
    int unregisters = 0;
};

// Connects the hotkey code to the fake registrar and collects the change events. The fake and the
// event list are members, so both connections must be cut in TearDown before the object dies.
class Hotkeys : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static TempDir dir;
        std::filesystem::create_directories(dir.path() / "logs");
        set_data_dir(dir.path());
        // The static makes the command registration run once per process, even if the suite is
        // repeated.
        static bool registered = (register_hotkey_commands(), true);
        (void)registered;
    }
    void SetUp() override {
        set_hotkey_registrar(&fake);
        // Forgets the last pass. Otherwise a test with the same hotkey texts as the one before it
        // would have its first unforced pass skipped.
        reset_hotkey_state();
        listener = fw::EventBus::instance().listen("hotkeys-changed", [this](const json& p) {
            std::lock_guard lk(mu);
            events.push_back(p);
        });
    }
    void TearDown() override {
        fw::EventBus::instance().unlisten(listener);
        set_hotkey_registrar(nullptr);
        set_current_settings(default_settings());
    }
    // Replaces the whole hotkeys object instead of merging, so a key left out of the argument is
    // really absent, as the table's "missing" row needs.
    void use_hotkeys(json hotkeys) {
        Settings s = default_settings();
        s.app["hotkeys"] = std::move(hotkeys);
        set_current_settings(s);
    }
    // The order is toggle, lock, hide, which the expected lists rely on.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& row : hotkey_status_list()) out.push_back(row["status"]);
        return out;
    }
    size_t event_count() {
        std::lock_guard lk(mu);
        return events.size();
    }

    FakeRegistrar fake;
    std::mutex mu;
    std::vector<json> events;
    int listener = 0;
};

TEST_F(Hotkeys, BeforeTheFirstPassStatusesAreEmpty) {
    // The combinations come from the settings and are listed at once; only the status waits for a
    // pass.
    EXPECT_EQ(hotkey_status_list(),
              json::parse(R"([{"id":"toggle","accel":"Ctrl+Alt+KeyT","status":""},
                              {"id":"lock","accel":"Ctrl+Alt+KeyO","status":""},
                              {"id":"hide","accel":"Ctrl+Alt+KeyH","status":""}])"));
}

TEST_F(Hotkeys, PassStatuses) {
    struct Case {
        const char* what;
        json hotkeys;
        std::vector<std::string> status;
        const char* toggle_key;  // what the toggle id resolves from
    };
    // When two ids share a combination, the first keeps it and the second becomes "dup", whatever
    // the case of the text. Blank, absent and non-text values give "none", and a text that cannot
    // be parsed gives "bad". A combination the registrar refuses gives "taken" and does not stop
    // the ids after it.
    const Case cases[] = {
        {"defaults",
         json::parse(R"({"toggle":"Ctrl+Alt+KeyT","lock":"Ctrl+Alt+KeyO","hide":"Ctrl+Alt+KeyH"})"),
         {"ok", "ok", "ok"},
         "Ctrl+Alt+KeyT"},
        {"same combination twice",
         json::parse(R"({"toggle":"Ctrl+Alt+KeyT","lock":"ctrl+alt+keyt","hide":"Ctrl+Alt+KeyH"})"),
         {"ok", "dup", "ok"},
         "Ctrl+Alt+KeyT"},
        {"empty, blank and missing",
         json::parse(R"({"toggle":"F9","lock":"  "})"),
         {"ok", "none", "none"},
         "F9"},
        {"bad texts and a wrong type",
         json::parse(R"({"toggle":"Ctrl+Alt","lock":"Hyper+KeyL","hide":5})"),
         {"bad", "bad", "none"},
         nullptr},
        {"held by another program",
         json::parse(R"({"toggle":"Ctrl+Alt+KeyT","lock":"Ctrl+Alt+KeyX","hide":"Ctrl+Alt+KeyH"})"),
         {"ok", "taken", "ok"},
         "Ctrl+Alt+KeyT"},
    };
    // Goes in before the loop, because only the last row uses KeyX and the other rows are not
    // affected.
    fake.held.insert(parse_accelerator("Ctrl+Alt+KeyX")->id());
    for (const auto& c : cases) {
        use_hotkeys(c.hotkeys);
        // No force is needed: each row's texts differ from those of the row before, and SetUp has
        // cleared the memory of earlier passes.
        register_hotkeys(false);
        EXPECT_EQ(statuses(), c.status) << c.what;
        if (c.toggle_key)
            EXPECT_EQ(hotkey_action_for(parse_accelerator(c.toggle_key)->id()), "toggle") << c.what;
        // Only combinations marked ok answer presses.
        for (const auto& [key, value] : c.hotkeys.items()) {
            if (!value.is_string()) continue;
            auto h = parse_accelerator(value.get<std::string>());
            // Looks at what the registrar really holds. In the duplicate row the text of lock has
            // the id registered for toggle, so it is passed over here.
            if (h && !fake.registered.count(h->id()))
                EXPECT_FALSE(hotkey_action_for(h->id())) << c.what << " " << key;
        }
    }
    // One event for each pass, five in all, also for rows where some ids failed.
    EXPECT_EQ(event_count(), std::size(cases));
    std::string log;
    std::ifstream f(data_dir() / "logs" / "app.log");
    log.assign(std::istreambuf_iterator<char>(f), {});
    EXPECT_NE(log.find("[INFO] phim tat: khong dang ky duoc Ctrl+Alt+KeyX: held elsewhere"),
              std::string::npos);
}

TEST_F(Hotkeys, UnchangedTextsSkipThePassUnlessForced) {
    register_hotkeys(false);
    EXPECT_EQ(fake.unregisters, 1);
    EXPECT_EQ(event_count(), 1u);
    register_hotkeys(false);
    // The count stays at 1 because the texts are the same as in the last pass; a skipped pass
    // sends no event either.
    EXPECT_EQ(fake.unregisters, 1);
    EXPECT_EQ(event_count(), 1u);
    // A forced pass gives a freed combination a new chance.
    fake.held.insert(parse_accelerator("Ctrl+Alt+KeyO")->id());
    // The texts have not changed, only the outside world has, so without force the lost
    // combination would go unnoticed.
    register_hotkeys(true);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"ok", "taken", "ok"}));
    fake.held.clear();
    register_hotkeys(true);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"ok", "ok", "ok"}));
    // One event from the first pass and one from each of the two forced ones; the skipped call
    // adds none.
    EXPECT_EQ(event_count(), 3u);
}

TEST_F(Hotkeys, HotkeySetStoresTrimmedTextsAndRefusesBadOnes) {
    set_current_settings(default_settings());
    struct Case {
        json args;
        bool ok;
    };
    // One row for each way to be refused: an id in the wrong case, a text without a key, and an id
    // that is not a hotkey, which is refused even though clearing a known one is allowed.
    const Case bad[] = {
        {{{"id", "Toggle"}, {"accel", "F9"}}, false},
        {{{"id", "toggle"}, {"accel", "Ctrl+Alt"}}, false},
        {{{"id", "stats"}, {"accel", ""}}, false},
    };
    for (const auto& c : bad) {
        auto [res, known] = call_command("hotkey_set", c.args);
        ASSERT_TRUE(known);
        // The command's result may come later, so ok() and text() are read only after wait() has
        // returned true.
        ASSERT_TRUE(res->wait());
        EXPECT_FALSE(res->ok()) << c.args.dump();
        EXPECT_EQ(res->text(), translate("vl.key.bad"));
    }
    // The refused calls must leave the stored text as it was.
    EXPECT_EQ(hotkey_accel("toggle"), "Ctrl+Alt+KeyT");

    // A blank text is no error here: it clears the hotkey.
    auto [res, known] = call_command("hotkey_set", {{"id", "hide"}, {"accel", "  "}});
    ASSERT_TRUE(res->wait());
    EXPECT_TRUE(res->ok()) << res->text();
    auto [res2, known2] = call_command("hotkey_set", {{"id", "toggle"}, {"accel", " Shift+F5 "}});
    ASSERT_TRUE(res2->wait());
    // The cleared key stays in the object as an empty text, and " Shift+F5 " is stored without its
    // outer spaces. lock was not named in either call and keeps its default.
    EXPECT_EQ(app_setting("hotkeys"),
              json::parse(R"({"toggle":"Shift+F5","lock":"Ctrl+Alt+KeyO","hide":""})"));
    register_hotkeys(false);
    // hide shows "none" because an empty text is not offered to the registrar as a combination,
    // while the new toggle is registered.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"ok", "ok", "none"}));
}

}  // namespace
