#include "zorvan_ai/local.h"

#include <algorithm>
#include <cstdlib>

#include "detached.h"
#include "zorvan_ai/keys.h"
#include "zorvan_ai/url.h"

namespace fs = std::filesystem;

namespace zai {
namespace {

fs::path local_file(const char* var, const char* file_name) {
    if (const char* v = getenv(var); v && *v) return fs::path(v);
    return ai_home_dir() / file_name;
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

LocalModelFiles resolve_local_files() {
    return {local_file("LLAMA_SERVER_PATH", "llama-server"),
            local_file("GEMMA_MODEL_PATH", "gemma-4-E4B-it-Q4_0.gguf"),
            local_file("GEMMA_MMPROJ_PATH", "mmproj-gemma-4-E4B-it-BF16.gguf")};
}

std::vector<std::string> missing_files(const LocalModelFiles& files) {
    std::vector<std::string> out;
    if (!file_exists(files.server)) out.push_back("llama-server");
    if (!file_exists(files.model)) out.push_back("model");
    if (!file_exists(files.mmproj)) out.push_back("mmproj");
    return out;
}

std::string key_hint(const std::string& key) {
    static const std::string kDots = "\u2022\u2022\u2022\u2022";
    bool ascii = std::all_of(key.begin(), key.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (key.size() >= 12 && ascii) return kDots + key.substr(key.size() - 4);
    return kDots;
}

json local_ai_status() {
    json config = load_ai_config();
    auto missing = missing_files(resolve_local_files());
    json local = json::object();
    local["ready"] = missing.empty();
    local["missing"] = missing;
    local["dir"] = ai_home_dir().string();

    json providers = json::array();
    for (const auto& row : provider_table()) {
        std::string model;
        if (row.id == "local") {
            model = row.default_model;
        } else {
            auto chosen = config_provider_string(config, row.id, "model");
            model = chosen ? *chosen : std::string(row.default_model);
        }
        std::string base = provider_base_url(config, row);
        auto key = provider_api_key(row.id);
        bool ready;
        if (row.id == "custom")
            ready = !model.empty() && !base.empty();
        else if (row.id == "local")
            ready = local["ready"].get<bool>();
        else
            ready = key.has_value();

        json p = json::object();
        p["id"] = row.id;
        p["name"] = row.name;
        p["model"] = model;
        p["defaultModel"] = row.default_model;
        p["baseUrl"] = base;
        p["hasKey"] = key.has_value();
        p["keyHint"] = key ? json(key_hint(*key)) : json(nullptr);
        p["ready"] = ready;
        p["vision"] = true;
        p["realtime"] = row.realtime;
        providers.push_back(std::move(p));
    }

    json status = json::object();
    auto def = config.find("default");
    status["default"] =
        def != config.end() && def->is_string() && find_provider(def->get_ref<const std::string&>())
            ? *def
            : json(nullptr);
    status["providers"] = std::move(providers);
    status["local"] = std::move(local);
    return status;
}

Result<void> open_ai_app(const std::vector<std::string>& args) {
    fs::path exe = ai_app_exe_path();
    if (!file_exists(exe)) return tl::unexpected(std::string(kAppMissing));
    if (ai_test_mode()) {
        ai_log("[test] mo Zorvan AI " + (args.empty() ? std::string() : args.front()));
        return {};
    }
    auto started = platform::spawn_detached(exe.string(), args);
    if (!started) return tl::unexpected("Không mở được Zorvan AI: " + started.error());
    return {};
}

}  // namespace zai
