#pragma once
// The maker's older sibling suite, whose files the program reads once to carry the user over:
// its settings file, and reading the JSON settings files of the older products.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "zorvan_ai/lib.h"

namespace zai {

// The suite's application folder under the roaming folder, named by its identifier.
inline constexpr std::string_view kSuiteFolder = "com.zorvan.pandex";

// {roaming}/{suite folder}/settings.json
std::filesystem::path suite_settings_path();

// A settings file read like ai.json: UTF-8 text, leading byte-order marks dropped, a JSON
// object. Nothing when the file is missing, unreadable or not such an object.
std::optional<json> read_json_object_file(const std::filesystem::path& path);

// The text at a path of object keys, when every step is an object and the last is a string.
std::optional<std::string> json_text_at(const json& root,
                                        std::initializer_list<std::string_view> keys);

}  // namespace zai
