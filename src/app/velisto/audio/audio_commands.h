#pragma once
// The stream commands `vl_start_stream` and `vl_stop`.
#include <functional>

namespace velisto::audio {

// What `vl_stop` also does for the local model (filled in by the local-model code).
struct StreamHooks {
    std::function<void()> clear_live_flag;
    std::function<void(int seconds)> schedule_idle_stop;
};
StreamHooks& stream_hooks();

// Registers the commands and hands `stop_capture` to the exit sequence's hook.
void register_audio_commands(std::function<void()>& stop_capture_hook);

}  // namespace velisto::audio
