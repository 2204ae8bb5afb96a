/*
 * Keeps the current settings in memory and mirrors them in settings.json. Loading fills the record
 * at start, after the data folder is fixed; later changes go through one patch function that
 * merges, cleans, stores, saves and then announces. Readers get copies taken under a short lock,
 * so they hold no reference into the record. The patch lock is taken before the record lock, never
 * the other way round.
 */
#include "settings.h"

#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app_config.h"
#include "autostart.h"
#include "events.h"
#include "i18n.h"
#include "log.h"
#include "main_thread.h"

namespace fs = std::filesystem;

namespace {

// Guards the record; held only for a copy or a store, so readers never wait on a patch.
std::mutex g_mu;
Settings* g_current = nullptr;

// Serialises whole patches (read, merge, write, announce) so that concurrent patches never
// lose each other's change or leave the file behind the record. Recursive: a listener of
// "settings-changed" on the same thread may patch again.
std::recursive_mutex g_patch_mu;

// Guards only the sink, which is copied out before use.
std::mutex g_tray_mu;
std::function<void(const TrayMenu&)> g_tray_sink;

// The caller must hold g_mu, which is not recursive. The record starts as the defaults, so reads
// before load_settings work too.
Settings& current_locked() {
    if (!g_current) g_current = new Settings(default_settings());
    return *g_current;
}

void save_settings(const Settings& s) {
    // A failed write is only logged: the new settings stay in force in memory, and the next patch
    // writes the whole record again.
    if (auto r = platform::write_file_atomic(data_path("settings.json"), settings_file_text(s)); !r)
        log_error("luu cai dat loi: " + r.error());
}

void rebuild_tray_menu() {
    auto menu = build_tray_menu();
    if (!menu) return;
    std::function<void(const TrayMenu&)> sink;
    {
        std::lock_guard lk(g_tray_mu);
        sink = g_tray_sink;
    }
    if (!sink) return;
    // The sink is called outside the lock, on the main thread, so it may itself replace the sink
    // without a deadlock. The menu's texts were already translated on the calling thread.
    fw::run_on_main([sink, m = std::move(*menu)] { sink(m); });
}

}  // namespace

void load_settings() {
    fs::path path = data_path("settings.json");
    Settings s = default_settings();
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened, as on a first run, leaves the defaults without a log line.
    if (in) {
        std::stringstream buf;
        buf << in.rdbuf();
        std::string text = buf.str();
        if (auto r = parse_settings_file(text)) {
            s = *r;
        } else {
            // Keep what the user had, so the defaults that replace it lose nothing for good.
            fs::path bad = path;
            bad += ".bad";
            std::error_code ec;
            fs::copy_file(path, bad, fs::copy_options::overwrite_existing, ec);
            log_error("settings.json khong dung duoc (" + r.error() + "), da giu ban cu o " +
                      bad.string() + ", dung cai dat mac dinh");
        }
    }
    s = sanitize_settings(std::move(s));
    std::string lang = s.lang;
    set_current_settings(std::move(s));
    set_i18n_lang(lang);
}

Settings settings_snapshot() {
    std::lock_guard lk(g_mu);
    return current_locked();
}

void set_current_settings(Settings s) {
    std::lock_guard lk(g_mu);
    current_locked() = std::move(s);
}

bool close_to_tray_setting() {
    std::lock_guard lk(g_mu);
    return current_locked().close_to_tray;
}

// Returns a copy of the value, or nothing when the key is absent. A key that is present with null
// gives a JSON null, not an empty optional.
std::optional<json> app_setting(std::string_view key) {
    std::lock_guard lk(g_mu);
    const json& app = current_locked().app;
    if (!app.is_object()) return std::nullopt;
    auto it = app.find(std::string(key));
    if (it == app.end()) return std::nullopt;
    return *it;
}

// An empty string stands for every failed lookup: no hotkeys object, no such action, or a value
// that is not a string.
std::string hotkey_accel(std::string_view action) {
    std::lock_guard lk(g_mu);
    const json& app = current_locked().app;
    if (!app.is_object()) return "";
    auto hk = app.find("hotkeys");
    if (hk == app.end() || !hk->is_object()) return "";
    auto it = hk->find(std::string(action));
    if (it == hk->end() || !it->is_string()) return "";
    return it->get<std::string>();
}

Settings apply_settings_patch(const json& patch) {
    std::lock_guard patch_lock(g_patch_mu);
    Settings old = settings_snapshot();
    json merged = settings_json(old);
    if (patch.is_object()) {
        for (auto& [k, v] : patch.items()) {
            if (k == "app") {
                // "app" merges one level deep, so keys the patch leaves out survive. Deeper
                // objects are replaced whole: a patch with app.hotkeys holding one action drops
                // the other actions.
                if (v.is_object() && merged["app"].is_object())
                    for (auto& [ak, av] : v.items()) merged["app"][ak] = av;
            } else if (merged.contains(k)) {
                // Reached only for keys the record already has; unknown ones are ignored.
                merged[k] = v;
            }
        }
    }
    auto read = settings_from_json(merged);
    // If the merged JSON cannot be read back, for instance over one value of the wrong type, the
    // whole patch is dropped and the old settings are kept; they are still saved and announced
    // below.
    Settings next = sanitize_settings(read ? std::move(*read) : old);

    // The record is stored before the steps below because they read it: apply_autostart takes a
    // fresh snapshot, and listeners of the event may do the same.
    set_current_settings(next);
    save_settings(next);
    if (next.lang != old.lang) {
        // Must precede the menu rebuild, which translates in the current language.
        set_i18n_lang(next.lang);
        rebuild_tray_menu();
    }
    if (next.autostart != old.autostart) apply_autostart();
    (void)fw::EventBus::instance().emit_event("settings-changed", settings_json(next));
    return next;
}

Result<TrayMenu> build_tray_menu() {
    TrayMenu m;
    m.push_back({"open", translate("core.tray.open")});
    m.push_back({"settings", translate("core.tray.settings")});
    m.push_back({"", ""});
    m.push_back({"quit", translate("core.tray.quit")});
    return m;
}

void set_tray_menu_sink(std::function<void(const TrayMenu&)> sink) {
    std::lock_guard lk(g_tray_mu);
    g_tray_sink = std::move(sink);
}

void apply_autostart() {
    bool want = settings_snapshot().autostart;
    auto& plugin = fw::Autostart::instance();
    auto enabled = plugin.is_enabled();
    Result<void> r;
    // The system's state is unknown here: enabling is still tried when wanted, but nothing is
    // disabled. When the state is known, the plugin is called only if it differs from the setting.
    // r starts as success, so doing nothing logs nothing.
    if (!enabled) {
        if (want) r = plugin.enable();
    } else if (*enabled && !want) {
        r = plugin.disable();
    } else if (!*enabled && want) {
        r = plugin.enable();
    }
    if (!r) log_error("autostart loi: " + r.error());
}

void reset_start_switches() {
    Settings s = settings_snapshot();
    // Patches only when a switch is on, which spares a file write and an event when there is
    // nothing to reset.
    if (s.autostart || s.start_hidden || s.close_to_tray)
        apply_settings_patch(
            {{"close_to_tray", false}, {"start_hidden", false}, {"autostart", false}});
}
