/*
 * Turns two page commands into capture starts and stops. Arguments, rate and source are checked
 * before the capture code is called, so a refused request leaves a running capture alone. The stop
 * command also runs the local-model hooks, while the exit hook registered here stops the capture
 * and nothing else.
 */
#include "audio_commands.h"

#include "capture.h"
#include "commands.h"
#include "log.h"

namespace velisto::audio {
namespace {

Result<json> vl_start_stream(const cmd::Invoke& inv) {
    VL_TRY(source, cmd::arg_string(inv, "source"));
    VL_TRY(rate, cmd::arg_u32(inv, "rate"));
    VL_TRY(file_path, cmd::arg_opt_string(inv, "filePath"));
    VL_TRY(channel, cmd::arg_channel(inv, "onPcm"));

    if (rate != 16000 && rate != 24000) return Err("rate");
    const bool test = is_test_mode();
    if (source == "system") {
        if (test) return Err("test: khong thu am thanh may that");
        if (auto r = start_loopback_capture(rate, std::move(channel)); !r) return Err(r.error());
        return nullptr;
    }
    if (source == "file" && test) {
        // Loaded before start_file_capture stops the old session, so an unreadable file does not
        // end it.
        VL_TRY(wav, load_test_wav(file_path));
        if (auto r = start_file_capture(std::move(wav), rate, std::move(channel)); !r)
            return Err(r.error());
        return nullptr;
    }
    return Err("source");
}

Result<json> vl_stop(const cmd::Invoke&) {
    stop_capture();
    auto& hooks = stream_hooks();
    // Either hook may be unset, and calling an empty std::function throws.
    if (hooks.clear_live_flag) hooks.clear_live_flag();
    if (hooks.schedule_idle_stop) hooks.schedule_idle_stop(60);
    return nullptr;
}

}  // namespace

StreamHooks& stream_hooks() {
    static auto* h = new StreamHooks();
    return *h;
}

void register_audio_commands(std::function<void()>& stop_capture_hook) {
    cmd::register_command("vl_start_stream", cmd::Kind::Async, vl_start_stream);
    cmd::register_command("vl_stop", cmd::Kind::Async, vl_stop);
    stop_capture_hook = [] { stop_capture(); };
}

}  // namespace velisto::audio
