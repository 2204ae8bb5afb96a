// The capture path without a sound server: the WAV reader, the converter, the mix-down, the
// file source's pacing, the stream commands and the loopback thread over a scripted device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "audio_commands.h"
#include "capture.h"
#include "i18n.h"
#include "log.h"
#include "loopback.h"
#include "pcm.h"
#include "pcm_channel.h"
#include "temp_dir.h"
#include "test_wav.h"

using namespace velisto::audio;
using Clock = std::chrono::steady_clock;

namespace {

// One data folder for the whole program (the log's folder can be set only once).
TempDir& data_folder() {
    static auto* d = new TempDir();
    return *d;
}

std::string read_log() {
    std::ifstream f(data_folder() / "logs/app.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void set_test_mode(bool on) {
    if (on)
        setenv("APP_DATA_DIR", data_folder().path().c_str(), 1);
    else
        unsetenv("APP_DATA_DIR");
}

class Env : public testing::Environment {
  public:
    void SetUp() override {
        std::filesystem::create_directories(data_folder() / "logs");
        set_data_dir(data_folder().path());
        static std::function<void()> hook;
        register_audio_commands(hook);
    }
    void TearDown() override { stop_capture(); }
};
const auto* const g_env = testing::AddGlobalTestEnvironment(new Env);

// --- WAV fixtures --------------------------------------------------------------------------

std::string le16(unsigned v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
std::string chunk(const std::string& id, const std::string& body, std::uint32_t declared) {
    std::string c = id + le32(declared) + body;
    if (body.size() % 2) c.push_back('\0');  // pad byte
    return c;
}
std::string chunk(const std::string& id, const std::string& body) {
    return chunk(id, body, std::uint32_t(body.size()));
}
std::string fmt(unsigned channels, std::uint32_t rate, unsigned bits) {
    return chunk("fmt ",
                 le16(1) + le16(channels) + le32(rate) + le32(rate * 2) + le16(2) + le16(bits));
}
std::string samples16(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s += le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(x)));
    return s;
}
std::string riff(const std::string& chunks) {
    return "RIFF" + le32(std::uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

std::string write_file(const std::string& name, const std::string& bytes) {
    auto path = data_folder() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

}  // namespace

TEST(LoadTestWav, ReadsAndRefusesTable) {
    const std::string long_riff_pad(32, '\0');  // keeps small files above 43 bytes
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: success
        std::uint32_t rate = 0;
        std::vector<float> samples = {};
    };
    const Case cases[] = {
        {"stereo mean",
         riff(fmt(2, 22050, 16) + chunk("data", samples16({16384, 0, -32768, 32767}))),
         "",
         22050,
         {0.25f, (-1.0f + 32767.0f / 32768.0f) / 2.0f}},
        {"zero channels read as mono",
         riff(fmt(0, 8000, 16) + chunk("data", samples16({8192, -8192}))),
         "",
         8000,
         {0.25f, -0.25f}},
        {"no fmt chunk: 16 kHz mono",
         riff(chunk("LIST", long_riff_pad) + chunk("data", samples16({16384}))),
         "",
         16000,
         {0.5f}},
        {"odd chunk is padded",
         riff(chunk("junk", "abc") + fmt(1, 11025, 16) + chunk("data", samples16({-16384, 4096}))),
         "",
         11025,
         {-0.5f, 0.125f}},
        {"short fmt chunk passed over",
         riff(chunk("fmt ", std::string(14, '\x07')) + chunk("data", samples16({16384, 1}))),
         "",
         16000,
         {0.5f, 1.0f / 32768.0f}},
        {"partial frame dropped",
         riff(fmt(2, 16000, 16) + chunk("data", samples16({100, 300, 5}))),
         "",
         16000,
         {200.0f / 32768.0f}},
        {"data past the end keeps what is there",
         riff(fmt(1, 16000, 16) + chunk("data", samples16({16384, -16384}), 1000)),
         "",
         16000,
         {0.5f, -0.5f}},
        {"fmt after data is not read",
         riff(fmt(1, 16000, 16) + chunk("data", samples16({16384})) + fmt(2, 44100, 8)),
         "",
         16000,
         {0.5f}},
        {"empty data chunk", riff(fmt(1, 16000, 16) + chunk("data", "")), "", 16000, {}},
        {"8-bit", riff(fmt(1, 8000, 8) + chunk("data", "abcd")), "chi ho tro WAV PCM 16-bit"},
        {"24-bit", riff(fmt(1, 8000, 24) + chunk("data", "abcdef")), "chi ho tro WAV PCM 16-bit"},
        {"no data chunk", riff(fmt(1, 8000, 16) + chunk("LIST", long_riff_pad)),
         "chi ho tro WAV PCM 16-bit"},
        {"chunk runs past the end", riff(fmt(1, 8000, 16) + chunk("LIST", long_riff_pad, 5000)),
         "chi ho tro WAV PCM 16-bit"},
        {"43 bytes", riff(fmt(1, 8000, 16)).substr(0, 43) + std::string(43 - 36, 'x'),
         "file WAV qua ngan"},
        {"not RIFF", "RIFX" + riff(fmt(1, 8000, 16) + chunk("data", samples16({1}))).substr(4),
         "khong phai file RIFF/WAVE hop le"},
        {"not WAVE", "RIFF" + le32(40) + "AVI " + fmt(1, 8000, 16) + chunk("data", "ab"),
         "khong phai file RIFF/WAVE hop le"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = write_file("case" + std::to_string(i++) + ".wav", c.bytes);
        auto r = load_test_wav(path);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->rate, c.rate);
        ASSERT_EQ(r->samples.size(), c.samples.size());
        for (std::size_t k = 0; k < c.samples.size(); ++k)
            EXPECT_FLOAT_EQ(r->samples[k], c.samples[k]) << "sample " << k;
    }
}

TEST(LoadTestWav, PathErrors) {
    EXPECT_EQ(load_test_wav(std::nullopt).error(), "file_path");
    auto missing = (data_folder() / "nope.wav").string();
    EXPECT_EQ(load_test_wav(missing).error(), "khong tim thay file WAV: " + missing);
    EXPECT_EQ(load_test_wav(data_folder().path().string()).error(),
              "khong tim thay file WAV: " + data_folder().path().string());
    auto target = write_file("real.wav", riff(fmt(1, 8000, 16) + chunk("data", samples16({1}))));
    auto link = (data_folder() / "link.wav").string();
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(load_test_wav(link).error(), "khong tim thay file WAV: " + link);
}

TEST(LoadTestWav, ChunkPositionOverflow) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(next_chunk_position(12, 5), 12u + 8u + 6u);
    EXPECT_EQ(next_chunk_position(12, 4), 24u);
    EXPECT_FALSE(next_chunk_position(max - 10, 4));
    EXPECT_FALSE(next_chunk_position(max - 12, 5));  // only the pad byte overflows
    EXPECT_FALSE(next_chunk_position(max - 13, 5));
    EXPECT_EQ(next_chunk_position(max - 14, 5), max);
}

namespace {
std::vector<std::int16_t> as_i16(const Pcm16& b) {
    std::vector<std::int16_t> v;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        v.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    return v;
}
}  // namespace

TEST(ResampleToI16, Table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> in;
        std::uint32_t s, t;
        std::vector<std::int16_t> want;
    };
    const Case cases[] = {
        {"empty", {}, 16000, 16000, {}},
        {"source rate 0", {0.5f}, 0, 16000, {}},
        {"target rate 0", {0.5f}, 16000, 0, {}},
        {"equal rates: scaled by 32767 and rounded half away from zero",
         {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.0f / 65534.0f, -1.0f / 65534.0f},
         24000,
         24000,
         {0, 16384, -16384, 32767, -32767, 1, -1}},
        {"clamped", {1.5f, -3.0f, 2.0f, -1.0001f}, 16000, 16000, {32767, -32767, 32767, -32767}},
        {"infinity gives 0: its own difference is not a number", {inf, -inf}, 16000, 16000, {0, 0}},
        {"NaN gives 0", {nan, 0.25f}, 16000, 16000, {0, 8192}},
        {"8 kHz to 16 kHz",
         {0.2f, 0.4f, 0.6f},
         8000,
         16000,
         {6553, 9830, 13107, 16384, 19660, 19660}},
        {"48 kHz to 24 kHz takes every other",
         {0.1f, 0.9f, 0.2f, 0.9f, 0.3f, 0.9f},
         48000,
         24000,
         {3277, 6553, 9830}},
        {"fraction of output dropped", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 48000, 16000, {3277}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(as_i16(resample_to_i16(c.in, c.s, c.t)), c.want);
    }
}

TEST(ResampleToI16, PacketLengths) {
    struct Case {
        std::size_t frames;
        std::uint32_t s, t;
        std::size_t samples;
    };
    for (auto c :
         {Case{480, 48000, 24000, 240}, Case{441, 44100, 16000, 160}, Case{1024, 44100, 16000, 371},
          Case{480, 48000, 16000, 160}, Case{1, 48000, 16000, 0}}) {
        std::vector<float> in(c.frames, 0.1f);
        EXPECT_EQ(resample_to_i16(in, c.s, c.t).size(), c.samples * 2)
            << c.frames << " frames " << c.s << " -> " << c.t;
    }
}

TEST(ResampleToI16, LittleEndianBytes) {
    auto b = resample_to_i16(std::vector<float>{1.0f / 32767.0f, -1.0f / 32767.0f}, 8000, 8000);
    EXPECT_EQ(pcm_json_text(b), "[1,0,255,255]");
    EXPECT_EQ(pcm_json_text(Pcm16{}), "[]");
    EXPECT_EQ(pcm_json_text(Pcm16{0, 9, 10, 99, 100, 255}), "[0,9,10,99,100,255]");
}

TEST(MixDown, FormatsTable) {
    auto f32 = [](std::initializer_list<float> v) {
        std::string s(v.size() * 4, '\0');
        std::memcpy(s.data(), std::data(v), s.size());
        return s;
    };
    struct Case {
        const char* name;
        platform::MixFormat format;
        std::string data;
        std::uint32_t frames;
        bool silent;
        std::vector<float> want;
    };
    const Case cases[] = {
        {"float stereo mean",
         {2, 48000, 32, true},
         f32({0.5f, 0.25f, -1.0f, 0.0f}),
         2,
         false,
         {0.375f, -0.5f}},
        {"float, 0 channels as mono",
         {0, 48000, 32, true},
         f32({0.5f, 0.25f}),
         2,
         false,
         {0.5f, 0.25f}},
        {"16-bit integer stereo",
         {2, 44100, 16, false},
         samples16({16384, -16384, 8192, 8192}),
         2,
         false,
         {0.0f, 0.25f}},
        {"16-bit float tag read as integer",
         {1, 44100, 16, true},
         samples16({16384}),
         1,
         false,
         {0.5f}},
        {"silent packet gives zeros",
         {2, 48000, 32, true},
         f32({0.5f, 0.5f, 0.5f, 0.5f}),
         2,
         true,
         {0.0f, 0.0f}},
        {"24-bit sends nothing", {2, 48000, 24, false}, std::string(12, '\x11'), 2, false, {}},
        {"32-bit integer sends nothing",
         {2, 48000, 32, false},
         std::string(16, '\x11'),
         2,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CapturePacket p;
        p.data = reinterpret_cast<const unsigned char*>(c.data.data());
        p.frames = c.frames;
        p.silent = c.silent;
        std::vector<float> out;
        mix_down(p, c.format, out);
        EXPECT_EQ(out, c.want);
    }
    platform::CapturePacket gap;
    gap.frames = 3;
    std::vector<float> out{9.0f};
    mix_down(gap, {2, 48000, 32, true}, out);
    EXPECT_EQ(out, (std::vector<float>{9.0f, 0.0f, 0.0f, 0.0f}));
}

// --- The file source and the commands -------------------------------------------------------

namespace {

std::string one_second_wav() {
    std::string data;
    for (int i = 0; i < 16000; ++i)
        data +=
            le16(static_cast<std::uint16_t>(static_cast<std::int16_t>((i % 200) * 100 - 10000)));
    return riff(fmt(1, 16000, 16) + chunk("data", data));
}

json stream_args(std::string source, json rate, json file_path = nullptr) {
    return json{{"source", std::move(source)},
                {"rate", std::move(rate)},
                {"filePath", std::move(file_path)},
                {"onPcm", "__CHANNEL__:7"}};
}

bool wait_until(const std::function<bool()>& f, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(StreamCommands, RefusalsTable) {
    auto wav = write_file("ok.wav", one_second_wav());
    struct Case {
        const char* name;
        bool test_mode;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"rate first, even for an unknown source", true, stream_args("nope", 44100), "rate"},
        {"rate 0", false, stream_args("system", 0), "rate"},
        {"system in test mode", true, stream_args("system", 16000),
         "test: khong thu am thanh may that"},
        {"file outside test mode", false, stream_args("file", 16000, wav), "source"},
        {"source names are case-sensitive", true, stream_args("File", 16000, wav), "source"},
        {"file without a path", true, stream_args("file", 24000), "file_path"},
        {"rate as text", true, stream_args("file", "16000", wav),
         "invalid args `rate` for command `vl_start_stream`: invalid type: string \"16000\", "
         "expected u32"},
    };
    PcmRecorder rec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_test_mode(c.test_mode);
        auto res = call_with_channel("vl_start_stream", c.args, rec);
        ASSERT_TRUE(res->wait());
        EXPECT_FALSE(res->ok());
        EXPECT_EQ(res->text(), c.error);
    }
    EXPECT_FALSE(capture_info());
    EXPECT_EQ(rec.count(), 0u);
    set_test_mode(false);
}

TEST(StreamCommands, BadChannelIsRefused) {
    set_test_mode(true);
    PcmRecorder rec;
    json args = stream_args("file", 16000, write_file("ok.wav", one_second_wav()));
    args["onPcm"] = "7";
    auto res = call_with_channel("vl_start_stream", args, rec);
    ASSERT_TRUE(res->wait());
    EXPECT_FALSE(res->ok());
    EXPECT_NE(res->text().find("`onPcm`"), std::string::npos) << res->text();
    set_test_mode(false);
}

TEST(FileSource, OneSecondIsTwentyMessagesAtItsPace) {
    set_test_mode(true);
    PcmRecorder rec;
    auto start = Clock::now();
    auto res = call_with_channel(
        "vl_start_stream", stream_args("file", 16000, write_file("1s.wav", one_second_wav())), rec);
    ASSERT_TRUE(res->wait());
    ASSERT_TRUE(res->ok()) << res->text();
    EXPECT_EQ(res->text(), "null");
    ASSERT_TRUE(wait_until([] { return capture_info() && !capture_info()->capturing; }, 5000));

    auto info = capture_info();
    EXPECT_EQ(info->source, "file");
    EXPECT_EQ(info->rate, 16000u);
    EXPECT_EQ(info->frames_sent, 16000u);
    auto msgs = rec.messages();
    ASSERT_EQ(msgs.size(), 20u);
    for (const auto& m : msgs) EXPECT_EQ(json::parse(m.text).size(), 1600u);
    // 20 ms apart: the last message comes no sooner than 19 pauses after the start.
    EXPECT_GE(msgs.back().at - start, std::chrono::milliseconds(19 * 20));
    // The samples arrive as the file holds them (equal rates).
    auto got = rec.samples();
    ASSERT_EQ(got.size(), 16000u);
    for (int i : {0, 1, 199, 200, 15999}) {
        float v = float((i % 200) * 100 - 10000) / 32768.0f;
        EXPECT_EQ(got[i], static_cast<std::int16_t>(std::round(v * 32767.0f))) << i;
    }

    // The finished session stays until vl_stop, which joins it and logs once.
    auto before = count_of(read_log(), "velisto audio: da dung thu am");
    auto stop = call_with_channel("vl_stop", json::object(), rec);
    ASSERT_TRUE(stop->wait());
    EXPECT_EQ(stop->text(), "null");
    EXPECT_FALSE(capture_info());
    EXPECT_EQ(count_of(read_log(), "velisto audio: da dung thu am"), before + 1);
    set_test_mode(false);
}

TEST(FileSource, EmptyDataSendsNothingAndEnds) {
    set_test_mode(true);
    PcmRecorder rec;
    auto path = write_file("empty.wav", riff(fmt(1, 16000, 16) + chunk("data", "")));
    ASSERT_EQ(std::filesystem::file_size(path), 44u);
    auto res = call_with_channel("vl_start_stream", stream_args("file", 24000, path), rec);
    ASSERT_TRUE(res->wait());
    EXPECT_TRUE(res->ok()) << res->text();
    ASSERT_TRUE(wait_until([] { return capture_info() && !capture_info()->capturing; }, 2000));
    EXPECT_EQ(capture_info()->frames_sent, 0u);
    EXPECT_EQ(rec.count(), 0u);
    stop_capture();
    set_test_mode(false);
}

TEST(FileSource, ChunkSizeFollowsTheRate) {
    // 0.1 s at 16 kHz becomes 2400 samples at 24 kHz: two chunks of 2400 bytes.
    std::vector<float> in(1600, 0.1f);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    PcmRecorder rec;
    stream_file_audio(in, 16000, 24000, stop, sent, rec.channel());
    auto msgs = rec.messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(json::parse(msgs[0].text).size(), 2400u);
    EXPECT_EQ(json::parse(msgs[1].text).size(), 2400u);
    EXPECT_EQ(sent->load(), 2400u);
    EXPECT_TRUE(stop->load());
}

TEST(StreamCommands, SecondStartStopsTheFirstAndLogs) {
    set_test_mode(true);
    std::string long_data(2 * 16000 * 10, '\0');  // 10 s: still running when replaced
    auto path = write_file("10s.wav", riff(fmt(1, 16000, 16) + chunk("data", long_data)));
    PcmRecorder first, second;
    auto before = count_of(read_log(), "velisto audio: da dung thu am");

    auto a = call_with_channel("vl_start_stream", stream_args("file", 16000, path), first);
    ASSERT_TRUE(a->wait());
    ASSERT_TRUE(a->ok());
    ASSERT_TRUE(first.wait_for_count(2, 2000));

    // A file that fails to load leaves the running capture alone.
    auto bad =
        call_with_channel("vl_start_stream", stream_args("file", 16000, "/nonexistent"), second);
    ASSERT_TRUE(bad->wait());
    EXPECT_FALSE(bad->ok());
    ASSERT_TRUE(capture_info());
    EXPECT_TRUE(capture_info()->capturing);
    EXPECT_EQ(count_of(read_log(), "velisto audio: da dung thu am"), before);

    auto b = call_with_channel("vl_start_stream", stream_args("file", 24000, path), second);
    ASSERT_TRUE(b->wait());
    ASSERT_TRUE(b->ok());
    EXPECT_EQ(count_of(read_log(), "velisto audio: da dung thu am"), before + 1);
    std::size_t first_count = first.count();
    ASSERT_TRUE(second.wait_for_count(3, 2000));
    EXPECT_EQ(first.count(), first_count) << "the first capture kept sending";
    EXPECT_EQ(capture_info()->rate, 24000u);

    stop_capture();
    EXPECT_EQ(count_of(read_log(), "velisto audio: da dung thu am"), before + 2);
    set_test_mode(false);
}

TEST(StreamCommands, OverlappingStartsLeaveOneCapture) {
    set_test_mode(true);
    std::string long_data(2 * 16000 * 10, '\0');
    auto path = write_file("10s-b.wav", riff(fmt(1, 16000, 16) + chunk("data", long_data)));
    std::vector<PcmRecorder> recs(8);
    std::vector<std::shared_ptr<CaptureResolver>> calls;
    for (auto& r : recs)
        calls.push_back(call_with_channel("vl_start_stream", stream_args("file", 16000, path), r));
    for (auto& c : calls) {
        ASSERT_TRUE(c->wait());
        EXPECT_TRUE(c->ok()) << c->text();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    std::vector<std::size_t> counts;
    for (auto& r : recs) counts.push_back(r.count());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    int growing = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) growing += recs[i].count() > counts[i];
    EXPECT_EQ(growing, 1) << "exactly one capture still sends";
    stop_capture();
    set_test_mode(false);
}

TEST(StreamCommands, StopWithNothingRunning) {
    int cleared = 0, idle_seconds = 0;
    auto& hooks = stream_hooks();
    hooks.clear_live_flag = [&] { ++cleared; };
    hooks.schedule_idle_stop = [&](int s) { idle_seconds = s; };
    stop_capture();
    auto before = read_log();
    PcmRecorder rec;
    auto res = call_with_channel("vl_stop", json::object(), rec);
    ASSERT_TRUE(res->wait());
    EXPECT_TRUE(res->ok());
    EXPECT_EQ(res->text(), "null");
    EXPECT_EQ(read_log(), before);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(idle_seconds, 60);
    hooks = {};
}

// --- The loopback thread over a scripted device ----------------------------------------------

namespace {

// Hands out `packets` one after another, as a sound server would, then idles.
class ScriptedDevice : public platform::LoopbackDevice {
  public:
    struct Script {
        std::optional<std::string> start_error;
        bool hang_in_start = false;
        platform::MixFormat format{2, 48000, 32, true};
        std::vector<std::pair<std::string, bool>> packets;  // bytes, silent
        std::atomic<int> stops{0};
        std::atomic<int> released{0};
    };
    explicit ScriptedDevice(std::shared_ptr<Script> s) : s_(std::move(s)) {}

    tl::expected<platform::MixFormat, std::string> start(
        const std::function<bool()>& cancelled) override {
        while (s_->hang_in_start && !cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (s_->start_error) return tl::unexpected<std::string>(*s_->start_error);
        return s_->format;
    }
    tl::expected<std::uint32_t, std::string> next_packet_size() override {
        if (next_ >= s_->packets.size()) return 0u;
        return frames(s_->packets[next_].first);
    }
    void wait(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    tl::expected<platform::CapturePacket, std::string> get_buffer() override {
        const auto& [bytes, silent] = s_->packets[next_];
        platform::CapturePacket p;
        p.data = reinterpret_cast<const unsigned char*>(bytes.data());
        p.frames = frames(bytes);
        p.silent = silent;
        return p;
    }
    void release_buffer() override {
        ++next_;
        ++s_->released;
    }
    void stop() override { ++s_->stops; }

  private:
    std::uint32_t frames(const std::string& b) const {
        unsigned ch = s_->format.channels ? s_->format.channels : 1;
        return std::uint32_t(b.size() / (ch * s_->format.bits / 8));
    }
    std::shared_ptr<Script> s_;
    std::size_t next_ = 0;
};

std::shared_ptr<ScriptedDevice::Script> install_script() {
    auto script = std::make_shared<ScriptedDevice::Script>();
    set_loopback_factory([script] { return std::make_unique<ScriptedDevice>(script); });
    return script;
}

std::string float_frames(std::size_t n, float value) {
    std::string s(n * 4, '\0');
    for (std::size_t i = 0; i < n; ++i) std::memcpy(s.data() + i * 4, &value, 4);
    return s;
}

}  // namespace

TEST(LoopbackThread, SendsEveryPacketAtTheTargetRate) {
    set_test_mode(false);
    auto script = install_script();
    script->packets = {{float_frames(960, 0.5f), false},  // 480 stereo frames
                       {float_frames(960, 0.5f), true},   // silent
                       {float_frames(2 * 441, -0.25f), false}};
    PcmRecorder rec;
    auto before = read_log();
    auto res = call_with_channel("vl_start_stream", stream_args("system", 24000), rec);
    ASSERT_TRUE(res->wait(6000));
    ASSERT_TRUE(res->ok()) << res->text();
    ASSERT_TRUE(rec.wait_for_count(3, 2000));
    auto msgs = rec.messages();
    EXPECT_EQ(json::parse(msgs[0].text).size(), 480u);
    EXPECT_EQ(json::parse(msgs[1].text).size(), 480u);
    EXPECT_EQ(json::parse(msgs[2].text).size(), 2u * 220u);
    auto samples = rec.samples();
    EXPECT_EQ(samples.front(), 16384);
    EXPECT_EQ(samples[240], 0);
    EXPECT_EQ(samples.back(), -8192);
    EXPECT_EQ(capture_info()->frames_sent, 240u + 240u + 220u);
    EXPECT_EQ(capture_info()->source, "system");
    EXPECT_NE(read_log().find("[INFO] velisto wasapi: bat dau thu (48000Hz -> 24000Hz, 2ch, 32bit)",
                              before.size()),
              std::string::npos);

    auto t0 = Clock::now();
    stop_capture();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(script->stops.load(), 1);
    EXPECT_EQ(script->released.load(), 3);
    set_loopback_factory(nullptr);
}

TEST(LoopbackThread, SetUpErrorIsTheAnswer) {
    set_test_mode(false);
    auto script = install_script();
    script->start_error = "No active speaker or headphones found: Connection refused (6)";
    PcmRecorder rec;
    auto res = call_with_channel("vl_start_stream", stream_args("system", 16000), rec);
    ASSERT_TRUE(res->wait(6000));
    EXPECT_FALSE(res->ok());
    EXPECT_EQ(res->text(), *script->start_error);
    EXPECT_FALSE(capture_info());
    EXPECT_NE(read_log().find("[LOI] velisto wasapi: " + *script->start_error), std::string::npos);
    set_loopback_factory(nullptr);
}

TEST(LoopbackThread, NoStartResultInFiveSeconds) {
    set_test_mode(false);
    auto script = install_script();
    script->hang_in_start = true;
    PcmRecorder rec;
    auto t0 = Clock::now();
    auto res = call_with_channel("vl_start_stream", stream_args("system", 16000), rec);
    ASSERT_TRUE(res->wait(8000));
    auto took = Clock::now() - t0;
    EXPECT_FALSE(res->ok());
    EXPECT_EQ(res->text(), translate("vl.err.loopback"));
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_FALSE(capture_info());
    // The late thread is asked to stop and joined by the next stop.
    stop_capture();
    set_loopback_factory(nullptr);
}
