#pragma once
// The one-time carry-over of provider keys from the maker's older products into the shared
// credentials, remembered per provider in ai.json's `migrated` marks.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zai {

// Outside test mode: for "anthropic", "openai" and "gemini", unless marked or already holding
// a key, copies the older product's key into the provider's credential; marks the provider
// once it holds a key. Reports nothing but the log line of a copied key.
void migrate_ai_keys();

// Records `migrated`.{id} = true in ai.json, keeping everything else in its order. An ai.json
// that is there but does not read as an object is left as it is, unmarked. False when nothing
// was written.
bool save_ai_config(std::string_view id);

// Where the key of `id` was kept by the older products: the credential's target, or the
// settings files that may hold "gemini_api_key", in the order they are searched.
std::optional<std::string> old_key_target(std::string_view id);
std::vector<std::filesystem::path> old_gemini_settings_files();

}  // namespace zai
