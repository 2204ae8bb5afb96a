// Real loopback through a PulseAudio server: a known sound is played into the default sink
// and what arrives on the page channel is matched against it. Skipped when no server answers.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "capture.h"
#include "i18n.h"
#include "log.h"
#include "pcm_channel.h"
#include "temp_dir.h"

extern char** environ;

using namespace velisto::audio;
using Clock = std::chrono::steady_clock;

namespace {

TempDir& data_folder() {
    static auto* d = new TempDir();
    return *d;
}

bool pulse_answers(std::string* why) {
    auto dev = platform::make_pulse_loopback("no server");
    auto r = dev->start([] { return false; });
    dev->stop();
    if (!r) *why = r.error();
    return bool(r);
}

// Band-limited noise: random, so the match has one place only, and smooth enough that a
// fraction of a sample of offset between packets keeps it recognisable.
std::vector<float> known_sound(std::size_t n) {
    std::mt19937 rng(1234);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    float s[4] = {0, 0, 0, 0};
    const float k = 0.08f;  // one-pole low-pass, about 600 Hz at 48 kHz, four times
    std::vector<float> out;
    for (std::size_t i = 0; i < n + 2000; ++i) {
        float v = noise(rng);
        for (float& st : s) v = st += k * (v - st);
        if (i >= 2000) out.push_back(v);  // skip the filter's warm-up: full level at once
    }
    double e = 0;
    for (float v : out) e += double(v) * v;
    const float gain = 0.3f / float(std::sqrt(e / double(out.size())));
    for (float& v : out) v = std::clamp(v * gain, -0.99f, 0.99f);
    return out;
}

void write_stereo_wav(const std::string& path, const std::vector<float>& mono, unsigned rate) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t data = std::uint32_t(mono.size() * 4);
    f.write("RIFF", 4);
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(data);
    for (float v : mono) {
        auto s = static_cast<std::int16_t>(std::lround(v * 32767.0f));
        u16(std::uint16_t(s));
        u16(std::uint16_t(s));
    }
}

int run_paplay(const std::string& path, const char* latency = nullptr) {
    const char* argv[] = {"paplay", latency ? latency : path.c_str(),
                          latency ? path.c_str() : nullptr, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double correlation(const std::vector<std::int16_t>& a, std::size_t at, const std::vector<float>& b,
                   std::size_t bt, std::size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double x = a[at + i], y = b[bt + i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// How a capture `got` holds the reference sound `ref` (both at `rate`).
struct Match {
    bool found = false;
    std::size_t lag = 0;    // where the sound starts in `got`
    double onset = -1;      // match of its first 100 ms
    double before_rms = 0;  // level of the 10 ms before it
    std::size_t lead = 0;   // samples of digital silence at its very start
    double worst = 1;       // poorest 20 ms window after the lead
    std::size_t worst_at = 0;
    int drift = 0, worst_step = 0;
};

Match match_capture(const std::vector<std::int16_t>& got, const std::vector<float>& ref,
                    std::size_t rate) {
    Match m;
    // Where the sound starts: the best match of its first 100 ms near the first loud sample.
    std::size_t onset = 0;
    while (onset < got.size() && std::abs(got[onset]) <= 3000) ++onset;
    const std::size_t probe = rate / 10, reach = rate / 50;
    for (std::size_t l = onset > reach ? onset - reach : 0; l <= onset + reach; ++l) {
        if (l + ref.size() > got.size()) break;
        double c = correlation(got, l, ref, 0, probe);
        if (c > m.onset) m.onset = c, m.lag = l, m.found = true;
    }
    if (!m.found) return m;
    const std::size_t lag = m.lag;
    const std::size_t quiet = rate / 100;
    double before = 0;
    for (std::size_t i = lag >= quiet ? lag - quiet : 0; i < lag; ++i)
        before += double(got[i]) * got[i];
    m.before_rms = std::sqrt(before / double(quiet));
    // The monitor hands on what the sink rendered ahead of time: when the player joins, up to
    // that much (10 ms, the monitor's latency) was already rendered as silence and is not
    // sent again. Measured under load: 4 to 9 ms of the start, never anything later.
    while (m.lead < ref.size() && got[lag + m.lead] == 0) ++m.lead;

    // Every 20 ms of the sound is where it belongs. Each packet drops its fraction of an output
    // sample, so the match may creep by a few samples; a dropped or repeated buffer would
    // move all the rest by a whole buffer (240 samples), and a swapped one matches nowhere.
    const std::size_t win = rate / 50;
    int shift = 0;
    for (std::size_t w = m.lead; w + win <= ref.size(); w += win) {
        double wb = -1;
        int ws = shift;
        for (int d = shift - 4; d <= shift + 4; ++d) {
            if (std::ptrdiff_t(lag + w) + d < 0 || lag + w + d + win > got.size()) continue;
            double c = correlation(got, lag + w + d, ref, w, win);
            if (c > wb) wb = c, ws = d;
        }
        if (wb < m.worst) m.worst = wb, m.worst_at = w;
        m.worst_step = std::max(m.worst_step, std::abs(ws - shift));
        shift = ws;
    }
    m.drift = shift;
    return m;
}

// What the checks of a real capture accept: "" or the reason for refusing it.
std::string verdict(const Match& m, std::size_t rate) {
    if (!m.found) return "the sound was cut short";
    if (m.onset <= 0.95) return "the first 100 ms of the sound are not what was played";
    if (m.before_rms >= 30.0) return "sound before the sound's start";
    if (m.lead > rate / 100) return "more of the start missing than the monitor renders ahead";
    if (m.worst <= 0.95) return "a 20 ms window does not match";
    if (m.worst_step > 2) return "a jump in the middle";
    if (std::abs(m.drift) > 12) return "drift";
    return "";
}

}  // namespace

// The comparison itself, on made-up captures: it lets through what the sound server does and
// catches what a fault of the capture path would do to the stream.
TEST(LoopbackComparison, CatchesLostDoubledAndSwappedBuffers) {
    constexpr std::size_t kRate = 24000, kBuf = 240;
    const auto sound = known_sound(kRate);
    std::vector<float> ref;
    for (float v : sound) ref.push_back(std::round(v * 32767.0f));
    auto capture = [&](const std::function<void(std::vector<std::int16_t>&)>& edit) {
        std::vector<std::int16_t> got(kRate / 5, 0);  // silence before the sound
        std::vector<std::int16_t> body(ref.begin(), ref.end());
        edit(body);
        got.insert(got.end(), body.begin(), body.end());
        got.insert(got.end(), kRate / 5, 0);
        return got;
    };
    using Body = std::vector<std::int16_t>;
    const std::size_t mid = kRate / 2 / kBuf * kBuf;
    struct Case {
        const char* name;
        std::function<void(Body&)> edit;
        bool accepted;
    };
    const Case cases[] = {
        {"intact", [](Body&) {}, true},
        {"start rendered as silence before the player joined (9 ms)",
         [](Body& b) { std::fill(b.begin(), b.begin() + 216, 0); }, true},
        {"a sample dropped now and then (packets of odd length)",
         [](Body& b) {
             for (std::size_t at : {9000u, 5000u, 2000u}) b.erase(b.begin() + at);
         },
         true},
        {"start missing for longer than the monitor renders ahead (30 ms)",
         [](Body& b) { std::fill(b.begin(), b.begin() + 720, 0); }, false},
        {"a buffer lost", [&](Body& b) { b.erase(b.begin() + mid, b.begin() + mid + kBuf); },
         false},
        {"a buffer doubled",
         [&](Body& b) {
             Body again(b.begin() + mid, b.begin() + mid + kBuf);
             b.insert(b.begin() + mid + kBuf, again.begin(), again.end());
         },
         false},
        {"two buffers swapped",
         [&](Body& b) {
             std::swap_ranges(b.begin() + mid, b.begin() + mid + kBuf, b.begin() + mid + kBuf);
         },
         false},
        {"a buffer of silence in the middle",
         [&](Body& b) { std::fill(b.begin() + mid, b.begin() + mid + kBuf, 0); }, false},
    };
    for (const auto& c : cases) {
        const Match m = match_capture(capture(c.edit), ref, kRate);
        const std::string v = verdict(m, kRate);
        EXPECT_EQ(v.empty(), c.accepted) << c.name << ": " << (v.empty() ? "accepted" : v);
    }
}

TEST(RealLoopback, PlayedSoundArrivesWholeAndInOrder) {
    std::string why;
    if (!pulse_answers(&why))
        GTEST_SKIP() << "no PulseAudio server answers (" << why << "); scripts/test.sh starts one";
    std::filesystem::create_directories(data_folder() / "logs");
    set_data_dir(data_folder().path());

    constexpr unsigned kRate = 48000, kTarget = 24000;
    const auto sound = known_sound(kRate * 3 / 2);  // 1.5 s
    const auto wav = (data_folder() / "known.wav").string();
    write_stereo_wav(wav, sound, kRate);
    // What the page should get: the played samples, as the converter makes them.
    std::vector<float> quantised;
    for (float v : sound) quantised.push_back(std::lround(v * 32767.0f) / 32768.0f);
    const auto ref_bytes = resample_to_i16(quantised, kRate, kTarget);
    std::vector<float> ref;
    for (std::size_t i = 0; i + 1 < ref_bytes.size(); i += 2)
        ref.push_back(float(std::int16_t(ref_bytes[i] | (ref_bytes[i + 1] << 8))));

    PcmRecorder rec;
    ASSERT_TRUE(start_loopback_capture(kTarget, rec.channel()));
    ASSERT_TRUE(rec.wait_for_count(5, 2000)) << "the monitor sends even in silence";
    const auto played_at = Clock::now();
    ASSERT_EQ(run_paplay(wav), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto stop_asked = Clock::now();
    stop_capture();
    const auto stop_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - stop_asked).count();
    std::printf("vl_stop's capture stop took %.2f ms\n", stop_ms);

    // Samples in arrival order, with the arrival time of the first loud one.
    std::vector<std::int16_t> got;
    std::optional<Clock::time_point> first_loud;
    for (const auto& m : rec.messages()) {
        auto arr = json::parse(m.text);
        ASSERT_EQ(arr.size() % 2, 0u);
        for (std::size_t i = 0; i < arr.size(); i += 2) {
            got.push_back(std::int16_t(arr[i].get<int>() | (arr[i + 1].get<int>() << 8)));
            if (!first_loud && m.at > played_at && std::abs(got.back()) > 3000) first_loud = m.at;
        }
    }
    ASSERT_TRUE(first_loud) << "nothing of the sound arrived";
    std::printf(
        "sound played -> first loud samples on the channel: %.1f ms (paplay start "
        "included)\n",
        std::chrono::duration<double, std::milli>(*first_loud - played_at).count());

    const Match m = match_capture(got, ref, kTarget);
    std::printf(
        "onset match %.4f at sample %zu; first %.1f ms of the sound never reached the "
        "monitor\n",
        m.onset, m.lag, m.lead * 1000.0 / kTarget);
    std::printf(
        "worst 20 ms window match %.4f at %.0f ms, drift at the end %d samples, largest "
        "step %d\n",
        m.worst, m.worst_at * 1000.0 / kTarget, m.drift, m.worst_step);
    EXPECT_EQ(verdict(m, kTarget), "");
}

// A player with a short buffer makes the sink render in pieces of a few ms; the page still
// gets one message per look at the device, not one per piece, and no sound goes missing.
TEST(RealLoopback, ShortPiecesArriveAsOneMessagePerLook) {
    std::string why;
    if (!pulse_answers(&why)) GTEST_SKIP() << "no PulseAudio server answers (" << why << ")";
    std::filesystem::create_directories(data_folder() / "logs");
    set_data_dir(data_folder().path());
    const auto wav = (data_folder() / "short-pieces.wav").string();
    write_stereo_wav(wav, known_sound(48000), 48000);

    PcmRecorder rec;
    ASSERT_TRUE(start_loopback_capture(16000, rec.channel()));
    ASSERT_TRUE(rec.wait_for_count(3, 3000));
    const auto from = rec.count();
    const auto t0 = Clock::now();
    ASSERT_EQ(run_paplay(wav, "--latency-msec=8"), 0);
    // What was captured by the end may still be on its way on a loaded machine.
    constexpr double kLag = 300;
    std::this_thread::sleep_for(std::chrono::milliseconds(int(kLag)));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const auto msgs = rec.messages();
    stop_capture();

    std::size_t samples = 0;
    for (std::size_t i = from; i < msgs.size(); ++i)
        samples += json::parse(msgs[i].text).size() / 2;
    const double count = double(msgs.size() - from);
    std::printf("%.0f messages in %.0f ms, %.0f ms of sound\n", count, ms, samples / 16.0);
    EXPECT_LE(count, ms / 10.0 * 1.3 + 5) << "a message per rendered piece";
    EXPECT_GE(samples / 16.0, (ms - kLag) * 0.8) << "sound went missing";
}

TEST(RealLoopback, NoServerIsNoSpeaker) {
    std::filesystem::create_directories(data_folder() / "logs");
    set_data_dir(data_folder().path());
    const char* old = getenv("PULSE_SERVER");
    std::string saved = old ? old : "";
    setenv("PULSE_SERVER", ("unix:" + (data_folder() / "no-such-socket").string()).c_str(), 1);
    PcmRecorder rec;
    auto r = start_loopback_capture(16000, rec.channel());
    if (old)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    ASSERT_FALSE(r);
    const std::string prefix = translate("vl.err.no_speaker") + ": ";
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), prefix.size()) << "the server's own reason follows";
    EXPECT_FALSE(capture_info());
    std::printf("%s\n", r.error().c_str());
}
