/*
 * Answers the pages' two AI commands and registers them together with the key and realtime
 * commands. ai_open turns an optional provider name into its id, then opens the companion
 * application if it is installed and the program's own key window if not. The log hook is only
 * handed back as a function, so nothing is hooked until the caller runs it.
 */
#include "ai.h"

#include "ai_keys.h"

#include "commands.h"
#include "i18n.h"
#include "log.h"
#include "realtime_commands.h"
#include "zorvan_ai/lib.h"
#include "zorvan_ai/local.h"

namespace {

Result<json> ai_config(const fw::Invoke&) {
    json status = zai::local_ai_status();
    // Without the companion, ai_open shows the program's own key window: either way there is
    // somewhere to enter keys.
    status["appInstalled"] = true;
    return status;
}

Result<json> ai_open(const fw::Invoke& inv) {
    VL_TRY(provider, cmd::arg_opt_string(inv, "provider"));
    std::string id;
    if (provider && !provider->empty()) {
        // An unknown provider ends the command before any window opens; from here on the id of the
        // found row is used, not the caller's text.
        VL_TRY(row, zai::find_provider(*provider));
        id = row->id;
    }
    if (!zai::ai_app_installed()) {
        if (auto shown = open_ai_keys_window(id); !shown) return Err(shown.error());
        return json(nullptr);
    }
    std::vector<std::string> args;
    if (!id.empty()) args.push_back("--provider=" + id);
    if (auto opened = zai::open_ai_app(args); !opened) return Err(opened.error());
    return json(nullptr);
}

}  // namespace

void register_ai_commands(std::function<void()>& install_ai_log_hook) {
    cmd::register_command("ai_config", cmd::Kind::Pool, ai_config);
    cmd::register_command("ai_open", cmd::Kind::Pool, ai_open);
    register_ai_key_commands();
    register_realtime_commands();
    install_ai_log_hook = [] {
        zai::install_log_hook([](const std::string& line) { write_log(LogLevel::Info, line); });
    };
}
