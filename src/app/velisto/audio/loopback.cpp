/*
 * Runs one loopback capture from opening the device to the stop flag. The outcome of the opening
 * is reported once, then packets are pulled until the queue is empty, each mixed to mono,
 * resampled and sent by itself.
 */
#include "loopback.h"

#include <vector>

#include "log.h"

namespace velisto::audio {

void loopback_capture_thread(platform::LoopbackDevice& device, const StartReport& report,
                             const StopFlag& stop, const SentCounter& sent,
                             const fw::Channel& channel, std::uint32_t target_rate) {
    // The callback lets the device see a stop request while it is still opening.
    auto format = device.start([&stop] { return stop->load(); });
    if (!format) {
        log_error("velisto wasapi: " + format.error());
        report(format.error());
        return;
    }
    log_info("velisto wasapi: bat dau thu (" + std::to_string(format->rate) + "Hz -> " +
             std::to_string(target_rate) + "Hz, " + std::to_string(format->channels) + "ch, " +
             std::to_string(format->bits) + "bit)");
    report(std::nullopt);

    std::vector<float> work;
    work.reserve(4096);
    while (!stop->load()) {
        auto size = device.next_packet_size();
        // A failed size query is treated like an empty queue: wait, then ask again.
        if (!size || *size == 0) {
            device.wait(10);
            continue;
        }
        while (!stop->load()) {
            auto packet = device.get_buffer();
            if (!packet) break;
            work.clear();
            mix_down(*packet, *format, work);
            // mix_down reads the device's packet data, so the buffer is given back only after it.
            device.release_buffer();
            if (!work.empty()) {
                Pcm16 bytes = resample_to_i16(work, format->rate, target_rate);
                sent->fetch_add(bytes.size() / 2);
                send_pcm(channel, bytes);
            }
            size = device.next_packet_size();
            if (!size || *size == 0) break;
        }
    }
    device.stop();
}

}  // namespace velisto::audio
