/*
 * Registers the commands shared by the pages and runs the startup handover from page to window.
 * The shell installs its hooks through set_ui_ready_hooks; when a page calls ui_ready, a worker
 * thread waits for the main window's content, has it shown if needed and then starts the deferred
 * windows. The other commands answer directly with program information, settings or translations,
 * or act on the window, the desktop or the application.
 */
#include "base_commands.h"

#include <QDesktopServices>
#include <QUrl>
#include <mutex>

#include "app.h"
#include "app_config.h"
#include "commands.h"
#include "content_wait.h"
#include "i18n.h"
#include "log.h"
#include "main_thread.h"
#include "runtime.h"
#include "settings.h"

namespace {

std::mutex g_hooks_mu;
UiReadyHooks g_hooks;

// Returns a copy, so the hooks run without the mutex held and may themselves replace the hooks.
UiReadyHooks ui_ready_hooks() {
    std::lock_guard lk(g_hooks_mu);
    return g_hooks;
}

bool flag(const std::function<bool()>& f) {
    // A hook that was not set counts as false.
    return f && f();
}

json win_action(const std::string& label, const std::string& action) {
    fw::Window* w = fw::App::instance().window(label);
    // A missing window or an unknown action is silently ignored; the result is null either way.
    if (!w) return nullptr;
    if (action == "close")
        w->close();
    else if (action == "hide")
        w->hide();
    else if (action == "min")
        w->showMinimized();
    else if (action == "max")
        w->toggle_maximized();
    return nullptr;
}

}  // namespace

std::optional<std::string> start_page(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a.rfind("--page=", 0) == 0) return a.substr(7);
    return std::nullopt;
}

json core_info_json(const std::vector<std::string>& args) {
    json info = json::object();
    info["name"] = kProductName;
    info["version"] = kVersion;
    info["identifier"] = kIdentifier;
    info["dataDir"] = QString::fromUtf8(data_dir().c_str()).toStdString();
    info["accents"] = kAccents;
    info["themes"] = kThemes;
    auto page = start_page(args);
    info["startPage"] = page ? json(*page) : json(nullptr);
    return info;
}

void set_ui_ready_hooks(UiReadyHooks hooks) {
    std::lock_guard lk(g_hooks_mu);
    g_hooks = std::move(hooks);
}

void show_main_when_ready() {
    UiReadyHooks h = ui_ready_hooks();
    if (!flag(h.launch_hidden) && !flag(h.main_shown)) {
        bool exists = false;
        // The window lookup runs on the main thread, and its result is needed before going on.
        fw::run_on_main_wait([&] { exists = fw::App::instance().window("main") != nullptr; });
        if (exists) wait_content_fill("main");
        // Asked again because the window may have been shown during the wait.
        if (!flag(h.main_shown) && h.show_main_window) fw::run_on_main(h.show_main_window);
    }
    // Outside the condition, so a hidden launch starts these windows too.
    if (h.spawn_deferred_windows) h.spawn_deferred_windows();
}

void register_base_commands() {
    using cmd::Kind;
    cmd::register_command("core_info", Kind::Sync, [](const cmd::Invoke&) -> Result<json> {
        log_timing("giao dien: goi lenh dau tien (core_info)");
        return core_info_json(fw::App::instance().args());
    });
    cmd::register_command("ui_ready", Kind::Sync, [](const cmd::Invoke&) -> Result<json> {
        log_timing("giao dien: ui_ready (hien cua so)");
        // Waiting on the main thread would block the very drawing it waits for.
        fw::Runtime::instance().spawn_blocking([] {
            fw::set_thread_name("ui-ready");
            show_main_when_ready();
        });
        return nullptr;
    });
    cmd::register_command("settings_get", Kind::Sync, [](const cmd::Invoke&) -> Result<json> {
        return settings_json(settings_snapshot());
    });
    cmd::register_command("settings_set", Kind::Sync, [](const cmd::Invoke& inv) -> Result<json> {
        VL_TRY(patch, cmd::arg_json_value(inv, "patch"));
        return settings_json(apply_settings_patch(patch));
    });
    cmd::register_command("i18n_get", Kind::Sync, [](const cmd::Invoke& inv) -> Result<json> {
        VL_TRY(lang, cmd::arg_opt_string(inv, "lang"));
        // An absent or null `lang` is passed on as an empty string.
        return i18n_bundle(lang.value_or(""));
    });
    cmd::register_command("win_action", Kind::Sync, [](const cmd::Invoke& inv) -> Result<json> {
        VL_TRY(action, cmd::arg_string(inv, "action"));
        fw::Window* w = fw::App::instance().window(inv.window);
        // A window holding more than one view is refused. A missing window passes this test and
        // ends as null in win_action.
        if (w && w->views().size() > 1) return Err("current webview is not a WebviewWindow");
        return win_action(inv.window, action);
    });
    cmd::register_command("open_data_dir", Kind::Sync, [](const cmd::Invoke&) -> Result<json> {
        // Handed to the desktop's opener as a file URL: no shell ever sees the path.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(data_dir().string())));
        return nullptr;
    });
    cmd::register_command("quit_app", Kind::Sync, [](const cmd::Invoke&) -> Result<json> {
        fw::App::instance().exit(0);
        return nullptr;
    });
}
