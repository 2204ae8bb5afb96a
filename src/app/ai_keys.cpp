/*
 * Shows a small window for entering provider keys and answers the two commands of its page.
 * open_ai_keys_window records the wanted provider in g_pick, then calls either a replaced opener
 * or the default one, which builds or raises the window on the main thread. ai_keys_info reports
 * that provider with the state of the key store and the local files. ai_key_set checks a key,
 * stores it through the AI library and announces ai-changed. g_mu guards g_opener and g_pick.
 */
#include "ai_keys.h"

#include <mutex>

#include "app.h"
#include "commands.h"
#include "events.h"
#include "fit.h"
#include "i18n.h"
#include "log.h"
#include "main_thread.h"
#include "window.h"
#include "zorvan_ai/keys.h"
#include "zorvan_ai/lib.h"
#include "zorvan_ai/local.h"
#include "zorvan_ai/text.h"
#include "zorvan_ai/url.h"

namespace {

std::mutex g_mu;
std::function<Result<void>(const std::string&)> g_opener;
std::string g_pick;  // the provider the window was last asked to show

fw::WindowConfig keys_window_config() {
    return secondary_window_config(kAiKeysLabel, "app/keys.html", translate("vl.aikeys.window"),
                                   620, 700, 480, 480);
}

// Main thread.
Result<void> show_keys_window(const std::string& provider) {
    fw::App& app = fw::App::instance();
    if (fw::Window* w = app.window(kAiKeysLabel)) {
        w->unminimize();
        w->show();
        w->focus();
        // The event carries the new provider to a window that already exists; an empty provider
        // sends none.
        if (!provider.empty())
            (void)fw::EventBus::instance().emit_event("ai-keys-pick", json(provider));
        return {};
    }
    VL_TRY(w, app.create_window(keys_window_config()));
    if (is_test_mode()) {
        // Off-screen and unfocused, like the other windows of a test run.
        w->move(-32000, -32000);
        w->show_without_activating();
        return {};
    }
    w->show();
    w->focus();
    return {};
}

// Runs show_keys_window on the main thread and waits for its result. The shared flag tells a
// window that failed to open, whose own error is returned, from a task that did not run.
Result<void> default_opener(const std::string& provider) {
    Result<void> out = Err("the application is not running");
    auto ran = std::make_shared<std::atomic<bool>>(false);
    fw::run_on_main_wait([&, ran] {
        out = show_keys_window(provider);
        *ran = true;
    });
    if (!*ran) return Err("the application is not running");
    return out;
}

const char* state_name(zai::KeyStoreState s) {
    switch (s) {
        case zai::KeyStoreState::Missing:
            return "missing";
        case zai::KeyStoreState::Locked:
            return "locked";
        default:
            return "ready";
    }
}

// The interface text for a store that cannot take a key now, else nothing.
std::optional<std::string> store_problem(zai::KeyStoreState s) {
    if (s == zai::KeyStoreState::Missing) return translate("vl.aikeys.store_missing");
    if (s == zai::KeyStoreState::Locked) return translate("vl.aikeys.store_locked");
    return std::nullopt;
}

// Accepts only '!' (0x21) to '~' (0x7E), up to 2000 bytes, so "ab c" fails at the space. A byte
// above 0x7F fails whether char is signed (negative, below '!') or not (above '~'). An empty key
// passes, so the caller has to handle it first.
bool acceptable_key(std::string_view key) {
    if (key.size() > 2000) return false;
    for (char c : key)
        if (c < '!' || c > '~') return false;
    return true;
}

std::string display_path(const std::filesystem::path& p) {
    return p.lexically_normal().string();
}

// {keyring, pick, configPath, localFiles: [{name, path, found}]}; never a key.
Result<json> ai_keys_info(const fw::Invoke&) {
    json out = json::object();
    out["keyring"] = state_name(zai::key_store_state());
    {
        std::lock_guard lk(g_mu);
        out["pick"] = g_pick.empty() ? json(nullptr) : json(g_pick);
    }
    out["configPath"] = display_path(zai::ai_config_path());
    auto files = zai::resolve_local_files();
    auto missing = zai::missing_files(files);
    json list = json::array();
    auto add = [&](const char* name, const std::filesystem::path& p) {
        json f = json::object();
        f["name"] = name;
        f["path"] = display_path(p);
        // A file counts as found when its name is not in the missing list, so the names given to
        // add must match those missing_files returns.
        f["found"] = std::find(missing.begin(), missing.end(), name) == missing.end();
        list.push_back(f);
    };
    add("llama-server", files.server);
    add("model", files.model);
    add("mmproj", files.mmproj);
    out["localFiles"] = list;
    return out;
}

// Stores (or, with a blank key, removes) one provider's key. The key is never logged and never
// part of an answer.
Result<json> ai_key_set(const fw::Invoke& inv) {
    VL_TRY(provider, cmd::arg_string(inv, "provider"));
    VL_TRY(key, cmd::arg_string(inv, "key"));
    VL_TRY(row, zai::find_provider(provider));
    if (row->id == "local") return Err(translate("vl.aikeys.no_local"));
    // Checked before the key itself, so a missing or locked store also stops a removal.
    if (auto problem = store_problem(zai::key_store_state())) return Err(*problem);
    // Bytes that are not valid UTF-8 go on untrimmed; they hold at least one byte above 0x7F, so
    // acceptable_key refuses them.
    std::string_view trimmed =
        zai::valid_utf8(key) ? zai::trim_unicode(key) : std::string_view(key);
    // A removal skips both checks, so the key of "custom" can be removed even when no base URL is
    // configured.
    if (!trimmed.empty()) {
        if (!acceptable_key(trimmed)) return Err(translate("vl.aikeys.bad_key"));
        if (row->id == "custom" && zai::provider_base_url(zai::load_ai_config(), *row).empty())
            return Err(fill_placeholders(translate("vl.aikeys.custom_url"),
                                         {{"path", display_path(zai::ai_config_path())}}));
    }
    if (auto stored = zai::set_provider_key(row->id, trimmed); !stored) {
        log_error("khoa AI: khong luu duoc khoa " + std::string(row->id) + ": " + stored.error());
        return Err(
            fill_placeholders(translate("vl.aikeys.save_failed"), {{"msg", stored.error()}}));
    }
    log_info(std::string("khoa AI: ") + (trimmed.empty() ? "da xoa khoa " : "da luu khoa ") +
             std::string(row->id));
    (void)fw::EventBus::instance().emit_event("ai-changed", nullptr);
    return json(nullptr);
}

}  // namespace

Result<void> open_ai_keys_window(const std::string& provider) {
    std::function<Result<void>(const std::string&)> opener;
    {
        // g_pick is set before the window opens, so a new page that calls ai_keys_info finds it.
        // The opener is copied and called after the lock is released: it may wait for the main
        // thread, and g_mu must stay free for ai_keys_info meanwhile.
        std::lock_guard lk(g_mu);
        g_pick = provider;
        opener = g_opener;
    }
    return opener ? opener(provider) : default_opener(provider);
}

void set_ai_keys_opener(std::function<Result<void>(const std::string&)> opener) {
    std::lock_guard lk(g_mu);
    g_opener = std::move(opener);
}

void register_ai_key_commands() {
    cmd::register_command("ai_keys_info", cmd::Kind::Pool, ai_keys_info);
    cmd::register_command("ai_key_set", cmd::Kind::Pool, ai_key_set);
}
