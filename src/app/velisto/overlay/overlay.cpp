/*
 * Builds, places, shows, locks and resizes the overlay window, and stores where the user left it.
 * Requests from the command and the hotkeys meet in apply_overlay, which updates the shared
 * OverlayState and announces it. Window work is handed to the main thread, while settings are read
 * and written around it. install_overlay must run first for the stored look and later look changes
 * to reach the window.
 */
#include "overlay.h"

#include <cmath>
#include <mutex>

#include "commands.h"
#include "events.h"
#include "i18n.h"
#include "log.h"
#include "main_thread.h"
#include "overlay_geometry.h"
#include "settings.h"
#include "window.h"

namespace {

constexpr int kOverlayResizeMargin = 6;

// Guards both variables below.
std::mutex g_look_mu;
std::function<json()> g_read_look;  // the stored `overlay` setting
std::optional<OverlayLook> g_look;  // the last one announced

OverlayLook current_look() {
    std::function<json()> read;
    {
        std::lock_guard lk(g_look_mu);
        if (g_look) return *g_look;
        // Copied out so that the reader runs without the lock; a slow reader, or one that leads
        // back here, then cannot block other callers. Its answer is not cached: g_look is filled
        // by the "vl-setting" listener.
        read = g_read_look;
    }
    return overlay_look(read ? read() : json::object());
}

std::vector<ScreenRect> screen_rects() {
    std::vector<ScreenRect> out;
    for (const auto& m : fw::available_monitors())
        out.push_back({m.x, m.y, m.width, m.height, m.scale});
    return out;
}

fw::WindowConfig overlay_window_config(const OverlayLook& look) {
    fw::WindowConfig c;
    c.label = kOverlayLabel;
    c.page = "vl/overlay.html";
    c.title = translate("vl.overlayWin.title");
    c.width = 960;
    c.height = overlay_height_for(look);
    c.auto_create = false;
    c.center = false;
    c.visible = false;  // shown once placed
    c.decorations = false;
    c.focus = false;
    c.accept_focus = false;
    c.resizable = true;
    c.transparent = true;
    c.always_on_top = true;
    c.skip_taskbar = true;
    return c;
}

// Failures here leave the window where the system put it.
void place_new_overlay(fw::Window& w) {
    // Far outside any usual desktop, so test runs do not cover the screen.
    if (is_test_mode()) {
        w.set_outer_position({-32000, -32000});
        return;
    }
    if (auto saved = app_setting("overlayPos")) {
        // A saved place is refused when its centre is on no present monitor, for example after a
        // screen was unplugged; the window then goes to the bottom centre.
        if (auto g = usable_saved_geometry(*saved, screen_rects())) {
            w.set_inner_size({g->w, g->h});
            w.set_outer_position({g->x, g->y});
            return;
        }
    }
    auto monitor = w.current_monitor();
    if (!monitor) return;
    QSize outer = w.outer_size();
    ScreenPoint p =
        bottom_centre({monitor->x, monitor->y, monitor->width, monitor->height, monitor->scale},
                      outer.width(), outer.height());
    w.set_outer_position({p.x, p.y});
}

// Runs fn on the main thread and waits; false when the event loop is already gone.
bool on_main(const std::function<void()>& fn) {
    // Stays false when the task is dropped without running. The task shares ownership of the flag,
    // while fn is held by reference, which relies on the wait lasting until fn has finished.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    fw::run_on_main_wait([&fn, ran] {
        fn();
        *ran = true;
    });
    return *ran;
}

// Finds or builds the overlay and shows it without taking the focus. Look-up, build and
// placement run as one task of the main thread, so two callers can never both build it.
Result<void> show_overlay(fw::App& app) {
    Result<void> out = Err("the application is not running");
    // Read before entering the main-thread task, and used there just to size a new window; one
    // that already exists keeps its height.
    const OverlayLook look = current_look();
    bool ran = on_main([&] {
        fw::Window* w = app.window(kOverlayLabel);
        if (!w) {
            auto built = app.create_window(overlay_window_config(look));
            if (!built) {
                out = Err(built.error());
                return;
            }
            w = *built;
            // A lock request made before the window existed changed the state alone, so the new
            // window picks it up here.
            w->set_ignore_cursor_events(overlay_state().locked);
            w->set_edge_resize(kOverlayResizeMargin);
            place_new_overlay(*w);
        }
        w->show_without_activating();
        out = {};
    });
    if (!ran) return Err("the application is not running");
    return out;
}

void hide_overlay(fw::App& app) {
    on_main([&] {
        if (fw::Window* w = app.window(kOverlayLabel)) w->hide();
    });
}

// True when the window exists.
bool set_overlay_click_through(fw::App& app, bool locked) {
    // Tells whether there is a window, not whether the change took effect; a failed change is
    // logged.
    bool exists = false;
    on_main([&] {
        if (fw::Window* w = app.window(kOverlayLabel)) {
            exists = true;
            if (!w->set_ignore_cursor_events(locked))
                log_error("khong dat duoc che do xuyen chuot cho cua so phu de");
        }
    });
    return exists;
}

// A new look asks for another height: the window grows or shrinks upwards, its bottom edge (where
// the newest line is) staying in place.
void fit_height_to_look(fw::App& app, const OverlayLook& look) {
    // Does not wait, so the look is copied into the task, and app must outlive it.
    fw::run_on_main([&app, look] {
        fw::Window* w = app.window(kOverlayLabel);
        if (!w) return;
        const QSize inner = w->inner_size();
        const double scale = w->devicePixelRatioF();
        // The computed height is in logical units and the window's sizes are in device pixels: 180
        // at scale 1.5 becomes 270.
        const int h = int(std::lround(overlay_height_for(look) * scale));
        if (h == inner.height()) return;
        const QPoint pos = w->outer_position();
        w->set_inner_size({inner.width(), h});
        // With the top at 500, going from 270 to 360 moves it to 500 + 270 - 360 = 410, and the
        // bottom stays at 770.
        w->set_outer_position({pos.x(), pos.y() + inner.height() - h});
    });
}

}  // namespace

OverlayState& overlay_state() {
    static OverlayState s;
    return s;
}

json overlay_state_json() {
    json j = json::object();
    j["visible"] = overlay_state().visible.load();
    j["locked"] = overlay_state().locked.load();
    return j;
}

Result<json> apply_overlay(fw::App& app, std::optional<bool> visible, std::optional<bool> locked) {
    auto& st = overlay_state();
    // An empty optional equals neither true nor false, so it passes both branches. A failed show
    // returns before the lock is touched and before anything is announced.
    if (visible == true) {
        if (auto shown = show_overlay(app); !shown) return Err(shown.error());
        st.visible = true;
    } else if (visible == false) {
        hide_overlay(app);
        st.visible = false;
    }
    if (locked) {
        st.locked = *locked;
        bool exists = set_overlay_click_through(app, *locked);
        // Once locked, the window lets the mouse through and can no longer be dragged, so its
        // present place is the one worth keeping.
        if (exists && *locked) save_overlay_geometry(app);
    }
    (void)fw::EventBus::instance().emit_event("vl-overlay-state", overlay_state_json());
    return overlay_state_json();
}

Result<json> overlay_hotkey_lock(fw::App& app) {
    // From the starting state (hidden, locked) the first press shows the overlay unlocked, ready
    // to be moved; the next one locks it.
    return apply_overlay(app, true, !overlay_state().locked.load());
}

Result<json> overlay_hotkey_hide(fw::App& app) {
    return apply_overlay(app, !overlay_state().visible.load(), std::nullopt);
}

void save_overlay_geometry(fw::App& app) {
    // Stays empty when there is no window or the event loop is gone, and then nothing is stored.
    // Outer position and inner size are paired because place_new_overlay restores exactly these
    // two.
    std::optional<OverlayGeometry> now;
    on_main([&] {
        fw::Window* w = app.window(kOverlayLabel);
        if (!w) return;
        QPoint pos = w->outer_position();
        QSize size = w->inner_size();
        now = OverlayGeometry{pos.x(), pos.y(), size.width(), size.height()};
    });
    if (!now || is_test_mode()) return;
    if (auto patch = overlay_geometry_patch(app_setting("overlayPos"), *now))
        apply_settings_patch(*patch);
}

void install_overlay(std::function<void()>& save_geometry_hook, std::function<json()> read_look) {
    {
        std::lock_guard lk(g_look_mu);
        g_read_look = std::move(read_look);
    }
    fw::EventBus::instance().listen("vl-setting", [](const json& payload) {
        if (!payload.is_object() || payload.value("key", json()) != "overlay") return;
        // A payload without a value gives the default look.
        OverlayLook look = overlay_look(payload.value("value", json::object()));
        {
            std::lock_guard lk(g_look_mu);
            // Kept even when no window exists yet, so one built later gets the newest height
            // without reading the stored setting.
            g_look = look;
        }
        fit_height_to_look(fw::App::instance(), look);
    });
    cmd::register_command("vl_overlay", cmd::Kind::Async,
                          [](const cmd::Invoke& inv) -> Result<json> {
                              VL_TRY(visible, cmd::arg_opt_bool(inv, "visible"));
                              VL_TRY(locked, cmd::arg_opt_bool(inv, "locked"));
                              return apply_overlay(fw::App::instance(), visible, locked);
                          });
    save_geometry_hook = [] { save_overlay_geometry(fw::App::instance()); };
}
