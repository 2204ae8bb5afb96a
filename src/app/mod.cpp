/*
 * Ties the program to the desktop: tray icon, global hotkeys, single instance and what closing the
 * main window does. install_shell sets the handlers and registers the commands; a left click on
 * the tray icon and a second start both lead to show_main_window. A hotkey press goes from
 * on_global_shortcut, which maps its id to an action, through the serial worker to
 * run_hotkey_action. The callbacks hold app by reference, so it must outlive them.
 */
#include "mod.h"

#include <QApplication>
#include <deque>
#include <mutex>

#include "app_config.h"
#include "commands.h"
#include "events.h"
#include "fit.h"
#include "hotkey.h"
#include "kill_job.h"
#include "log.h"
#include "main_thread.h"
#include "main_window.h"
#include "overlay.h"
#include "runtime.h"
#include "settings.h"
#include "single_instance.h"
#include "webview.h"

namespace {

// Hotkey presses in the order they came, one at a time: two quick presses of a toggle are two
// toggles, never one lost to a race.
class SerialWorker {
  public:
    // Starts a drain only when none is running, which keeps the functions in order. If the spawn
    // fails, fn stays queued and runs in its turn once a later post manages to start a drain.
    void post(std::function<void()> fn) {
        std::lock_guard lk(mu_);
        q_.push_back(std::move(fn));
        if (running_) return;
        running_ = true;
        if (!fw::Runtime::instance().spawn([this] { drain(); })) running_ = false;
    }

  private:
    void drain() {
        std::unique_lock lk(mu_);
        // The lock is released while fn runs, so post does not wait for an action. running_ is
        // cleared under the same lock that saw the queue empty, so a new function is either taken
        // by this drain or starts another.
        while (!q_.empty()) {
            auto fn = std::move(q_.front());
            q_.pop_front();
            lk.unlock();
            fn();
            lk.lock();
        }
        running_ = false;
    }
    std::mutex mu_;
    std::deque<std::function<void()>> q_;
    bool running_ = false;
};

// Never freed, because a drain still running at exit uses its mutex and queue.
SerialWorker& hotkey_worker() {
    static auto* w = new SerialWorker();
    return *w;
}

bool has_arg(const fw::App& app, const std::string& arg) {
    for (const auto& a : app.args())
        if (a == arg) return true;
    return false;
}

std::vector<fw::TrayEntry> tray_entries(const TrayMenu& menu) {
    std::vector<fw::TrayEntry> out;
    for (const auto& item : menu) out.push_back({item.id, item.text});
    return out;
}

}  // namespace

Result<void> build_tray(fw::App& app) {
    VL_TRY(menu, build_tray_menu());
    QIcon icon = QApplication::windowIcon();
    VL_TRY(tray, fw::Tray::create(
                     "main", QString::fromUtf8(kProductName), icon, tray_entries(menu),
                     [&app](const std::string& id) { on_tray_menu_event(app, id); },
                     [&app](fw::TrayIconEvent ev) { on_tray_icon_event(app, ev); }));
    // The sink holds its own copy of tray, so menu changes reach the icon after build_tray has
    // returned.
    set_tray_menu_sink([tray](const TrayMenu& m) { tray->set_menu(tray_entries(m)); });
    if (!fw::Tray::host_available()) log_info("khay he thong: chua co, bieu tuong chua hien");
    return {};
}

void spawn_hotkey_apply() {
    // The first call comes from setup on the main thread, with the display open.
    if (fw::is_main_thread()) fw::GlobalShortcuts::instance().attach();
    // Without force, so calling this again with unchanged texts leaves the registrations alone.
    fw::Runtime::instance().spawn_blocking([] { register_hotkeys(false); });
}

void fit_main_window(fw::App& app) {
    fw::Window* w = app.window("main");
    const fw::WindowConfig* c = window_config(app.config(), "main");
    if (!w || !c) return;
    // Each side falls back on its own: a configured minimum of 0 x 600 gives 720 x 600.
    double mw = c->min_width > 0 ? c->min_width : 720;
    double mh = c->min_height > 0 ? c->min_height : 480;
    fit_to_monitor(*w, c->width, c->height, mw, mh);
}

void on_second_instance(fw::App& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

void on_main_window_event(fw::App& app, fw::Window& window, fw::WindowEvent& event) {
    if (window.label() != "main" || event.kind != fw::WindowEventKind::CloseRequested) return;
    // The argument wins over the setting: with --from-pandex a close ends the program even when
    // close-to-tray is on.
    if (!close_to_tray_setting() || has_arg(app, "--from-pandex")) {
        // The framework's exit sequence follows; the window stays until then.
        event.prevent_close();
        app.exit(0);
        return;
    }
    event.prevent_close();
    // Hidden and not destroyed, so show_main_window can still find it by its label.
    window.hide();
}

void on_tray_menu_event(fw::App& app, const std::string& id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "settings") {
        show_main_window(app);
        (void)fw::EventBus::instance().emit_event("nav", "settings");
    } else if (id == "quit") {
        app.exit(0);
    }
}

void on_tray_icon_event(fw::App& app, fw::TrayIconEvent event) {
    if (event == fw::TrayIconEvent::LeftClick) show_main_window(app);
}

void on_global_shortcut(fw::App& app, std::uint32_t id, fw::ShortcutState state) {
    // The release is ignored, else one key press would run the action twice.
    if (state != fw::ShortcutState::Pressed) return;
    auto action = hotkey_action_for(id);
    if (!action) return;
    // The action is copied into the task, which can run after this call has returned.
    hotkey_worker().post([&app, a = *action] { run_hotkey_action(app, a); });
}

void run_hotkey_action(fw::App& app, const std::string& action) {
    Result<void> r;
    if (action == "lock") {
        auto done = overlay_hotkey_lock(app);
        if (!done) r = Err(done.error());
    } else if (action == "toggle") {
        r = fw::EventBus::instance().emit_event("vl-hotkey-toggle", nullptr);
    } else {
        // Any action other than lock and toggle lands here; of the ids in kHotkeyActions that
        // leaves only "hide".
        auto done = overlay_hotkey_hide(app);
        if (!done) r = Err(done.error());
    }
    if (!r) log_error("phim tat " + action + ": " + r.error());
}

void install_shell(fw::App& app) {
    // A test run skips the single-instance check, so it can start beside a running program.
    if (!is_test_mode()) {
        app.add_start_check([](fw::App& a) {
            return fw::acquire_single_instance(
                fw::single_instance_name(kIdentifier),
                [&a](std::vector<std::string> args, std::string cwd) {
                    on_second_instance(a, args, cwd);
                });
        });
    }
    platform::set_job_log([](std::string_view text) { log_info(text); });
    fw::GlobalShortcuts::instance().set_handler(
        [&app](std::uint32_t id, fw::ShortcutState s) { on_global_shortcut(app, id, s); });
    // Every app view the program makes answers permission requests the same way.
    fw::set_app_view_hook([](fw::WebView& v) { attach_permission_handler(v); });

    register_hotkey_commands();
    register_window_commands();
}
