#include "ai.h"

#include "commands.h"
#include "i18n.h"
#include "log.h"
#include "realtime_commands.h"
#include "zorvan_ai/lib.h"
#include "zorvan_ai/local.h"

namespace {

Result<json> ai_config(const fw::Invoke&) {
    json status = zai::local_ai_status();
    status["appInstalled"] = zai::ai_app_installed();
    return status;
}

Result<json> ai_open(const fw::Invoke& inv) {
    VL_TRY(provider, cmd::arg_opt_string(inv, "provider"));
    if (!zai::ai_app_installed()) return Err(translate("vl.ai.need_app"));
    std::vector<std::string> args;
    if (provider && !provider->empty()) {
        VL_TRY(row, zai::find_provider(*provider));
        args.push_back("--provider=" + std::string(row->id));
    }
    if (auto opened = zai::open_ai_app(args); !opened) return Err(opened.error());
    return json(nullptr);
}

}  // namespace

void register_ai_commands(std::function<void()>& install_ai_log_hook) {
    cmd::register_command("ai_config", cmd::Kind::Pool, ai_config);
    cmd::register_command("ai_open", cmd::Kind::Pool, ai_open);
    register_realtime_commands();
    install_ai_log_hook = [] {
        zai::install_log_hook([](const std::string& line) { write_log(LogLevel::Info, line); });
    };
}
