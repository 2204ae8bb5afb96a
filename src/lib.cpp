#include "lib.h"

#include <pthread.h>
#include <sqlite3.h>

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "ai.h"
#include "app_config.h"
#include "audio_commands.h"
#include "base_commands.h"
#include "base_hooks.h"
#include "commands.h"
#include "events.h"
#include "import.h"
#include "local_commands.h"
#include "log.h"
#include "main_thread.h"
#include "main_window.h"
#include "media_commands.h"
#include "overlay.h"
#include "player_commands.h"
#include "player_window.h"
#include "practice_commands.h"
#include "private_files.h"
#include "proc_reap.h"
#include "qt_file_dialog.h"
#include "runtime.h"
#include "settings_table.h"
#include "shell_hooks.h"
#include "slot.h"
#include "status.h"
#include "zorvan_ai/migrate.h"

namespace fs = std::filesystem;

std::atomic<bool> launch_hidden{false};

namespace {

std::atomic<bool> g_deferred_started{false};
sqlite3* g_app_db = nullptr;  // kept open for the life of the process

// Runs fn on a thread with an 8 MiB stack and waits for it.
bool run_with_big_stack(void* (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t t;
    int rc = pthread_create(&t, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    return pthread_join(t, nullptr) == 0;
}

void* build_context(void* out) {
    *static_cast<fw::AppConfig*>(out) = build_app_config();
    return nullptr;
}

void open_app_db() {
    std::string path = data_path("app.db").string();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        path.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    auto fail = [&](std::string err) {
        log_error("CSDL loi: " + err);
        sqlite3_close(db);
    };
    if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    platform::make_private_file(path);  // before any row is written; its WAL takes its mode
    char* err = nullptr;
    if (sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;",
                     nullptr, nullptr, &err) != SQLITE_OK) {
        std::string e = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        return fail(e);
    }
    if (sqlite3_exec(db, "PRAGMA user_version", nullptr, nullptr, &err) != SQLITE_OK) {
        std::string e = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        return fail(e);
    }
    g_app_db = db;
}

template <class F, class... A>
void call_hook(const F& hook, A&&... a) {
    if (hook) hook(std::forward<A>(a)...);
}

}  // namespace

LifecycleHooks& lifecycle_hooks() {
    static auto* h = new LifecycleHooks();
    return *h;
}

bool has_hidden_flag(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--hidden") return true;
    return false;
}

Result<fs::path> resolve_data_dir() {
    if (const char* v = getenv("APP_DATA_DIR"); v && *v) return fs::path(v);
    const char* xdg = getenv("XDG_DATA_HOME");
    fs::path base;
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = getenv("HOME");
        if (!home || !*home || !fs::path(home).is_absolute())
            return Err("khong tim thay thu muc du lieu cua nguoi dung");
        base = fs::path(home) / ".local" / "share";
    }
    return base / kIdentifier;
}

void create_deferred_windows(fw::App& app) {
    for (const auto& wc : app.config().windows) {
        if (wc.auto_create || app.window(wc.label)) continue;
        auto r = app.create_window(wc);
        if (r)
            log_timing("tao cua so phu: " + wc.label);
        else
            log_error("khong tao duoc cua so " + wc.label + ": " + r.error());
    }
}

void spawn_create_deferred_windows(fw::App& app) {
    if (g_deferred_started.exchange(true)) return;
    // Windows live on the main thread: the work is posted there.
    fw::run_on_main([&app] { create_deferred_windows(app); });
}

Result<void> setup_app(fw::App& app, bool hidden) {
    auto& hooks = lifecycle_hooks();
    VL_TRY(dir, resolve_data_dir());
    // The recorded calls and the log are the user's alone; a folder an older version made
    // open is closed up here. The web-view profile keeps its own modes.
    for (const fs::path& d : {dir, dir / "logs"})
        if (auto r = platform::make_private_dir(d); !r)
            return Err("khong tao duoc thu muc log " + (dir / "logs").string() + ": " + r.error());
    platform::tighten_private_tree(dir, "webview");
    set_data_dir(dir);
    log_info(std::string("khoi dong ") + kProductName + " " + kVersion);

    call_hook(hooks.load_settings);
    open_app_db();
    call_hook(hooks.apply_autostart);
    if (hooks.build_tray) {
        if (auto tray = hooks.build_tray(app); !tray) return tray;
    }
    launch_hidden = hidden || (hooks.start_hidden_setting && hooks.start_hidden_setting());
    if (app.window("main")) call_hook(hooks.fit_main_window, app);
    // The main window's page draws from now on while the window stays off the screen: the
    // window's surfaces and first frames cost their time during the page's load, not after it.
    fw::Window* main = app.window("main");
    if (main && !launch_hidden && !is_test_mode()) main->draw_unmapped();

    bool hide = launch_hidden.load();
    QTimer::singleShot(4000, [&app, hide] {
        if (!hide && !main_shown) show_main_window(app);
        spawn_create_deferred_windows(app);
    });
    log_timing("nen xong (CSDL da mo)");
    call_hook(hooks.reset_start_switches);

    if (main) {
        call_hook(hooks.attach_permission_handler, app, *main);
        if (is_test_mode()) {
            main->set_skip_taskbar(true);
            main->move(-32000, -32000);
            main->show_without_activating();
        }
    }
    call_hook(hooks.install_ai_log_hook);
    call_hook(hooks.startup_import);
    call_hook(hooks.mark_interrupted_media);
    if (!is_test_mode()) call_hook(hooks.spawn_key_migration);
    call_hook(hooks.spawn_hotkey_apply);
    fw::EventBus::instance().listen(
        "settings-changed", [](const json&) { call_hook(lifecycle_hooks().spawn_hotkey_apply); });
    log_timing("setup: xong");
    return {};
}

void on_run_event(fw::App&, fw::RunEvent event) {
    if (event != fw::RunEvent::Exit) return;
    auto& hooks = lifecycle_hooks();
    call_hook(hooks.save_overlay_geometry);
    call_hook(hooks.stop_capture);
    call_hook(hooks.stop_player);
    call_hook(hooks.kill_media_jobs);
    call_hook(hooks.shutdown_sidecar);
    call_hook(hooks.close_practice_db);
    log_info("da tat het");
}

int run(int argc, char** argv) {
    mark_process_start();
    std::vector<std::string> args(argv, argv + argc);
    bool hidden = has_hidden_flag(args);

    fw::App& app = fw::App::instance();
    // Pages in hidden windows keep full-speed timers.
    app.add_chromium_flag("--disable-background-timer-throttling");
    app.set_setup([hidden](fw::App& a) { return setup_app(a, hidden); });
    app.set_window_event_handler([](fw::Window& w, fw::WindowEvent& ev) {
        call_hook(lifecycle_hooks().main_window_event, fw::App::instance(), w, ev);
        call_hook(lifecycle_hooks().player_window_event, fw::App::instance(), w, ev);
    });
    install_base_hooks();
    install_shell_hooks(app);
    register_base_commands();
    velisto::audio::register_audio_commands(lifecycle_hooks().stop_capture);
    register_ai_commands(lifecycle_hooks().install_ai_log_hook);
    velisto::local::register_local_commands(lifecycle_hooks().shutdown_sidecar);
    db::register_practice_commands();
    lifecycle_hooks().startup_import = db::startup_import;
    // Reads other products' files and the keyring: off the main thread, owned by the runtime.
    lifecycle_hooks().spawn_key_migration = [] {
        fw::Runtime::instance().spawn_blocking([] { zai::migrate_ai_keys(); });
    };
    lifecycle_hooks().mark_interrupted_media = db::mark_interrupted_media;
    register_media_commands(lifecycle_hooks().kill_media_jobs);
    lifecycle_hooks().close_practice_db = db::close_practice_db;
    install_overlay(lifecycle_hooks().save_overlay_geometry, [] {
        auto look = db::with_db([](db::Connection& c) -> Result<json> {
            return db::setting_get(c, "overlay", json::object());
        });
        return look ? *look : json::object();
    });
    player::register_player_commands();
    player::install_player(app, lifecycle_hooks().stop_player);
    lifecycle_hooks().player_window_event = player::on_player_window_event;
    platform::set_file_dialog(fw::make_qt_file_dialog());
    register_status_commands();
    app.set_invoke_handler(cmd::invoke_handler);

    fw::AppConfig cfg;
    if (!run_with_big_stack(build_context, &cfg)) {
        fprintf(stderr, "failed to build the application context\n");
        return 1;
    }
    if (!is_test_mode()) {
        if (auto dir = resolve_data_dir()) cfg.webview_data_dir = (*dir / "webview").string();
    }
    app.set_config(std::move(cfg));
    app.set_after_teardown([] { platform::reap_webview_children(); });

    int code = app.run(argc, argv, on_run_event);
    if (!app.start_error().empty()) {
        fprintf(stderr, "khong chay duoc app: %s\n", app.start_error().c_str());
        return 1;
    }
    return code;
}
