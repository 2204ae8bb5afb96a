/*
 * Checks where the overlay window is placed, how high it is, and how its command and hotkeys
 * change its state. The placement tests pass monitor lists and saved JSON as plain values, so they
 * need no window. The command tests go through vl_overlay, apply_overlay and the hotkey functions,
 * which share the process-wide overlay_state() and announce changes as "vl-overlay-state" events.
 * That state outlives a test, so the fixture resets it before each one. No application runs here,
 * so a request to show the overlay ends in an error, and the tests use this to check that a
 * failure leaves the state alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "capture_resolver.h"
#include "events.h"
#include "overlay.h"
#include "overlay_geometry.h"

namespace {

// Position, size and scale factor of a single monitor whose top left corner is the origin.
const std::vector<ScreenRect> kOneFullHd = {{0, 0, 1920, 1080, 1.0}};

// Takes JSON text rather than a built value, because the tests depend on how a number is written:
// 100 is accepted and 100.0 is not.
std::optional<OverlayGeometry> usable(const char* text, const std::vector<ScreenRect>& m) {
    return usable_saved_geometry(json::parse(text), m);
}

// Collects the payloads of one event while alive.
struct EventTap {
    // The callback keeps a pointer to this object, so the tap must stay where it was built.
    // Listening starts in the constructor body, when the mutex and the list already exist, so an
    // event may arrive at once.
    explicit EventTap(std::string name) {
        id = fw::EventBus::instance().listen(std::move(name), [this](const json& p) {
            std::lock_guard lk(mu);
            got.push_back(p);
        });
    }
    // Runs before the members are destroyed, so the listener is removed while the mutex and the
    // list are still there.
    ~EventTap() { fw::EventBus::instance().unlisten(id); }
    // Returns a copy made under the lock, so a test can look at it while further events arrive.
    std::vector<json> payloads() {
        std::lock_guard lk(mu);
        return got;
    }
    int id;
    std::mutex mu;
    std::vector<json> got;
};

class OverlayCommand : public testing::Test {
  protected:
    // Installs the command once before the first test of this suite; the hook is static and
    // outlives them all.
    static void SetUpTestSuite() {
        static std::function<void()> hook;
        install_overlay(hook);
    }
    // Hidden and locked is the starting point that the expected answers below rely on.
    void SetUp() override {
        overlay_state().visible = false;
        overlay_state().locked = true;
    }
};

}  // namespace

TEST(OverlayPlacement, SavedGeometryTable) {
    struct Case {
        const char* saved;
        bool usable;
        const char* why;
    };
    // A place counts if its centre lies on a monitor, with the left and top edges inside and the
    // right and bottom edges outside. At width 960, x = -480 puts the centre at 0, which is on the
    // monitor, and x = 1440 puts it at 1920, which is not. The size must be at least 200 by 60,
    // and all four members must be written as integers.
    const Case cases[] = {
        {R"({"x":100,"y":200,"w":960,"h":180})", true, "plain"},
        {R"({"y":200,"h":180,"x":100,"w":960})", true, "any key order"},
        {R"({"x":100,"y":200,"w":960,"h":60})", true, "lowest height"},
        {R"({"x":100,"y":200,"w":200,"h":180})", true, "lowest width"},
        {R"({"x":100,"y":200,"w":960,"h":59})", false, "too low"},
        {R"({"x":100,"y":200,"w":199,"h":180})", false, "too narrow"},
        {R"({"x":12.5,"y":200,"w":960,"h":180})", false, "fraction"},
        {R"({"x":100.0,"y":200,"w":960,"h":180})", false, "written as a float"},
        {R"({"x":"100","y":200,"w":960,"h":180})", false, "text"},
        {R"({"x":100,"y":200,"w":960})", false, "member missing"},
        {R"({"x":null,"y":200,"w":960,"h":180})", false, "member null"},
        {R"({"x":9223372036854775808,"y":200,"w":960,"h":180})", false, "beyond 64 bits"},
        {R"([100,200,960,180])", false, "not an object"},
        {R"(null)", false, "null"},
        // Monitor unplugged: the place was on a second monitor to the right.
        {R"({"x":2400,"y":800,"w":960,"h":180})", false, "centre on no monitor"},
        // Partly off-screen but centred on the monitor: kept as it is.
        {R"({"x":-400,"y":950,"w":960,"h":180})", true, "partly off the left and bottom"},
        {R"({"x":-481,"y":100,"w":960,"h":180})", false, "centre one pixel left of the edge"},
        {R"({"x":-480,"y":100,"w":960,"h":180})", true, "centre on the left edge"},
        {R"({"x":1440,"y":100,"w":960,"h":180})", false, "centre on the right edge (outside)"},
        {R"({"x":100,"y":990,"w":960,"h":180})", false, "centre on the bottom edge (outside)"},
        // Odd sizes: the half is rounded toward zero.
        {R"({"x":-480,"y":100,"w":961,"h":180})", true, "odd width"},
        // Only the low 32 bits count: 2^32 + 100 is 100.
        {R"({"x":4294967396,"y":200,"w":960,"h":180})", true, "low 32 bits"},
        // Far away values cannot wrap around onto the monitor.
        {R"({"x":2147483647,"y":200,"w":960,"h":180})", false, "no wrap-around"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usable(c.saved, kOneFullHd).has_value(), c.usable) << c.why << ": " << c.saved;

    // The table asks only whether a place is usable; this checks the values. The x is reduced to
    // 100, and a slightly negative y is kept because the centre, -20 + 90 = 70, is on the monitor.
    auto g = usable(R"({"x":4294967396,"y":-20,"w":960,"h":180})", kOneFullHd);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (OverlayGeometry{100, -20, 960, 180}));
}

TEST(OverlayPlacement, SavedGeometryAcrossMonitors) {
    const char* right = R"({"x":2400,"y":800,"w":960,"h":180})";
    std::vector<ScreenRect> two = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 2560, 1440, 1.5}};
    // The centre is at 2880, 890, which the second monitor covers from 1920 to 4480.
    EXPECT_TRUE(usable(right, two));
    // A monitor left of the primary one, at negative coordinates.
    std::vector<ScreenRect> left = {{-1280, 0, 1280, 1024, 1.0}, {0, 0, 1920, 1080, 1.0}};
    // The centre's x is -1000 + 480 = -520: on the left monitor when it is listed, and on none
    // when the primary one stands alone.
    EXPECT_TRUE(usable(R"({"x":-1000,"y":300,"w":960,"h":180})", left));
    EXPECT_FALSE(usable(R"({"x":-1000,"y":300,"w":960,"h":180})", kOneFullHd));
    // Without a monitor list nothing can be checked.
    EXPECT_FALSE(usable(R"({"x":100,"y":200,"w":960,"h":180})", {}));
}

// The window is centred across the monitor and sits 80 pixels times the scale above its bottom
// edge. At scale 1.5 that is 1620 - 270 - 120 = 1230. The width and height passed in are used as
// they are; only the margin is scaled.
TEST(OverlayPlacement, BottomCentre) {
    EXPECT_EQ(bottom_centre({0, 0, 1920, 1080, 1.0}, 960, 180), (ScreenPoint{480, 820}));
    EXPECT_EQ(bottom_centre({0, 0, 2880, 1620, 1.5}, 1440, 270), (ScreenPoint{720, 1230}));
    // The margin is truncated: 80 × 1.25 = 100, 80 × 1.75 = 140, 80 × 1.33 = 106.4.
    EXPECT_EQ(bottom_centre({0, 0, 1000, 1000, 1.25}, 200, 100).y, 800);
    EXPECT_EQ(bottom_centre({0, 0, 1000, 1000, 1.33}, 200, 100).y, 794);
    // On a second monitor, and wider than its monitor (x left of its edge, halved toward zero).
    EXPECT_EQ(bottom_centre({1920, -200, 1280, 800, 1.0}, 960, 180), (ScreenPoint{2080, 340}));
    // 800 - 961 is -161, and half of it is -80 when rounded toward zero; rounding down would give
    // -81.
    EXPECT_EQ(bottom_centre({0, 0, 800, 600, 1.0}, 961, 180), (ScreenPoint{-80, 340}));
}

// The first argument is the stored place, the second the present one. No patch comes back when
// they are equal, so an unmoved window causes no settings write.
TEST(OverlayPlacement, GeometryPatchOnlyOnChange) {
    OverlayGeometry g{10, 20, 960, 180};
    auto first = overlay_geometry_patch(std::nullopt, g);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dump(), R"({"app":{"overlayPos":{"x":10,"y":20,"w":960,"h":180}}})");
    EXPECT_FALSE(overlay_geometry_patch((*first)["app"]["overlayPos"], g));
    EXPECT_TRUE(overlay_geometry_patch(json::parse(R"({"x":10,"y":21,"w":960,"h":180})"), g));
    // A stored value that is not an object counts as different and is replaced.
    EXPECT_TRUE(overlay_geometry_patch(json("somewhere"), g));
    // The same place written by hand in another key order is the same place; a float is not.
    EXPECT_FALSE(overlay_geometry_patch(json::parse(R"({"h":180,"w":960,"y":20,"x":10})"), g));
    EXPECT_TRUE(overlay_geometry_patch(json::parse(R"({"x":10.0,"y":20,"w":960,"h":180})"), g));
    // An extra member makes the stored place different too, even with all four numbers equal.
    EXPECT_TRUE(overlay_geometry_patch(json::parse(R"({"x":10,"y":20,"w":960,"h":180,"z":0})"), g));
}

// The window's height follows the page's look; the default look keeps 180.
TEST(OverlayPlacement, HeightFollowsTheLook) {
    struct Case {
        const char* name;
        json stored;
        int font;
        bool source;
        int lines;
    };
    // A value that cannot be used gives way to the default of 26, source shown and 2 lines: a
    // negative font size, a number in place of a boolean, a fraction or zero for the lines.
    const Case cases[] = {
        {"nothing stored", json::object(), 26, true, 2},
        {"not an object", json("big"), 26, true, 2},
        {"all three", {{"fontSize", 40}, {"showSource", false}, {"maxLines", 4}}, 40, false, 4},
        {"unusable values", {{"fontSize", -3}, {"showSource", 1}, {"maxLines", 2.5}}, 26, true, 2},
        {"no lines", {{"maxLines", 0}}, 26, true, 2},
    };
    for (const auto& c : cases) {
        OverlayLook l = overlay_look(c.stored);
        EXPECT_EQ(l.font_size, c.font) << c.name;
        EXPECT_EQ(l.show_source, c.source) << c.name;
        EXPECT_EQ(l.max_lines, c.lines) << c.name;
    }
    EXPECT_EQ(overlay_height_for({}), 180);
    // Only bounds are checked here, so the exact heights may change as long as more lines or a
    // larger font need clearly more room and hiding the source needs less.
    const int four = overlay_height_for({26, true, 4});
    EXPECT_GT(four, 300);  // four bubbles of a source and a translation line each
    EXPECT_LT(overlay_height_for({26, false, 2}), 180);
    EXPECT_GT(overlay_height_for({48, true, 2}), 300);
    // Never below the smallest place that is kept for the next start.
    EXPECT_EQ(overlay_height_for({1, false, 1}), kOverlayMinHeight);
}

TEST_F(OverlayCommand, NullOrAbsentArgumentsAnswerTheStateAndAnnounceIt) {
    for (const char* args : {R"({"visible":null,"locked":null})", "{}"}) {
        // A new tap for each round, so the comparison below also proves that one call sends
        // exactly one event.
        EventTap tap("vl-overlay-state");
        auto [res, known] = call_command("vl_overlay", json::parse(args));
        ASSERT_TRUE(known);
        ASSERT_TRUE(res->wait());
        EXPECT_TRUE(res->ok()) << res->text();
        EXPECT_EQ(res->text(), R"({"visible":false,"locked":true})");
        // The event carries the same state as the answer, and it has to be delivered by the time
        // the wait is over.
        EXPECT_EQ(tap.payloads(), std::vector<json>{json::parse(res->text())}) << args;
    }
}

TEST_F(OverlayCommand, WrongTypesAreRefused) {
    struct Case {
        const char* args;
        const char* error;
    };
    // In the last case `visible` is valid and only `locked` is wrong. The overlay must stay hidden
    // all the same, so both arguments are read before either is applied.
    const Case cases[] = {
        {R"({"visible":"yes"})",
         "invalid args `visible` for command `vl_overlay`: invalid type: string \"yes\", "
         "expected a boolean"},
        {R"({"visible":1})",
         "invalid args `visible` for command `vl_overlay`: invalid type: integer `1`, "
         "expected a boolean"},
        {R"({"visible":true,"locked":"no"})",
         "invalid args `locked` for command `vl_overlay`: invalid type: string \"no\", "
         "expected a boolean"},
    };
    for (const auto& c : cases) {
        EventTap tap("vl-overlay-state");
        auto [res, known] = call_command("vl_overlay", json::parse(c.args));
        ASSERT_TRUE(res->wait());
        EXPECT_FALSE(res->ok());
        EXPECT_EQ(res->text(), c.error);
        EXPECT_TRUE(tap.payloads().empty());
    }
    EXPECT_FALSE(overlay_state().visible);
    EXPECT_TRUE(overlay_state().locked);
}

// No window exists here (and none can be built without a running application).
TEST_F(OverlayCommand, LockChangesWithoutAWindowOnlySetTheFlag) {
    EventTap tap("vl-overlay-state");
    // Nullopt leaves the visibility as it is, so only the lock changes and no window has to be
    // built.
    auto r = apply_overlay(fw::App::instance(), std::nullopt, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"visible":false,"locked":false})");
    r = apply_overlay(fw::App::instance(), false, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"visible":false,"locked":true})");
    // One event per call, including the one that hides an overlay that was not visible.
    EXPECT_EQ(tap.payloads().size(), 2u);
}

TEST_F(OverlayCommand, AFailedBuildChangesNothingAndAnnouncesNothing) {
    EventTap tap("vl-overlay-state");
    // Asks for a show and an unlock together. The window has to be built before the state is
    // written; otherwise the lock would be off after a failed show.
    auto r = apply_overlay(fw::App::instance(), true, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the application is not running");
    EXPECT_FALSE(overlay_state().visible);
    EXPECT_TRUE(overlay_state().locked);
    EXPECT_TRUE(tap.payloads().empty());
    // The lock hotkey asks for a show too, so it fails the same way and flips nothing.
    EXPECT_FALSE(overlay_hotkey_lock(fw::App::instance()));
    EXPECT_TRUE(overlay_state().locked);
}

TEST_F(OverlayCommand, HideHotkeyHidesAVisibleOverlayAndKeepsTheLock) {
    // The flag is set by hand, since no window can be shown here; hiding then has to clear it
    // without finding a window.
    overlay_state().visible = true;
    overlay_state().locked = false;
    auto r = overlay_hotkey_hide(fw::App::instance());
    ASSERT_TRUE(r);
    // Hiding must not lock the overlay again, so an unlocked one is still unlocked at the next
    // show.
    EXPECT_EQ(r->dump(), R"({"visible":false,"locked":false})");
}
