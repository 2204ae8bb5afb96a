// The local model server's life with the fake server of tests/fakes: start, health wait,
// reuse, idle stop, failures and shutdown.
#include "zorvan_ai/sidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "fake_model_server.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kFake = FakeModelServer::kProgram;
// Expected for an early exit, a passed deadline and a shutdown during the health wait alike. The
// caller sees only this text, so the tests tell the causes apart by the log.
constexpr const char* kStartFailed =
    "Không bật được AI chạy trên máy (có thể thiếu bộ nhớ card màn hình). Xem nhật ký để biết "
    "chi tiết.";

// Each test gets its own fake server setup, while the sidecar under test is process-wide state
// reached through zai functions. That state has to be emptied after each test, or the next one
// would reuse a server started with another test's settings.
class Sidecar : public ::testing::Test {
  protected:
    // GoogleTest runs this after a failed ASSERT too, and before the members are destroyed, so the
    // shutdown still finds the fake's folder and environment in place.
    void TearDown() override {
        zai::shutdown_sidecar();
        EXPECT_TRUE(eventually([&] { return fake_.alive() == 0; })) << "a server outlived the test";
    }

    int alive() const { return fake_.alive(); }
    std::string log() const { return fake_.log(); }
    std::vector<nlohmann::json> fake_events(const std::string& kind) const {
        return fake_.events(kind);
    }
    std::string url() const { return fake_.url(); }
    // The search resumes one character after each hit, so overlapping matches would be counted
    // too.
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Must stay the first data member: the references and the port below are initialised from it,
    // and members are built in declaration order.
    FakeModelServer fake_;
    ScopedEnv& env_ = fake_.env;
    const TempDir& dir_ = fake_.dir();
    const std::uint16_t port_ = fake_.port();
};

TEST_F(Sidecar, StartsWaitsForHealthReusesAndStopsAtShutdown) {
    // Two callers at once: the second waits for the first and reuses its server.
    auto a = std::async(std::launch::async, [] { return zai::ensure_local_server(); });
    auto b = std::async(std::launch::async, [] { return zai::ensure_local_server(); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra) << ra.error();
    ASSERT_TRUE(rb) << rb.error();
    EXPECT_EQ(*ra, url());
    EXPECT_EQ(*rb, url());
    EXPECT_TRUE(zai::health_probe(port_, 1000ms));

    auto starts = fake_events("start");
    // Both callers got the same address, but only a single start event proves that the second one
    // did not launch a server of its own.
    ASSERT_EQ(starts.size(), 1u);
    // The argument list is compared whole and in order, so a new, dropped or moved option in the
    // launch code has to be changed here as well.
    EXPECT_EQ(starts[0]["argv"], nlohmann::json({"-m", (dir_ / "models/model.gguf").string(),
                                                 "--mmproj", (dir_ / "models/mmproj.gguf").string(),
                                                 "-ngl", "99", "-c", "4096", "--host", "127.0.0.1",
                                                 "--port", std::to_string(port_), "--no-webui"}));
    EXPECT_EQ(starts[0]["cwd"], kFake.parent_path().string());
    auto health = fake_events("health");
    // How many probes fit into the load time depends on timing, so only the two ends are checked:
    // the first sees a loading server and the last a loaded one.
    ASSERT_GE(health.size(), 2u);
    EXPECT_EQ(health.front()["loaded"], false) << "the first probe comes while it loads";
    EXPECT_EQ(health.back()["loaded"], true);

    auto current = zai::current_sidecar();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->port, port_);
    // Copied out now because the handle is released on the next line, while the pid is still
    // needed to find the start and stop lines in the log.
    std::string pid = std::to_string(current->process->pid);
    current.reset();
    std::string text = log();
    // Both lines are searched as one string, so they must be adjacent and in this order, with the
    // pid and port of this very server.
    EXPECT_NE(text.find("sidecar 'llama-server': da khoi dong (pid=" + pid +
                        ")\n"
                        "sidecar 'llama-server': healthz san sang (cong " +
                        std::to_string(port_) + ")\n"),
              std::string::npos)
        << text;

    // Reuse asks nothing of the server: no new probe, no new start.
    std::size_t probes = fake_events("health").size();
    // With value_or a failed call shows up as an address mismatch instead of an access to a value
    // that is not there.
    EXPECT_EQ(zai::ensure_local_server().value_or(""), url());
    EXPECT_EQ(fake_events("health").size(), probes);

    zai::shutdown_sidecar();
    EXPECT_EQ(alive(), 0);
    EXPECT_FALSE(zai::current_sidecar());
    EXPECT_EQ(count(log(), "sidecar 'llama-server': da tat (pid=" + pid + ")"), 1);
    zai::shutdown_sidecar();
    // Counted without the pid, so a stop line for any process would raise the number above one.
    EXPECT_EQ(count(log(), "da tat"), 1) << "a second stop logs nothing";
}

TEST_F(Sidecar, IdleStopFiresOnlyForTheLatestRequestAndNotAfterAUse) {
    ASSERT_TRUE(zai::ensure_local_server());
    zai::schedule_idle_stop(1);
    ASSERT_TRUE(zai::ensure_local_server()) << "a use within the delay";
    // Sleeps past the 1 s delay, so a stop that was still pending would have fired by now.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(zai::current_sidecar()) << "the use cancelled the stop";

    zai::schedule_idle_stop(1);
    zai::schedule_idle_stop(3);  // the newer request decides
    // At 1.5 s the first request's 1 s has passed and the second's 3 s has not. A server still
    // alive here means the older timer was dropped, not merely late.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(zai::current_sidecar());
    EXPECT_EQ(log().find("het thoi gian cho"), std::string::npos);

    // Replaces the 3 s request, which still has about half of its time to run.
    zai::schedule_idle_stop(1);
    EXPECT_TRUE(eventually([&] { return alive() == 0; }, 4000));
    EXPECT_FALSE(zai::current_sidecar());
    std::string text = log();
    // The offset is kept so that the search below starts from it: a stop line only counts when it
    // comes after the idle line.
    auto idle = text.find("sidecar 'llama-server': het thoi gian cho, tu tat\n");
    ASSERT_NE(idle, std::string::npos) << text;
    // The stop line follows the process's end; wait for it rather than race it.
    EXPECT_TRUE(eventually(
        [&] {
            std::string now = log();
            return now.find("sidecar 'llama-server': da tat (pid=", idle) != std::string::npos;
        },
        4000))
        << log();

    // Started again on the next use.
    EXPECT_EQ(zai::ensure_local_server().value_or(""), url());
    // One start from the top of the test and one from the restart. The reuse within the delay must
    // not have added a third.
    EXPECT_EQ(fake_events("start").size(), 2u);
}

TEST_F(Sidecar, AServerThatExitsWhileLoadingFailsWithItsLastLines) {
    env_.set("FAKE_LLAMA_START", "exit");
    auto r = zai::ensure_local_server();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kStartFailed);
    EXPECT_FALSE(zai::current_sidecar());
    EXPECT_EQ(alive(), 0);

    std::string text = log();
    auto stopped = text.find("sidecar 'llama-server': da tat (pid=");
    auto failed = text.find("sidecar 'llama-server' da thoat som khi cho healthz.\n");
    ASSERT_NE(failed, std::string::npos) << text;
    // A missing stop line gives npos, the largest possible value, so this comparison fails in that
    // case as well.
    EXPECT_LT(stopped, failed) << "the stop's own line comes first";
    // The last 40 of the lines it wrote, oldest first.
    std::string lines = text.substr(
        failed + std::string("sidecar 'llama-server' da thoat som khi cho healthz.\n").size());
    // Everything from the failure line to the end of the log is split here, so the count of 40
    // also shows that nothing else was logged after the server's output.
    std::vector<std::string> got;
    std::istringstream in(lines);
    for (std::string l; std::getline(in, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 40u) << lines;
    EXPECT_EQ(got.front(), "fake: loading tensor 7");
    EXPECT_EQ(got.back(), "fake: out of device memory");

    // Nothing was registered, so an idle stop has nothing to do.
    zai::schedule_idle_stop(0);
    EXPECT_EQ(log().find("het thoi gian cho"), std::string::npos);
}

TEST_F(Sidecar, NoHealthyAnswerBeforeTheDeadline) {
    env_.set("FAKE_LLAMA_START", "never");
    // The short limit replaces the default wait, and the same 2s must appear in the log line
    // checked below.
    auto r = zai::ensure_local_server({2s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kStartFailed);
    std::string text = log();
    EXPECT_NE(text.find("sidecar 'llama-server' khong phan hoi healthz trong 2s.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("main: loading model"), std::string::npos);
    EXPECT_EQ(alive(), 0);
}

TEST_F(Sidecar, ExitDuringTheHealthWaitEndsItAndTheServer) {
    env_.set("FAKE_LLAMA_START", "never");
    auto pending = std::async(std::launch::async, [] { return zai::ensure_local_server(); });
    // Without this wait the shutdown could run before the process exists, and the test would not
    // reach the health wait it is about.
    ASSERT_TRUE(eventually([&] { return alive() > 0; }));
    auto t0 = std::chrono::steady_clock::now();
    zai::shutdown_sidecar();
    // The future comes from std::async, so its destructor blocks until the call returns. If this
    // assert fails, the test still ends only when ensure_local_server does.
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready) << "the wait ends with the program";
    // Measured from before the shutdown call, so the time spent inside shutdown_sidecar counts
    // towards the 3 s too.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(pending.get().error(), kStartFailed);
    EXPECT_TRUE(eventually([&] { return alive() == 0; }));
    EXPECT_FALSE(zai::current_sidecar());
}

TEST_F(Sidecar, AFloodOfOutputNeverStallsTheServer) {
    env_.set("FAKE_LLAMA_START", "flood").set("FAKE_LLAMA_LOAD_MS", "0");
    auto r = zai::ensure_local_server({60s});
    ASSERT_TRUE(r) << log();
    auto current = zai::current_sidecar();
    ASSERT_TRUE(current);
    // Lines that are not UTF-8 are kept, replaced, and reading goes on past them.
    EXPECT_TRUE(eventually([&] {
        // Polled because the server can be healthy before all its output has been read. Both lines
        // must be in the same snapshot of the kept lines, and the held handle keeps the process
        // object usable meanwhile.
        auto lines = zai::recent_output_lines(*current->process);
        return std::find(lines.begin(), lines.end(), "fake: flood done") != lines.end() &&
               std::find(lines.begin(), lines.end(), "bad\uFFFD\uFFFD") != lines.end();
    }));
}

TEST_F(Sidecar, MissingFilesAndAServerThatCannotStart) {
    const std::string nowhere = (dir_ / "nowhere").string();
    // The three pointers act as flags: any non-null text points that variable at a path that is
    // not there, and nullptr leaves the fixture's working path. With only mmproj set, the message
    // must name just mmproj.
    struct Case {
        const char* server;
        const char* model;
        const char* mmproj;
        std::string names;
    } cases[] = {
        {"none", "none", "none", "llama-server, model, mmproj"},
        {nullptr, nullptr, "none", "mmproj"},
        {nullptr, "none", nullptr, "model"},
    };
    for (const auto& c : cases) {
        // Lives for one round, so each case starts again from the fixture's paths. Otherwise the
        // second case would still miss the server and the model.
        ScopedEnv e;
        if (c.server) e.set("LLAMA_SERVER_PATH", nowhere);
        if (c.model) e.set("GEMMA_MODEL_PATH", nowhere);
        if (c.mmproj) e.set("GEMMA_MMPROJ_PATH", nowhere);
        auto r = zai::ensure_local_server();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "Chưa có gói AI chạy trên máy (thiếu: " + c.names + "). Mở Zorvan AI để tải.");
    }
    // The default names in the AI home folder when nothing is set.
    env_.unset("LLAMA_SERVER_PATH").unset("GEMMA_MODEL_PATH").unset("GEMMA_MMPROJ_PATH");
    // Only the model exists under its default name, so it drops out of the list while the other
    // two are still reported, in the order server, model, mmproj.
    write_file(dir_ / "ai/gemma-4-E4B-it-Q4_0.gguf", "GGUF");
    EXPECT_EQ(zai::ensure_local_server().error(),
              "Chưa có gói AI chạy trên máy (thiếu: llama-server, mmproj). Mở Zorvan AI để tải.");

    fs::path plain = dir_ / "not-executable";
    write_file(plain, "#!/bin/sh\n");
    // The file exists, so it passes the check for missing files, but without an execute bit the
    // launch itself fails.
    chmod(plain.c_str(), 0644);
    env_.set("LLAMA_SERVER_PATH", plain.string())
        .set("GEMMA_MODEL_PATH", (dir_ / "models/model.gguf").string())
        .set("GEMMA_MMPROJ_PATH", (dir_ / "models/mmproj.gguf").string());
    // A launch that fails outright returns its own message with the path and the system's reason,
    // unlike a server that starts and then fails to become healthy.
    EXPECT_EQ(zai::ensure_local_server().error(),
              "khong khoi dong duoc 'llama-server' (" + plain.string() + "): Permission denied");
    EXPECT_FALSE(zai::current_sidecar());
}

TEST_F(Sidecar, AServerNamedByARelativePathStarts) {
    // Relative to this program's folder, while the server runs in its own.
    fs::path relative = fs::relative(kFake, fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    // A bare file name would mean that the current folder is already the server's own. The path
    // would then resolve the same from either folder and the test would prove nothing.
    ASSERT_NE(relative.parent_path(), fs::path());
    env_.set("LLAMA_SERVER_PATH", relative.string());
    auto r = zai::ensure_local_server();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, url());
    auto starts = fake_events("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["cwd"], kFake.parent_path().string());
}

TEST_F(Sidecar, ThePreferredPortAlreadyTaken) {
    using Handler = RawHttpServer::Handler;
    struct Case {
        const char* what;
        Handler answer;
        bool ours;  // a server of our own is started on another port
    } cases[] = {
        {"a listener that never answers", [](const std::string&) { return std::string(); }, true},
        {"a web server with a health page",
         [](const std::string&) { return RawHttpServer::response(200, "text/html", "<p>ok</p>"); },
         true},
        {"a model server",
         [](const std::string&) {
             return RawHttpServer::response(200, "application/json", "{\"status\":\"ok\"}");
         },
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Listens until the end of the round, so the preferred port stays taken while
        // ensure_local_server decides.
        RawHttpServer other(c.answer);
        ScopedEnv e;
        e.set("LLAMA_PORT", std::to_string(other.port()));
        auto r = zai::ensure_local_server();
        ASSERT_TRUE(r) << r.error();
        std::smatch m;
        // Group 1 holds the port, which tells whether the answer points to the listener or to a
        // newly started server.
        ASSERT_TRUE(std::regex_match(*r, m, std::regex(R"(http://127\.0\.0\.1:(\d+))")));
        if (c.ours) {
            EXPECT_NE(m[1].str(), std::to_string(other.port()));
            EXPECT_TRUE(zai::current_sidecar());
        } else {
            EXPECT_EQ(m[1].str(), std::to_string(other.port()));
            EXPECT_FALSE(zai::current_sidecar()) << "someone else's server is never registered";
            // There is no registered server here, so this request has nothing of ours to stop.
            zai::schedule_idle_stop(0);
        }
        // Needed between rounds: a server left registered would be reused, and the next case's
        // LLAMA_PORT would not be looked at.
        zai::shutdown_sidecar();
    }
    // The first two cases each start a server. The third adds none, because it uses the one
    // already listening.
    EXPECT_EQ(fake_events("start").size(), 2u);
}

TEST(SidecarProbe, HealthProbeReadsOneStatusLine) {
    // The version must be 1.0 or 1.1 and the code exactly 200. A line cut right after 200 still
    // passes, one cut at 20 does not, and a stray byte glued to the code makes it unhealthy.
    struct Case {
        std::string answer;
        bool healthy;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\n\r\n", true},
        {"HTTP/1.1 200", true},
        {"HTTP/1.1 20", false},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", false},
        {"HTTP/2.0 200 OK\r\n\r\n", false},
        {"HTTP/1.1 200\xff OK\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        RawHttpServer server([&](const std::string&) { return c.answer; });
        EXPECT_EQ(zai::health_probe(server.port(), 1000ms), c.healthy) << c.answer;
        auto reqs = server.requests();
        // One probe is one request, with no retry, and its text is compared byte by byte.
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0], "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n");
    }
    EXPECT_FALSE(zai::health_probe(RawHttpServer::closed_port(), 300ms));
    RawHttpServer silent([](const std::string&) { return std::string(); });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(zai::health_probe(silent.port(), 300ms));
    // The probe gives up after 300 ms. The limit is far wider so that a busy machine does not fail
    // the test, yet a probe that ignores its timeout still does.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(SidecarProbe, AModelServerIsKnownByItsHealthBody) {
    // Both the code and the body must match: the right body with 503 fails, and so does 200 with
    // another status or plain text. The chunked case has size f, hex for the 15 bytes of the JSON
    // text, so the body has to be unchunked before it is parsed.
    struct Case {
        std::string answer;
        bool model;
    } cases[] = {
        {RawHttpServer::response(200, "application/json", "{\"status\":\"ok\"}"), true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\nf\r\n{\"status\":\"ok\"}\r\n0\r\n\r\n",
         true},
        {RawHttpServer::response(200, "application/json", "{\"status\":\"loading\"}"), false},
        {RawHttpServer::response(503, "application/json", "{\"status\":\"ok\"}"), false},
        {RawHttpServer::response(200, "text/plain", "OK"), false},
    };
    for (const auto& c : cases) {
        RawHttpServer server([&](const std::string&) { return c.answer; });
        EXPECT_EQ(zai::answers_as_model_server(server.port(), 1000ms), c.model) << c.answer;
    }
}

TEST(SidecarProbe, PreferredPortFromTheEnvironment) {
    // The whole value must be a number that fits a port, otherwise 8089 is used. Spaces on either
    // side are refused, 65536 is one above the 16-bit maximum, and a single leading plus is
    // accepted while two are not.
    struct Case {
        const char* value;
        std::uint16_t port;
    } cases[] = {
        {nullptr, 8089}, {"", 8089},      {"abc", 8089},   {"65536", 8089},
        {" 8090", 8089}, {"8090 ", 8089}, {"+8090", 8090}, {"++8090", 8089},
        {"-1", 8089},    {"9000", 9000},  {"\xff", 8089},
    };
    for (const auto& c : cases) {
        ScopedEnv e;
        e.set("LLAMA_PORT", c.value);
        EXPECT_EQ(zai::llama_port(), c.port) << (c.value ? c.value : "(unset)");
    }
}

TEST(SidecarProbe, PortChoiceFallsBackToAFreePort) {
    RawHttpServer taken([](const std::string&) { return std::string("x"); });
    auto p = zai::choose_port(taken.port());
    ASSERT_TRUE(p);
    EXPECT_NE(*p, taken.port());
    // Nothing listens on this port, so it must come back unchanged. A failed choice becomes 0 and
    // is reported as a mismatch.
    std::uint16_t free_port = RawHttpServer::closed_port();
    EXPECT_EQ(zai::choose_port(free_port).value_or(0), free_port);
}

TEST(SidecarOutput, LinesAreCutTrimmedAndKeptToTheLastForty) {
    zai::OutputRing ring;
    zai::LineSplitter split(ring);
    // Cut anywhere, even inside a character: the same lines come out.
    std::string bytes =
        "a\r\n  \r\n b \nxin chào\n\xff\xfe"
        "end\n";
    // One byte per call splits the two bytes of the accented letter over two feeds. The blank line
    // is dropped, " b " becomes "b", and each of the two invalid bytes becomes one replacement
    // character.
    for (char ch : bytes) split.feed(std::string_view(&ch, 1));
    split.feed("no newline at the end");
    // Marks the end of the input, after which the last line must be in the ring although no
    // newline closed it.
    split.finish();
    EXPECT_EQ(ring.lines(), (std::vector<std::string>{"a", "b", "xin chào", "\uFFFD\uFFFDend",
                                                      "no newline at the end"}));

    zai::OutputRing many;
    zai::LineSplitter s2(many);
    for (int i = 1; i <= 41; ++i) s2.feed("line " + std::to_string(i) + "\n");
    auto lines = many.lines();
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 41");

    zai::OutputRing longer;
    zai::LineSplitter s3(longer);
    // This line runs 100 characters over the limit and is not closed yet. The excess is dropped,
    // and so is "tail" from the next feed, since it belongs to the same line. The newline ends the
    // dropping, and "next" is kept whole.
    s3.feed(std::string(zai::LineSplitter::kMaxLine + 100, 'z'));
    s3.feed("tail\nnext\n");
    lines = longer.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(zai::LineSplitter::kMaxLine, 'z'));
    EXPECT_EQ(lines[1], "next");
}

}  // namespace
