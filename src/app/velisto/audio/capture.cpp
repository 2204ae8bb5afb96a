/*
 * Keeps the current capture in one process-wide slot. Starts and stops run one at a time: a start
 * first stops the old session, then launches a thread that shares a stop flag and a sample counter
 * with the slot. A file session is stored at once, a loopback session only after its thread has
 * reported an open device. Where both locks are needed, start_mu is taken before slot_mu, and
 * slot_mu is never held across a join.
 */
#include "capture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

#include "i18n.h"
#include "log.h"
#include "loopback.h"
#include "runtime.h"

namespace velisto::audio {
namespace {

// Allocated once and never destroyed, like the other statics here, so a thread still running at
// exit does not meet a dead object.
std::mutex& slot_mu() {
    static auto* m = new std::mutex();
    return *m;
}
std::optional<CaptureSession>& slot() {
    static auto* s = new std::optional<CaptureSession>();
    return *s;
}
// Held across a whole start or stop, so overlapping starts cannot leave two captures
// running while the slot keeps only one of them.
std::mutex& start_mu() {
    static auto* m = new std::mutex();
    return *m;
}

std::mutex& factory_mu() {
    static auto* m = new std::mutex();
    return *m;
}
platform::LoopbackFactory& factory() {
    static auto* f = new platform::LoopbackFactory();
    return *f;
}

std::unique_ptr<platform::LoopbackDevice> make_device() {
    // The factory runs with this lock held, so it must not call set_loopback_factory: the mutex is
    // not recursive.
    std::lock_guard lk(factory_mu());
    if (factory()) return factory()();
    return platform::make_pulse_loopback(translate("vl.err.no_speaker"));
}

// Loopback threads whose start came too late: asked to stop, joined at the next stop.
std::vector<std::thread>& stragglers() {
    static auto* v = new std::vector<std::thread>();
    return *v;
}

// The caller holds start_mu. Session and stragglers are swapped out under slot_mu and joined after
// its release, so capture_info can answer while a thread winds down.
void stop_capture_locked() {
    std::optional<CaptureSession> taken;
    std::vector<std::thread> late;
    {
        std::lock_guard lk(slot_mu());
        taken.swap(slot());
        late.swap(stragglers());
    }
    // Their stop flags were set before they were parked here, so joining is enough.
    for (auto& t : late)
        if (t.joinable()) t.join();
    if (!taken) return;
    taken->stop->store(true);
    if (taken->thread && taken->thread->joinable()) taken->thread->join();
    log_info("velisto audio: da dung thu am");
}

void store_session(CaptureSession s) {
    std::lock_guard lk(slot_mu());
    slot() = std::move(s);
}

// The start result of the loopback thread: one value, waited for by the starter.
struct StartResult {
    std::mutex mu;
    std::condition_variable cv;
    // Set by the first report; later reports are dropped.
    bool has = false;
    bool ended = false;
    std::optional<std::string> error;
};

}  // namespace

// A file capture that has played to its end stays in the slot, shown with capturing false and its
// final count, until the next start or stop.
std::optional<CaptureInfo> capture_info() {
    std::lock_guard lk(slot_mu());
    if (!slot()) return std::nullopt;
    const auto& s = *slot();
    return CaptureInfo{s.source, s.rate, !s.stop->load(), s.sent->load()};
}

void stop_capture() {
    std::lock_guard start(start_mu());
    stop_capture_locked();
}

void set_loopback_factory(platform::LoopbackFactory f) {
    std::lock_guard lk(factory_mu());
    factory() = std::move(f);
}

void send_pcm(const fw::Channel& channel, const Pcm16& bytes) {
    channel.send_bytes(bytes.data(), bytes.size());
}

void stream_file_audio(const std::vector<float>& samples, std::uint32_t source_rate,
                       std::uint32_t rate, const StopFlag& stop, const SentCounter& sent,
                       const fw::Channel& channel) {
    const Pcm16 all = resample_to_i16(samples, source_rate, rate);
    // Bytes in 50 ms of 16-bit mono: rate 16000 gives 800 samples, so 1600 bytes. The floor of 64
    // keeps the chunk above zero for rates under 20, where the loop would otherwise never advance.
    const std::size_t chunk = std::max<std::size_t>(64, 2 * std::size_t(rate / 20));
    for (std::size_t at = 0; at < all.size();) {
        if (stop->load()) break;
        const std::size_t n = std::min(chunk, all.size() - at);
        Pcm16 part(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + n));
        at += n;
        sent->fetch_add(n / 2);
        send_pcm(channel, part);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop->store(true);
}

Result<void> start_file_capture(TestWav wav, std::uint32_t rate, fw::Channel channel) {
    std::lock_guard start(start_mu());
    stop_capture_locked();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::thread thread;
    try {
        thread = std::thread([wav = std::move(wav), rate, stop, sent, channel] {
            fw::set_thread_name("vl-file-audio");
            stream_file_audio(wav.samples, wav.rate, rate, stop, sent, channel);
        });
    } catch (const std::system_error& e) {
        // The previous capture is already stopped by now, so a failure here leaves the slot empty.
        return Err(e.code().message());
    }
    store_session(CaptureSession{"file", rate, stop, sent, std::move(thread)});
    return {};
}

Result<void> start_loopback_capture(std::uint32_t rate, fw::Channel channel) {
    std::lock_guard start(start_mu());
    stop_capture_locked();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Shared with the thread, which may still write to it after the starter has given up waiting.
    auto result = std::make_shared<StartResult>();
    auto device = make_device();

    std::thread thread;
    try {
        thread = std::thread([device = std::move(device), result, stop, sent, channel, rate] {
            fw::set_thread_name("vl-wasapi-loopback");
            auto report = [&result](std::optional<std::string> error) {
                std::lock_guard lk(result->mu);
                if (result->has) return;
                result->has = true;
                result->error = std::move(error);
                result->cv.notify_all();
            };
            loopback_capture_thread(*device, report, stop, sent, channel, rate);
            // Also wakes the starter if the thread function returned without a report.
            std::lock_guard lk(result->mu);
            result->ended = true;
            result->cv.notify_all();
        });
    } catch (const std::system_error& e) {
        return Err("khong tao duoc luong wasapi: " + e.code().message());
    }

    std::unique_lock lk(result->mu);
    bool answered = result->cv.wait_for(lk, std::chrono::seconds(5),
                                        [&] { return result->has || result->ended; });
    const bool started = answered && result->has && !result->error;
    const bool ended = result->ended;
    std::optional<std::string> error = result->has ? result->error : std::nullopt;
    // Released before any join: the thread needs this mutex to set ended, so joining with it held
    // would deadlock.
    lk.unlock();

    if (started) {
        store_session(CaptureSession{"system", rate, stop, sent, std::move(thread)});
        return {};
    }
    // Set before the join or the parking, because no session holds this flag and a later stop
    // could not reach it.
    stop->store(true);
    if (error) {
        thread.join();
        return Err(*error);
    }
    // Late or silent: the thread ends at its next look at the flag; the next stop joins it.
    if (ended) {
        thread.join();
    } else {
        std::lock_guard slk(slot_mu());
        stragglers().push_back(std::move(thread));
    }
    return Err(translate("vl.err.loopback"));
}

}  // namespace velisto::audio
