/*
 * Turns the three accelerator texts of the settings into registered shortcuts and tells which
 * action a fired id belongs to. register_hotkeys runs a whole pass: it reads the texts, drops the
 * earlier registrations, registers each text in the order of kHotkeyActions, publishes the result
 * and emits hotkeys-changed. Where both locks are needed, registration_lock is taken first and the
 * state's mutex second. hotkey_status_list and hotkey_action_for take only the second, so they do
 * not wait for a pass to end.
 */
#include "hotkey.h"

#include <map>
#include <mutex>

#include "commands.h"
#include "events.h"
#include "i18n.h"
#include "log.h"
#include "settings.h"

namespace {

class PluginRegistrar : public HotkeyRegistrar {
  public:
    Result<void> unregister_all() override {
        return fw::GlobalShortcuts::instance().unregister_all();
    }
    Result<void> register_hotkey(const Hotkey& h) override {
        return fw::GlobalShortcuts::instance().register_shortcut(h);
    }
};

struct HotkeyState {
    std::mutex mu;
    std::map<std::uint32_t, std::string> by_id;       // registered id -> action
    std::map<std::string, std::string> status;        // action -> status
    // Unset until the first pass, so that pass is not skipped even when all three texts are empty.
    std::optional<std::array<std::string, 3>> texts;  // of the last pass
};

// Allocated once and never freed, so a call during program exit still finds a live mutex and maps.
HotkeyState& state() {
    static auto* s = new HotkeyState();
    return *s;
}

// Held for a whole pass, so two passes cannot mix their unregister and register calls.
std::mutex& registration_lock() {
    static auto* m = new std::mutex();
    return *m;
}

std::atomic<HotkeyRegistrar*> g_registrar{nullptr};

HotkeyRegistrar& registrar() {
    static PluginRegistrar plugin;
    HotkeyRegistrar* r = g_registrar.load();
    return r ? *r : plugin;
}

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool known_action(std::string_view id) {
    for (const char* a : kHotkeyActions)
        if (id == a) return true;
    return false;
}

}  // namespace

std::optional<Hotkey> parse_accelerator(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    return fw::parse_shortcut(t);
}

void set_hotkey_registrar(HotkeyRegistrar* r) {
    g_registrar = r;
}

void reset_hotkey_state() {
    std::lock_guard reg(registration_lock());
    std::lock_guard lk(state().mu);
    state().by_id.clear();
    state().status.clear();
    state().texts.reset();
}

void register_hotkeys(bool force) {
    std::lock_guard reg(registration_lock());
    std::array<std::string, 3> texts;
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = hotkey_accel(kHotkeyActions[i]);
    if (!force) {
        // A pass that had to wait compares with the texts of the one that just finished, and stops
        // if they are equal. A "taken" hotkey is therefore not tried again without force, which is
        // what hotkeys_retry passes.
        std::lock_guard lk(state().mu);
        if (state().texts && *state().texts == texts) return;
    }
    (void)registrar().unregister_all();

    std::map<std::uint32_t, std::string> by_id;
    std::map<std::string, std::string> status;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string action = kHotkeyActions[i];
        if (trim(texts[i]).empty()) {
            status[action] = "none";
            continue;
        }
        auto hk = parse_accelerator(texts[i]);
        if (!hk) {
            status[action] = "bad";
        } else if (by_id.count(hk->id())) {
            // Compared by id, and the first action in order wins: with one combination for toggle
            // and lock, toggle gets "ok" and lock "dup". Only successful registrations enter
            // by_id, so if toggle was "taken", lock is tried as well and not marked "dup".
            status[action] = "dup";
        } else if (auto r = registrar().register_hotkey(*hk); !r) {
            log_info("phim tat: khong dang ky duoc " + texts[i] + ": " + r.error());
            status[action] = "taken";
        } else {
            by_id[hk->id()] = action;
            status[action] = "ok";
        }
    }
    {
        // Replaced under one lock, so no reader sees new ids beside old statuses. The scope ends
        // before the event because hotkey_status_list locks the same mutex.
        std::lock_guard lk(state().mu);
        state().by_id = std::move(by_id);
        state().status = std::move(status);
        state().texts = texts;
    }
    (void)fw::EventBus::instance().emit_event("hotkeys-changed", hotkey_status_list());
}

json hotkey_status_list() {
    std::map<std::string, std::string> status;
    {
        std::lock_guard lk(state().mu);
        status = state().status;
    }
    json rows = json::array();
    for (const char* a : kHotkeyActions) {
        auto it = status.find(a);
        // The accel is read from the settings now but the status comes from the last pass, so they
        // can differ until the next one. Before the first pass the status is empty.
        rows.push_back({{"id", a},
                        {"accel", hotkey_accel(a)},
                        {"status", it == status.end() ? "" : it->second}});
    }
    return rows;
}

std::optional<std::string> hotkey_action_for(std::uint32_t id) {
    std::lock_guard lk(state().mu);
    auto it = state().by_id.find(id);
    if (it == state().by_id.end()) return std::nullopt;
    return it->second;
}

void register_hotkey_commands() {
    cmd::register_command("hotkeys_list", cmd::Kind::Sync,
                          [](const cmd::Invoke&) -> Result<json> { return hotkey_status_list(); });
    // A pass talks to the display server and may wait for another pass: off the main thread.
    cmd::register_command("hotkeys_retry", cmd::Kind::Async,
                          [](const cmd::Invoke&) -> Result<json> {
                              register_hotkeys(true);
                              return nullptr;
                          });
    cmd::register_command("hotkey_set", cmd::Kind::Sync,
                          [](const cmd::Invoke& inv) -> Result<json> {
                              VL_TRY(id, cmd::arg_string(inv, "id"));
                              VL_TRY(accel, cmd::arg_string(inv, "accel"));
                              if (!known_action(id)) return Err(translate("vl.key.bad"));
                              std::string text(trim(accel));
                              if (!text.empty() && !parse_accelerator(text))
                                  return Err(translate("vl.key.bad"));
                              json hotkeys = json::object();
                              // Starting from the stored object keeps the texts of the other
                              // actions. An empty text is stored as well and becomes status "none"
                              // in the next pass.
                              if (auto cur = app_setting("hotkeys"); cur && cur->is_object())
                                  hotkeys = *cur;
                              hotkeys[id] = text;
                              apply_settings_patch({{"app", {{"hotkeys", hotkeys}}}});
                              return nullptr;
                          });
}
