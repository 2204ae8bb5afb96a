#pragma once
// The companion application's shared AI settings: the provider table, ai.json, its folders and
// executable, test mode and the library's log channel.
#include <array>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace zai {

using json = nlohmann::ordered_json;
template <class T>
using Result = tl::expected<T, std::string>;

struct ProviderInfo {
    std::string_view id;
    std::string_view name;
    std::string_view default_model;
    std::string_view base_url;
    bool realtime;
};

inline constexpr std::string_view kNoSuchProvider = "Không có nhà cung cấp AI này.";

// The six providers, in the order of the status list.
const std::array<ProviderInfo, 6>& provider_table();
// Exact, case-sensitive lookup.
Result<const ProviderInfo*> find_provider(std::string_view id);

// APP_DATA_DIR when set and not empty: test mode.
std::optional<std::filesystem::path> test_data_dir();
bool ai_test_mode();

// %APPDATA% and %LOCALAPPDATA% of the companion application: the variable when set to an
// absolute path, else $XDG_CONFIG_HOME / $XDG_DATA_HOME, else under the home folder.
std::filesystem::path roaming_dir();
std::filesystem::path local_dir();

std::filesystem::path ai_config_path();
// Never fails: a missing or bad file gives an empty object.
json load_ai_config();
std::optional<json> parse_ai_config(std::string_view text);
// providers.{id}.{key} as trimmed, non-empty text.
std::optional<std::string> config_provider_string(const json& config, std::string_view id,
                                                  std::string_view key);

std::filesystem::path ai_home_dir();
std::filesystem::path ai_app_exe_path();
bool ai_app_installed();

using AiLogHook = std::function<void(const std::string&)>;
// Installs the host's log hook; false (and ignored) when one is already installed.
bool install_log_hook(AiLogHook hook);
// The library's log channel: the host's hook, and in test mode also {test}/zorvan-ai.log.
void ai_log(std::string_view line);

}  // namespace zai
