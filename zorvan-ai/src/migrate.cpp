#include "zorvan_ai/migrate.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "atomic_file.h"
#include "zorvan_ai/keys.h"
#include "zorvan_ai/lib.h"
#include "zorvan_ai/suite.h"
#include "zorvan_ai/text.h"

namespace fs = std::filesystem;

namespace zai {
namespace {

constexpr std::string_view kMigrated[] = {"anthropic", "openai", "gemini"};

std::mutex& settings_write_lock() {
    static auto* mu = new std::mutex();
    return *mu;
}

// A text that trims to nothing is no key: storing it would delete whatever is stored now.
std::optional<std::string> usable(std::string_view text) {
    // Both sources hand over valid UTF-8 only (the credential reader and the JSON parser).
    std::string_view t = trim_unicode(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> old_gemini_key() {
    for (const auto& file : old_gemini_settings_files()) {
        auto settings = read_json_object_file(file);
        if (!settings) continue;
        if (auto text = json_text_at(*settings, {"gemini_api_key"}))
            if (auto key = usable(*text)) return key;
    }
    return std::nullopt;
}

std::optional<std::string> old_key(std::string_view id) {
    if (id == "gemini") return old_gemini_key();
    auto target = old_key_target(id);
    if (!target) return std::nullopt;
    auto stored = read_credential(*target);
    if (!stored) return std::nullopt;
    return usable(stored->key);
}

bool marked(const json& migrated, std::string_view id) {
    if (!migrated.is_object()) return false;
    auto it = migrated.find(std::string(id));
    return it != migrated.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<std::string> old_key_target(std::string_view id) {
    if (id == "anthropic") return "Zorvan Pandex:ai:anthropic";
    if (id == "openai") return "Zorvan Pandex:velisto:openai";
    return std::nullopt;
}

std::vector<fs::path> old_gemini_settings_files() {
    const fs::path roaming = roaming_dir();
    std::vector<fs::path> dirs;
    if (auto suite = read_json_object_file(suite_settings_path()))
        if (auto dir = json_text_at(*suite, {"app", "modules_cfg", "manga", "dataDir"});
            dir && !dir->empty())
            dirs.emplace_back(*dir);
    // The comics translator's developer folder on the maker's build machine is left out.
    for (const char* name : {"Zorvan Inkora", "Inkora", "inkora-desktop"})
        dirs.push_back(roaming / name);
    std::vector<fs::path> files;
    for (auto& d : dirs) files.push_back(d / "data" / "settings.json");
    return files;
}

bool save_ai_config(std::string_view id) {
    std::lock_guard lk(settings_write_lock());
    const fs::path path = ai_config_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;

    json settings = json::object();
    const auto st = fs::status(path, ec);
    if (st.type() != fs::file_type::not_found) {
        // The user's file may hold settings that only a person can repair: a damaged one is
        // never replaced by one that holds little more than the mark.
        if (ec) return false;
        auto read = read_json_object_file(path);
        if (!read) return false;
        settings = std::move(*read);
    }
    auto migrated = settings.find("migrated");
    if (migrated == settings.end()) settings["migrated"] = json::object();
    if (settings["migrated"].is_object()) settings["migrated"][std::string(id)] = true;

    const std::string text = settings.dump(2, ' ', false, json::error_handler_t::replace);
    // Named by the process, so two programs writing ai.json never share a temporary file.
    const fs::path tmp = path.parent_path() / ("ai." + std::to_string(getpid()) + ".tmp");
    return platform::write_file_atomic(path, text, 0600, tmp).has_value();
}

void migrate_ai_keys() {
    if (ai_test_mode()) return;
    const json config = load_ai_config();
    json migrated = nullptr;
    if (auto it = config.find("migrated"); it != config.end()) migrated = *it;

    for (std::string_view id : kMigrated) {
        if (marked(migrated, id)) continue;
        if (!provider_api_key(id)) {
            auto key = old_key(id);
            if (!key) continue;
            if (!set_provider_key(id, *key)) continue;
            ai_log("da chep khoa cu: " + std::string(id));
        }
        save_ai_config(id);
    }
}

}  // namespace zai
