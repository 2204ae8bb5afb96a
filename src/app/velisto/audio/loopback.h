#pragma once
// The capture thread of the "system" source.
#include <cstdint>
#include <functional>
#include <string>

#include "audio_capture.h"
#include "capture.h"
#include "channel.h"

namespace velisto::audio {

// Called once by the thread: no value for a started capture, else the set-up error.
using StartReport = std::function<void(std::optional<std::string> error)>;

// Opens the device, reports, then sends every packet until the stop flag is set.
void loopback_capture_thread(platform::LoopbackDevice& device, const StartReport& report,
                             const StopFlag& stop, const SentCounter& sent,
                             const fw::Channel& channel, std::uint32_t target_rate);

}  // namespace velisto::audio
