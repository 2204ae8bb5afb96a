// The capture path's converter next to two well-known resamplers on the same input (48 kHz
// mono in 10 ms packets, to 16 and 24 kHz), the aliasing each lets through, and the CPU the
// whole live path costs per second of captured sound.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_capture.h"
#include "capture.h"
#include "loopback.h"
#include "pcm.h"

using namespace velisto::audio;

namespace {

constexpr unsigned kIn = 48000;
// 100 packets make up the 48,000 samples of a second exactly. The loops below read whole packets
// without a check, so their input has to be a multiple of this.
constexpr unsigned kPacket = 480;  // 10 ms, the capture fragment
constexpr double kPi = 3.14159265358979323846;

// Noise through a one-pole low-pass, which weakens the high frequencies. The fixed seed gives the
// same samples in every run, so the converters get equal input.
std::vector<float> speechlike(std::size_t n) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> v(n);
    float s = 0;
    // Each output is 0.8 of the last one plus 0.2 of new noise: from 0, two noise values of 0.1
    // give 0.02 and then 0.036.
    for (auto& x : v) x = s += 0.2f * (noise(rng) - s);
    return v;
}

// Made at the first call and kept. The benchmarks fetch it before their loops, so making it is not
// timed.
const std::vector<float>& one_second() {
    static const auto v = speechlike(kIn);
    return v;
}

void set_rate_counter(benchmark::State& state) {
    // Seconds of sound converted per second of run time: "× real time".
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_resample_to_i16(benchmark::State& state) {
    const auto out_rate = unsigned(state.range(0));
    const auto& in = one_second();
    for (auto _ : state) {
        for (std::size_t at = 0; at < in.size(); at += kPacket) {
            // Each packet is converted by a call of its own, with no converter object handed from
            // one to the next, and comes back in a new buffer.
            auto b = resample_to_i16(in.data() + at, kPacket, kIn, out_rate);
            benchmark::DoNotOptimize(b.data());
        }
    }
    set_rate_counter(state);
}
BENCHMARK(BM_resample_to_i16)->Arg(16000)->Arg(24000)->Unit(benchmark::kMicrosecond);

void BM_soxr_hq(benchmark::State& state) {
    const auto out_rate = unsigned(state.range(0));
    const auto& in = one_second();
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err = nullptr;
    // One resampler serves all packets and iterations, because its filter carries over from packet
    // to packet. Creating it stays outside the timing.
    soxr_t r = soxr_create(kIn, out_rate, 1, &err, &io, &q, nullptr);
    // Larger than the 160 or 240 samples a packet averages at 16 or 24 kHz, which leaves room when
    // the filter hands over more at once.
    std::vector<std::int16_t> out(kPacket);
    for (auto _ : state) {
        for (std::size_t at = 0; at < in.size(); at += kPacket) {
            size_t done = 0, made = 0;
            soxr_process(r, in.data() + at, kPacket, &done, out.data(), out.size(), &made);
            benchmark::DoNotOptimize(out.data());
        }
    }
    soxr_delete(r);
    set_rate_counter(state);
}
BENCHMARK(BM_soxr_hq)->Arg(16000)->Arg(24000)->Unit(benchmark::kMicrosecond);

void BM_speexdsp_q3(benchmark::State& state) {
    const auto out_rate = unsigned(state.range(0));
    const auto& in = one_second();
    int err = 0;
    SpeexResamplerState* r = speex_resampler_init(1, kIn, out_rate, 3, &err);
    std::vector<float> out(kPacket);
    std::vector<std::int16_t> pcm(kPacket);
    for (auto _ : state) {
        for (std::size_t at = 0; at < in.size(); at += kPacket) {
            // Both lengths go in as the room available and come back as the samples used and
            // written, so they have to be set again for each packet.
            spx_uint32_t in_len = kPacket, out_len = spx_uint32_t(out.size());
            speex_resampler_process_float(r, 0, in.data() + at, &in_len, out.data(), &out_len);
            // Brings the float output to 16 bits like the other two, and counts that work. The
            // clamp keeps an overshoot above 1.0 from overflowing the sample; 1.0 becomes 32,767.
            for (spx_uint32_t i = 0; i < out_len; ++i)
                pcm[i] = std::int16_t(std::lround(std::clamp(out[i], -1.0f, 1.0f) * 32767.0f));
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    speex_resampler_destroy(r);
    set_rate_counter(state);
}
BENCHMARK(BM_speexdsp_q3)->Arg(16000)->Arg(24000)->Unit(benchmark::kMicrosecond);

// The live path's work for one second of a 48 kHz stereo float mix at 24 kHz: mix-down,
// conversion, the message text and the hand-over to the channel (the page side excluded).
void BM_live_path_per_second(benchmark::State& state) {
    const auto& mono = one_second();
    std::vector<float> stereo(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    std::size_t sent = 0;
    // The sender only adds up the lengths, so the text is built and handed over but goes nowhere.
    // It refers to sent, which therefore has to outlive the channel.
    fw::Channel channel(
        1, std::make_shared<fw::Channel::Sender>([&sent](std::string t) { sent += t.size(); }));
    const platform::MixFormat format{2, kIn, 32, true};
    std::vector<float> work;
    // Reserved once. The clear() before each packet keeps the memory, so the loop does not
    // allocate it again each time.
    work.reserve(4096);
    for (auto _ : state) {
        for (std::size_t at = 0; at < mono.size(); at += kPacket) {
            platform::CapturePacket p;
            // at counts frames and the mix has two floats a frame, so the second packet, at frame
            // 480, begins at float 960.
            p.data = reinterpret_cast<const unsigned char*>(stereo.data() + at * 2);
            p.frames = kPacket;
            work.clear();
            mix_down(p, format, work);
            send_pcm(channel, resample_to_i16(work, kIn, 24000));
        }
    }
    // The time per iteration is the CPU per second of sound.
    benchmark::DoNotOptimize(sent);
}
BENCHMARK(BM_live_path_per_second)->Unit(benchmark::kMicrosecond);

// --- Aliasing: a 10 kHz tone (above the 8 kHz output Nyquist) down to 16 kHz ------------------

double tone_power_db(const std::vector<float>& x, double freq, double rate) {
    // Single-bin DFT power of the tone, relative to a full-scale-amplitude sine.
    double re = 0, im = 0;
    // Compares the signal with both a cosine and a sine, so the result does not depend on the
    // tone's phase, which each converter delays differently.
    for (std::size_t i = 0; i < x.size(); ++i) {
        double ph = 2 * kPi * freq * double(i) / rate;
        re += x[i] * std::cos(ph);
        im -= x[i] * std::sin(ph);
    }
    // Over whole cycles a sine of amplitude A sums to A * n / 2, and the 2 / n undoes that: 0.5
    // comes out as 0.5, or -6.0 dB.
    double amp = 2 * std::sqrt(re * re + im * im) / double(x.size());
    // The floor stands in for log10(0) when the tone is absent, so the lowest value shown is -240
    // dB.
    return 20 * std::log10(std::max(amp, 1e-12));
}

std::vector<float> tone(double freq, std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f * float(std::sin(2 * kPi * freq * i / kIn));
    return v;
}

// Works packet by packet as the capture path does, so whatever happens at packet edges is in the
// result. A last part shorter than a packet is left out.
std::vector<float> ours(const std::vector<float>& in, unsigned out_rate) {
    std::vector<float> out;
    for (std::size_t at = 0; at + kPacket <= in.size(); at += kPacket) {
        auto b = resample_to_i16(in.data() + at, kPacket, kIn, out_rate);
        // Joins two bytes, low one first, into a signed sample and scales it to the range of the
        // others: bytes 0x00 and 0x40 make 16,384, which is 0.5.
        for (std::size_t i = 0; i + 1 < b.size(); i += 2)
            out.push_back(float(std::int16_t(b[i] | (b[i + 1] << 8))) / 32768.0f);
    }
    return out;
}

std::vector<float> soxr_hq(const std::vector<float>& in, unsigned out_rate) {
    // As long as the input, which is enough because the output rate is lower; then cut to what was
    // made.
    std::vector<float> out(in.size());
    size_t done = 0, made = 0;
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    // With no io spec soxr reads and writes 32-bit floats, so this figure has no 16-bit rounding
    // in it, unlike ours().
    soxr_oneshot(kIn, out_rate, 1, in.data(), in.size(), &done, out.data(), out.size(), &made,
                 nullptr, &q, nullptr);
    out.resize(made);
    return out;
}

std::vector<float> speex_q3(const std::vector<float>& in, unsigned out_rate) {
    int err = 0;
    SpeexResamplerState* r = speex_resampler_init(1, kIn, out_rate, 3, &err);
    std::vector<float> out(in.size());
    spx_uint32_t in_len = spx_uint32_t(in.size()), out_len = spx_uint32_t(out.size());
    speex_resampler_process_float(r, 0, in.data(), &in_len, out.data(), &out_len);
    speex_resampler_destroy(r);
    out.resize(out_len);
    return out;
}

void print_aliasing() {
    const unsigned out_rate = 16000;
    // The output can't hold anything above 8 kHz, so what is left of 10 kHz shows up at 16 - 10 =
    // 6 kHz. The 1 kHz tone checks that a wanted sound is kept.
    const auto high = tone(10000, kIn);  // folds to 6 kHz
    const auto low = tone(1000, kIn);
    std::printf("aliasing, 48 kHz -> 16 kHz, 0.5-amplitude tones (dB re full scale):\n");
    std::printf("  %-16s %16s %16s\n", "", "10 kHz -> 6 kHz", "1 kHz kept");
    struct Row {
        const char* name;
        std::vector<float> (*fn)(const std::vector<float>&, unsigned);
    };
    for (Row r :
         {Row{"resample_to_i16", ours}, Row{"soxr HQ", soxr_hq}, Row{"speexdsp q3", speex_q3}}) {
        // Skip the filters' start-up: measure the second half.
        auto a = r.fn(high, out_rate);
        auto b = r.fn(low, out_rate);
        // One second at 16 kHz leaves about 8,000 samples, which hold 3,000 cycles of 6 kHz and
        // 500 of 1 kHz. Whole cycles matter to the level computed by tone_power_db().
        a.erase(a.begin(), a.begin() + std::ptrdiff_t(a.size() / 2));
        b.erase(b.begin(), b.begin() + std::ptrdiff_t(b.size() / 2));
        std::printf("  %-16s %16.1f %16.1f\n", r.name, tone_power_db(a, 6000, out_rate),
                    tone_power_db(b, 1000, out_rate));
    }
}

// --- The real capture thread's CPU, with a sound server ---------------------------------------

double process_cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Plays `seconds` of sound into the default sink (an idle sink's monitor sends in bursts).
pid_t play_sound(double seconds) {
    char path[] = "/tmp/vl-bench-XXXXXX.wav";
    // The 4 is the length of ".wav", which mkstemps leaves in place while it writes over the X's
    // before it.
    int fd = mkstemps(path, 4);
    if (fd < 0) return -1;
    const auto n = std::size_t(seconds * kIn);
    const auto mono = speechlike(n);
    auto put32 = [&](std::string& s, std::uint32_t v) { s.append(reinterpret_cast<char*>(&v), 4); };
    auto put16 = [&](std::string& s, std::uint16_t v) { s.append(reinterpret_cast<char*>(&v), 2); };
    std::string w = "RIFF";
    // A frame is two 16-bit samples, 4 bytes. The 4 s asked for below make 192,000 frames, or
    // 768,000 bytes of data.
    put32(w, std::uint32_t(36 + n * 4));
    w += "WAVEfmt ";
    put32(w, 16);
    put16(w, 1);
    put16(w, 2);
    put32(w, kIn);
    put32(w, kIn * 4);
    put16(w, 4);
    put16(w, 16);
    w += "data";
    put32(w, std::uint32_t(n * 4));
    for (float v : mono) {
        auto q = std::uint16_t(std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
        put16(w, q);
        put16(w, q);
    }
    // A short write counts as a failure too. The caller takes -1, which a failed fork also gives,
    // as no player to wait for.
    if (write(fd, w.data(), w.size()) != ssize_t(w.size())) {
        close(fd);
        return -1;
    }
    close(fd);
    pid_t pid = fork();
    if (pid == 0) {
        // A call program plays with a short buffer, as here.
        execlp("paplay", "paplay", "--latency-msec=20", path, static_cast<char*>(nullptr));
        // Reached only if paplay could not be started. _exit skips the exit handlers and the stdio
        // buffers copied from the parent, whose pending output would otherwise be printed twice.
        _exit(127);
    }
    return pid;
}

void print_real_capture_cpu() {
    std::size_t bytes = 0, messages = 0;
    // The sender can run on the capture thread while this function reads the counts, so both sides
    // take the lock. The sender holds references to these locals, so the capture has to be stopped
    // before they go.
    std::mutex mu;
    fw::Channel channel(1, std::make_shared<fw::Channel::Sender>([&](std::string t) {
                            std::lock_guard lk(mu);
                            bytes += t.size();
                            ++messages;
                        }));
    auto started = start_loopback_capture(24000, channel);
    // Without a sound server to capture from, this part is skipped and the other measurements
    // still run.
    if (!started) {
        std::printf("real capture CPU: skipped (%s)\n", started.error().c_str());
        return;
    }
    const double seconds = 3.0;
    // 4 s of sound cover the 0.3 s of settling and the 3 s measured. Making the file costs CPU in
    // this process, so it has to come before cpu0 is read.
    pid_t player = play_sound(seconds + 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto before = capture_info();
    std::size_t messages0 = 0;
    {
        std::lock_guard lk(mu);
        messages0 = messages;
    }
    // Read last before the wait and first after it, so the snapshots and the lock stay out of the
    // figure.
    double cpu0 = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double cpu = process_cpu_seconds() - cpu0;
    auto after = capture_info();
    std::size_t sent_messages = 0;
    {
        std::lock_guard lk(mu);
        sent_messages = messages - messages0;
    }
    // The difference of two snapshots leaves out what was sent while settling. If either one is
    // missing, it counts as no sound.
    const double samples = before && after ? double(after->frames_sent - before->frames_sent) : 0.0;
    stop_capture();
    if (player > 0) waitpid(player, nullptr, 0);
    // The server may hand an idle sink's monitor over in bursts: count the sound that came.
    const double captured = samples / 24000.0;
    // The first figure divides by the sound that arrived, the percentage by the 3 s waited: 6 ms
    // of CPU with 2.5 s captured gives 2.40 ms and 0.200 %. With nothing captured it shows 0
    // instead of dividing by zero.
    std::printf(
        "real capture at 24 kHz while sound plays (thread, server client, message text): "
        "%.2f ms CPU per second of captured sound (%.3f %% of one core; %.2f s of sound "
        "in %.1f s, %.0f messages a second)\n",
        captured > 0 ? 1000.0 * cpu / captured : 0.0, 100.0 * cpu / seconds, captured, seconds,
        double(sent_messages) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    // Both reports run before the benchmarks, so the capture has been stopped by the time the
    // converters are timed.
    print_aliasing();
    print_real_capture_cpu();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
