#include "base_commands.h"

#include "app.h"
#include "app_config.h"
#include "commands.h"
#include "log.h"

namespace {
const char* const kAccents[] = {"auto",    "amber",  "indigo", "teal", "sapphire",
                                "radiant", "arcane", "dire",   "rose"};
const char* const kThemes[] = {"dark", "light", "system"};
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
    info["dataDir"] = data_dir().string();
    info["accents"] = kAccents;
    info["themes"] = kThemes;
    auto page = start_page(args);
    info["startPage"] = page ? json(*page) : json(nullptr);
    return info;
}

void register_base_commands() {
    using cmd::Kind;
    cmd::register_command("core_info", Kind::Sync, [](const cmd::Invoke&) -> Result<json> {
        log_timing("giao dien: goi lenh dau tien (core_info)");
        return core_info_json(fw::App::instance().args());
    });
    cmd::register_command("quit_app", Kind::Sync, [](const cmd::Invoke&) -> Result<json> {
        fw::App::instance().exit(0);
        return nullptr;
    });
}
