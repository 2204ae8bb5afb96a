/*
 * Connects page commands and audio stream hooks to the shared local model server. Starting goes
 * through ensure_local_engine, which announces progress as "vl-offline-status" events; letting go
 * schedules an idle stop instead of ending the server at once. The live flag links the two paths.
 */
#include "local_commands.h"

#include "audio_commands.h"
#include "commands.h"
#include "events.h"
#include "zorvan_ai/sidecar.h"

namespace velisto::local {
namespace {

void announce(const char* state, const std::string* message = nullptr) {
    json status = json::object();
    status["state"] = state;
    if (message) status["message"] = *message;
    (void)fw::EventBus::instance().emit_event("vl-offline-status", status);
}

Result<json> vl_local_ensure(const cmd::Invoke& inv) {
    VL_TRY(live, cmd::arg_bool(inv, "live"));
    VL_TRY(url, ensure_local_engine(live));
    return json(url);
}

Result<json> vl_local_release(const cmd::Invoke&) {
    // While the flag is set this does nothing; the stream hooks clear the flag and schedule their
    // own stop.
    if (!live_flag().load()) zai::schedule_idle_stop(120);
    return nullptr;
}

}  // namespace

std::atomic<bool>& live_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

Result<std::string> ensure_local_engine(bool live) {
    // Set before the slow start, so a release arriving meanwhile schedules no stop. A call with
    // false leaves a flag set earlier alone.
    if (live) live_flag().store(true);
    announce("starting");
    auto url = zai::ensure_local_server();
    if (!url) {
        announce("error", &url.error());
        return Err(url.error());
    }
    announce("ready");
    return *url;
}

void register_local_commands(std::function<void()>& shutdown_sidecar_hook) {
    // Starting the server can take minutes: the blocking pool.
    cmd::register_command("vl_local_ensure", cmd::Kind::Pool, vl_local_ensure);
    cmd::register_command("vl_local_release", cmd::Kind::Async, vl_local_release);
    auto& hooks = audio::stream_hooks();
    hooks.clear_live_flag = [] { live_flag().store(false); };
    hooks.schedule_idle_stop = [](int seconds) {
        // A negative count would become a huge unsigned delay, so it counts as 0.
        zai::schedule_idle_stop(static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds));
    };
    shutdown_sidecar_hook = [] { zai::shutdown_sidecar(); };
}

}  // namespace velisto::local
