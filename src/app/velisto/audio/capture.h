#pragma once
// The one running capture (`CaptureSession`) and its two sources: system sound by loopback
// and, for automated runs, a WAV file sent at a fixed pace.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio_capture.h"
#include "channel.h"
#include "pcm.h"
#include "result.h"
#include "test_wav.h"

namespace velisto::audio {

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using SentCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct CaptureSession {
    std::string source;  // "system" or "file"
    std::uint32_t rate = 0;
    StopFlag stop;
    SentCounter sent;
    std::optional<std::thread> thread;
};

// What the status snapshot shows of the session; no value when the slot is empty.
struct CaptureInfo {
    std::string source;
    std::uint32_t rate = 0;
    bool capturing = false;  // the stop flag is clear
    std::uint64_t frames_sent = 0;
};
std::optional<CaptureInfo> capture_info();

// Stops the running capture, if any, and waits for its thread.
void stop_capture();

// Starts the "system" source; waits up to 5 s for the device to open.
Result<void> start_loopback_capture(std::uint32_t rate, fw::Channel channel);
// Starts the "file" source with a loaded WAV.
Result<void> start_file_capture(TestWav wav, std::uint32_t rate, fw::Channel channel);

// Sends one PCM message; a page that is gone is not an error of ours.
void send_pcm(const fw::Channel& channel, const Pcm16& bytes);

// Body of the "vl-file-audio" thread: 50 ms of sound every 20 ms, then sets the flag.
void stream_file_audio(const std::vector<float>& samples, std::uint32_t source_rate,
                       std::uint32_t rate, const StopFlag& stop, const SentCounter& sent,
                       const fw::Channel& channel);

// Where the loopback device comes from: PulseAudio unless a test replaces it.
void set_loopback_factory(platform::LoopbackFactory factory);

}  // namespace velisto::audio
