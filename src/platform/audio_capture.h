#pragma once
// Loopback capture of the default playback device: whatever the machine plays, packet by
// packet, in the device's own mix format. On Linux the monitor of PulseAudio's default sink;
// tests put a scripted source in its place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>

namespace platform {

struct MixFormat {
    std::uint16_t channels = 0;  // 0 counts as 1
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bool is_float = false;
};

// One packet as the device hands it over; valid until release_buffer().
struct CapturePacket {
    const unsigned char* data = nullptr;  // null: a gap, read as silence
    std::uint32_t frames = 0;
    bool silent = false;
};

class LoopbackDevice {
  public:
    virtual ~LoopbackDevice() = default;
    // Opens the default playback device's loopback and starts it. The error is the full text
    // shown to the user. `cancelled` is polled while set-up waits on the server.
    virtual tl::expected<MixFormat, std::string> start(const std::function<bool()>& cancelled) = 0;
    // Frames ready to read now; 0 when none.
    virtual tl::expected<std::uint32_t, std::string> next_packet_size() = 0;
    // Idles until data may have arrived, at most `ms` milliseconds.
    virtual void wait(int ms) = 0;
    virtual tl::expected<CapturePacket, std::string> get_buffer() = 0;
    virtual void release_buffer() = 0;
    // Stops and lets go of the device; errors are of no interest at this point.
    virtual void stop() = 0;
};

using LoopbackFactory = std::function<std::unique_ptr<LoopbackDevice>()>;

// The PulseAudio implementation. `no_speaker` prefixes the error when there is no server or
// no default sink.
std::unique_ptr<LoopbackDevice> make_pulse_loopback(std::string no_speaker);

}  // namespace platform
