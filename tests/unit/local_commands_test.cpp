// vl_local_ensure, vl_local_release and the live flag, over the fake model server.
#include "local_commands.h"

#include <gtest/gtest.h>

#include <mutex>

#include "audio_commands.h"
#include "capture_resolver.h"
#include "events.h"
#include "fake_model_server.h"
#include "zorvan_ai/sidecar.h"

using namespace std::chrono_literals;

namespace {

class LocalCommands : public ::testing::Test {
  protected:
    // Registration fills the hook through the reference, so it is copied to the static member
    // afterwards. It is done once, and all tests of the suite share the commands and the hook.
    static void SetUpTestSuite() {
        cmd::clear_commands();
        std::function<void()> exit_hook;
        velisto::local::register_local_commands(exit_hook);
        exit_hook_ = exit_hook;
    }
    void SetUp() override {
        // The flag outlives each fixture, so one test's live session would otherwise carry over
        // into the next.
        velisto::local::live_flag() = false;
        tap_ = fw::EventBus::instance().listen("vl-offline-status", [this](const json& p) {
            std::lock_guard lk(mu_);
            // Whether the answer had already gone out when the event came.
            events_.push_back({p.dump(), pending_ && pending_->count() > 0});
        });
    }
    void TearDown() override {
        // The listener captures this fixture, while the bus lives on, so it is removed first. The
        // hook then stops the server while fake_ still exists to count its processes.
        fw::EventBus::instance().unlisten(tap_);
        exit_hook_();
        EXPECT_TRUE(eventually([&] { return fake_.alive() == 0; }));
    }

    std::shared_ptr<CaptureResolver> ensure(bool live) {
        auto res = std::make_shared<CaptureResolver>();
        {
            // Set before the dispatch, so that an event raised during the call is checked against
            // this call's resolver and not an earlier one.
            std::lock_guard lk(mu_);
            pending_ = res;
        }
        fw::Invoke inv;
        inv.name = "vl_local_ensure";
        inv.args = json{{"live", live}};
        inv.resolver = res;
        EXPECT_TRUE(cmd::dispatch_command(inv));
        EXPECT_TRUE(res->wait(20000));
        return res;
    }
    std::vector<std::pair<std::string, bool>> events() {
        std::lock_guard lk(mu_);
        return events_;
    }
    void release() {
        auto [res, known] = call_command("vl_local_release");
        ASSERT_TRUE(known);
        ASSERT_TRUE(res->wait());
        EXPECT_EQ(res->text(), "null");
    }

    static inline std::function<void()> exit_hook_;
    FakeModelServer fake_;
    std::mutex mu_;
    std::vector<std::pair<std::string, bool>> events_;
    std::shared_ptr<CaptureResolver> pending_;
    int tap_ = 0;
};

TEST_F(LocalCommands, EnsureAnnouncesStartingThenReadyBeforeItAnswers) {
    auto res = ensure(true);
    ASSERT_TRUE(res->ok()) << res->text();
    EXPECT_EQ(res->text(), json(fake_.url()).dump());
    // The false beside each event means that the answer had not yet gone out when the event came.
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, bool>>{
                            {R"({"state":"starting"})", false}, {R"({"state":"ready"})", false}}));
    EXPECT_TRUE(velisto::local::live_flag());
}

TEST_F(LocalCommands, AFailedEnsureAnnouncesTheErrorAndKeepsTheLiveFlag) {
    // A path that does not exist makes the ensure fail. The caller's answer and the error event
    // must then carry the same text.
    fake_.env.set("GEMMA_MMPROJ_PATH", (fake_.dir() / "nowhere").string());
    const std::string text = "Chưa có gói AI chạy trên máy (thiếu: mmproj). Mở Zorvan AI để tải.";
    auto res = ensure(true);
    EXPECT_FALSE(res->ok());
    EXPECT_EQ(res->text(), text);
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, bool>>{
                            {R"({"state":"starting"})", false},
                            {json{{"state", "error"}, {"message", text}}.dump(), false}}));
    EXPECT_TRUE(velisto::local::live_flag()) << "only vl_stop clears it";
    ensure(false);
    EXPECT_TRUE(velisto::local::live_flag()) << "an ensure for the practice window leaves it";

    // A string where a truth value belongs: the command is known and answers, but with an error.
    auto bad = call_command("vl_local_ensure", json{{"live", "yes"}}).first;
    ASSERT_TRUE(bad->wait());
    EXPECT_FALSE(bad->ok());
}

// A release re-arms the idle stop (cancelling a shorter one) only while no live translation
// holds the server.
TEST_F(LocalCommands, ReleaseWaitsWhileLiveAndVlStopHandsOver) {
    ASSERT_TRUE(ensure(true)->ok());
    zai::schedule_idle_stop(1);
    release();  // live: does nothing, so the 1 s stop still fires
    EXPECT_TRUE(eventually([&] { return !zai::current_sidecar(); }, 15000));
    // Counts the idle stops logged so far. A second stop would make it 2, which is how the last
    // check tells that the cancelled one did not fire.
    auto stops = [&] {
        std::string log = fake_.log();
        int n = 0;
        for (auto at = log.find("het thoi gian cho"); at != std::string::npos;
             at = log.find("het thoi gian cho", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(stops(), 1);

    // Starts the server again, as the idle stop ended it. The live flag is still set from the
    // first ensure, so it takes the hook below to clear it.
    ASSERT_TRUE(ensure(false)->ok());
    auto& hooks = velisto::audio::stream_hooks();
    ASSERT_TRUE(hooks.clear_live_flag && hooks.schedule_idle_stop);
    hooks.clear_live_flag();
    EXPECT_FALSE(velisto::local::live_flag());
    // Long enough that a slow release, on a loaded machine, still comes before it.
    hooks.schedule_idle_stop(3);
    release();  // not live: 120 s from now, the 3 s stop is cancelled
    // Past the 3 s mark: had the release not replaced that stop, the server would be gone by now.
    std::this_thread::sleep_for(3500ms);
    EXPECT_TRUE(zai::current_sidecar());
    EXPECT_EQ(stops(), 1);
}

TEST_F(LocalCommands, TheExitHookLeavesNoServer) {
    ASSERT_TRUE(ensure(true)->ok());
    ASSERT_GT(fake_.alive(), 0);
    exit_hook_();
    // Read at once, without polling, so the hook must not return before the server has ended.
    // TearDown calls the hook again, so it also has to bear a second call with nothing left to
    // stop.
    EXPECT_EQ(fake_.alive(), 0);
    EXPECT_NE(fake_.log().find("sidecar 'llama-server': da tat (pid="), std::string::npos);
}

}  // namespace
