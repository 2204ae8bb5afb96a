#pragma once
// On-device files, the AI status record and the companion application's launcher.
#include <filesystem>
#include <string>
#include <vector>

#include "zorvan_ai/lib.h"

namespace zai {

struct LocalModelFiles {
    std::filesystem::path server;
    std::filesystem::path model;
    std::filesystem::path mmproj;
};

LocalModelFiles resolve_local_files();
// "llama-server", "model", "mmproj" for the paths that do not exist, in that order.
std::vector<std::string> missing_files(const LocalModelFiles& files);

// "••••" plus the last four characters for an ASCII key of 12 bytes or more, else "••••".
std::string key_hint(const std::string& key);
// The status record without `appInstalled`.
json local_ai_status();

inline constexpr std::string_view kAppMissing = "Chưa cài Zorvan AI";
// Starts the companion application with `args`; in test mode only logs.
Result<void> open_ai_app(const std::vector<std::string>& args);

}  // namespace zai
